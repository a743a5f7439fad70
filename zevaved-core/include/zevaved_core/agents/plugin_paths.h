#pragma once
// Readers that tell the library listing which skill folders belong to an
// agent's plugins: the plugin cache position of a path, and the install paths
// that Claude's installed-plugins file records.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zevaved_contracts/json.h"

namespace zevaved_core::manage {

// The most that is read of Claude's `.claude/settings.json` and
// `.claude/plugins/installed_plugins.json`: a few kilobytes each in use; a
// larger one is named in the listing's warnings and not read.
inline constexpr std::uint64_t kClaudeFileLimit = 8'000'000;

// Where a path lies in `.claude/plugins/cache` or `.codex/plugins/cache`:
// the agent ("claude" or "codex") and the components after the cache folder.
struct PluginCacheOrigin {
  std::string agent;
  std::string first;
  std::string second;
  std::optional<std::string> third;  // the cached version, when the path goes that deep
  bool operator==(const PluginCacheOrigin&) const = default;
};

// The first place in the path where `.claude` or `.codex`, `plugins` and
// `cache` follow each other with at least two more components after them.
std::optional<PluginCacheOrigin> plugin_cache_origin(const std::filesystem::path& path);

// The `installPath` strings of the records of `.claude/plugins/installed_plugins.json`,
// in order. Records that are not objects or hold no string there are
// skipped; a null array yields nothing. The array must outlive the sequence.
class InstalledPluginPaths {
 public:
  explicit InstalledPluginPaths(const zevaved_contracts::json::Array* records) : records_(records) {}
  std::optional<std::string> next();

 private:
  const zevaved_contracts::json::Array* records_;
  std::size_t index_ = 0;
};

inline InstalledPluginPaths installed_plugin_paths(const zevaved_contracts::json::Array* records) {
  return InstalledPluginPaths(records);
}

}  // namespace zevaved_core::manage
