#pragma once
// Containment of resolved paths, shared by the plugin folder lookups.
#include <filesystem>

namespace zevaved_host::plugins::detail {

// Component by component (so "/a/bc" is not within "/a/b"); the base itself
// counts as within.
inline bool within(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto it = path.begin();
  for (const auto& part : base) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

}  // namespace zevaved_host::plugins::detail
