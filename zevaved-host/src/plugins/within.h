#pragma once
// Resolved paths and their containment, shared by the plugin folder lookups.
#include <cerrno>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <memory>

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

// The path with every link, "." and ".." resolved; the errno otherwise.
inline std::expected<std::filesystem::path, int> resolve(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(errno);
  return std::filesystem::path(real.get());
}

}  // namespace zevaved_host::plugins::detail
