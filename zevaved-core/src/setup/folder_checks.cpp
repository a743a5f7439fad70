#include "zevaved_core/setup/folder_checks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "../names/name_rules.h"
#include "../journal/journal_fs.h"
#include "../names/paths.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/names/fold.h"
#include "zevaved_platform/error.h"

namespace zevaved_core::manage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReservedSuffix = " is a reserved name on Windows; choose another name";
constexpr std::string_view kTooLongPrefix = "the folder name is longer than ";
constexpr std::string_view kTooLongSuffix = " bytes; choose a shorter name";
constexpr std::string_view kLeadsOutside = " is a link that leads outside the library home (";
constexpr std::string_view kNothingWritten = "); nothing was written";

constexpr std::array<std::string_view, 4> kAgentFolders = {".agents", ".agents/skills", ".claude",
                                                           ".claude/skills"};

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::optional<fs::path> existing_folded_name(const fs::path& folder, std::string_view name) {
  const std::string wanted = updates::fold(name);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  // The listing's own order decides which of several spellings is reported.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name == "." || entry_name == "..") continue;
    if (updates::fold(entry_name) == wanted) return folder / std::string(entry_name);
  }
  return std::nullopt;
}

namespace {

// The same file-system object: device and inode of both entries, links
// not followed. Entries that cannot be looked at count as different.
bool same_entry(const fs::path& a, const fs::path& b) {
  struct stat sa{};
  struct stat sb{};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::expected<void, Error> check_name_free(const fs::path& path, std::string_view folder_name,
                                           const std::optional<fs::path>& moving) {
  const auto is_moving = [&](const fs::path& entry) { return moving && same_entry(entry, *moving); };
  if (path_exists(path)) {
    if (is_moving(path)) return {};
    return std::unexpected(Error::name_taken(zevaved_platform::display_path(path) + std::string(kAlreadyExists)));
  }
  const auto parent = paths::parent(path);
  if (!parent) return {};
  if (auto existing = existing_folded_name(*parent, folder_name); existing && !is_moving(*existing))
    return std::unexpected(Error::name_taken(zevaved_platform::display_path(*existing) + " differs from " + std::string(folder_name) +
                                             std::string(kDiffersOnlyByCase)));
  return {};
}

std::expected<void, Error> validate_folder_name(std::string_view name) {
  if (rules::reserved_device_stem(name))
    return std::unexpected(Error::invalid_input(std::string(name) + std::string(kReservedSuffix)));
  if (name.size() > kMaxFolderNameBytes)
    return std::unexpected(Error::invalid_input(std::string(kTooLongPrefix) + std::to_string(kMaxFolderNameBytes) +
                                                std::string(kTooLongSuffix)));
  return {};
}

std::expected<void, Error> check_skill_folder(const fs::path& library_home, const fs::path& home) {
  if (paths::same(home, library_home)) return {};
  const fs::path anchor = paths::canonical_or_self(library_home);
  for (const std::string_view rel : kAgentFolders) {
    const fs::path place = home / rel;
    struct stat st;
    if (::lstat(place.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    const auto real = paths::real_path(place);
    if (real && paths::starts_with(*real, anchor)) continue;
    // Where the link leads; a link that leads nowhere (dangling, a loop)
    // shows the target it stores.
    std::error_code ec;
    const fs::path target = real ? *real : fs::read_symlink(place, ec);
    std::string message = zevaved_platform::display_path(place.native());
    message.append(kLeadsOutside)
        .append(ec ? std::string() : zevaved_platform::display_path(target.native()))
        .append(kNothingWritten);
    return std::unexpected(Error::invalid_input(std::move(message)));
  }
  return {};
}

}  // namespace zevaved_core::manage
