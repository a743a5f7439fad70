#include "skill_links.h"

#include "../journal/journal_fs.h"
#include "../names/paths.h"

namespace zevaved_core::manage {

namespace fs = std::filesystem;

std::vector<std::pair<fs::path, fs::path>> links_to(const fs::path& folder, const std::vector<fs::path>& entries) {
  std::vector<std::pair<fs::path, fs::path>> links;
  const auto real_folder = paths::real_path(folder);
  if (!real_folder) return links;
  for (const fs::path& entry : entries) {
    auto target = journal::fsx::read_link(entry);
    if (!target) continue;
    const auto real_entry = paths::real_path(entry);
    if (!real_entry || !paths::same(*real_entry, *real_folder)) continue;
    links.emplace_back(entry, fs::path(*target));
  }
  return links;
}

}  // namespace zevaved_core::manage
