#include "zevaved_core/agents/plugin_paths.h"

#include <string_view>
#include <vector>

#include "zevaved_contracts/utf8.h"

namespace zevaved_core::manage {

namespace {

// The path's components as text: the root as "/", "." only where it leads,
// ".." kept, empty components (repeated or trailing separators) dropped.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  std::string_view s = path.native();
  if (!s.empty() && s.front() == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i <= s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (!part.empty() && !(part == "." && !(out.empty() && i == 0)))
      out.push_back(zevaved_contracts::utf8_lossy(part));
    i = j + 1;
  }
  return out;
}

}  // namespace

std::optional<PluginCacheOrigin> plugin_cache_origin(const std::filesystem::path& path) {
  const auto parts = components(path);
  for (std::size_t m = 0; m + 5 <= parts.size(); ++m) {
    const auto& agent = parts[m];
    if ((agent != ".claude" && agent != ".codex") || parts[m + 1] != "plugins" || parts[m + 2] != "cache")
      continue;
    PluginCacheOrigin origin;
    origin.agent = agent == ".claude" ? "claude" : "codex";
    origin.first = parts[m + 3];
    origin.second = parts[m + 4];
    if (m + 5 < parts.size()) origin.third = parts[m + 5];
    return origin;
  }
  return std::nullopt;
}

std::optional<std::string> InstalledPluginPaths::next() {
  while (records_ && index_ < records_->size()) {
    const auto& record = (*records_)[index_++];
    const auto* install = record.find("installPath");
    if (install && install->is_string()) return install->as_string();
  }
  return std::nullopt;
}

}  // namespace zevaved_core::manage
