// Update checks of installed plugins, read from the agent's checkout of the
// marketplace on disk: the published version from its index or the plugin's
// own manifest, compared by number, and, for equal versions, the installed
// files against the published ones.
#include <charconv>

#include "zevaved_contracts/text.h"
#include "zevaved_host/plugins.h"
#include "zevaved_platform/root.h"
#include "within.h"

namespace zevaved_host::plugins {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using detail::resolve;
using detail::within;
using zevaved_contracts::fill;

namespace {

// An index or manifest larger than this is passed over.
constexpr std::uint64_t JSON_FILE_LIMIT = 16u << 20;

constexpr std::string_view CLAUDE_INDEXES[] = {".claude-plugin/marketplace.json"};
constexpr std::string_view CODEX_INDEXES[] = {".agents/plugins/marketplace.json", ".claude-plugin/marketplace.json"};
constexpr std::string_view CLAUDE_MANIFESTS[] = {".claude-plugin/plugin.json", "plugin.json"};
constexpr std::string_view CODEX_MANIFESTS[] = {"plugin.json", ".codex-plugin/plugin.json",
                                                ".claude-plugin/plugin.json"};

std::span<const std::string_view> index_files(agents::Agent agent) {
  if (agent == agents::Agent::Codex) return CODEX_INDEXES;
  return CLAUDE_INDEXES;
}
std::span<const std::string_view> manifest_files(agents::Agent agent) {
  if (agent == agents::Agent::Codex) return CODEX_MANIFESTS;
  return CLAUDE_MANIFESTS;
}

// The JSON of the file at base/relative when it resolves within `base` (a
// resolved folder), reads and parses; none otherwise.
std::optional<json::Value> read_json_within(const fs::path& base, std::string_view relative) {
  auto file = resolve(base / relative);
  if (!file || !within(*file, base) || *file == base) return std::nullopt;
  // Read through the resolved folder, so that a link planted meanwhile is
  // refused rather than followed.
  auto folder = zevaved_platform::Root::open(base);
  if (!folder) return std::nullopt;
  auto bytes = folder->read_file(file->lexically_relative(base).native(), JSON_FILE_LIMIT);
  if (!bytes) return std::nullopt;
  auto doc = json::parse(bytes->bytes);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

const json::Value* string_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.is_object() ? object.find(key) : nullptr;
  return v && v->is_string() ? v : nullptr;
}

// The first object of the index's `plugins` array named `name`.
std::optional<json::Value> index_entry(const json::Value& index, std::string_view name) {
  const json::Value* list = index.is_object() ? index.find("plugins") : nullptr;
  if (!list || !list->is_array()) return std::nullopt;
  for (const auto& item : list->as_array()) {
    const json::Value* n = string_member(item, "name");
    if (n && n->as_string() == name) return item;
  }
  return std::nullopt;
}

// The entry's folder: a string `source`, or the `path` of a local source
// object (empty without one); none otherwise.
std::optional<std::string> entry_source(const json::Value& entry) {
  const json::Value* source = entry.find("source");
  if (!source) return std::nullopt;
  if (source->is_string()) return source->as_string();
  const json::Value* kind = string_member(*source, "source");
  if (!kind || kind->as_string() != "local") return std::nullopt;
  const json::Value* path = string_member(*source, "path");
  return path ? path->as_string() : std::string();
}

json::Value base_object(const Plugin& plugin) {
  json::Value out = json::Value::object();
  out.add("agent", plugin.agent.wire_name())
      .add("id", plugin.catalogue_key())
      .add("installedVersion", plugin.version)
      .add("selector", plugin.selector);
  return out;
}

// -1, 0 or 1 as a is below, equal to or above b, the shorter filled with
// zeros.
int compare_parts(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace

std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  std::vector<std::uint64_t> out;
  while (true) {
    const std::size_t dot = text.find('.');
    std::string_view piece = text.substr(0, dot);
    if (piece.starts_with('+')) piece.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    out.push_back(value);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

std::optional<fs::path> separate_installed_folder(const std::optional<fs::path>& installed,
                                                  const fs::path& marketplace_folder) {
  if (!installed) return std::nullopt;
  auto resolved = resolve(*installed);
  if (!resolved) return installed;
  if (within(*resolved, marketplace_folder) && within(marketplace_folder, *resolved)) return std::nullopt;
  return installed;
}

json::Value unknown_update(const Plugin& plugin, std::string_view detail) {
  return update_json(base_object(plugin), "unknown", std::nullopt, detail);
}

json::Value inspect_update(const Plugin& plugin, const Marketplace* marketplace, const fs::path& library_home) {
  namespace t = update_text;
  json::Value base = base_object(plugin);
  auto outcome = [&](std::string_view status, std::optional<std::string_view> latest, std::string_view detail) {
    return update_json(std::move(base), status, latest, detail);
  };

  if (!marketplace || !marketplace->root.starts_with('/')) return outcome("unknown", std::nullopt, t::NO_SOURCE);
  const auto root = resolve(marketplace->root);
  if (!root) return outcome("unknown", std::nullopt, t::MARKETPLACE_MISSING);

  const std::string name = plugin.selector.substr(0, plugin.selector.rfind('@'));
  std::optional<json::Value> entry;
  for (std::string_view index : index_files(plugin.agent)) {
    if (auto doc = read_json_within(*root, index)) entry = index_entry(*doc, name);
    if (entry) break;
  }
  if (!entry) return outcome("unknown", std::nullopt, t::NOT_IN_INDEX);

  const std::optional<std::string> source = entry_source(*entry);
  const json::Value* listed = string_member(*entry, "version");
  std::optional<std::string> published = listed ? std::optional(listed->as_string()) : std::nullopt;

  std::optional<fs::path> plugin_folder;
  if (source && (*source == "." || source->starts_with("./"))) {
    auto folder = resolve(*root / *source);
    if (!folder) return outcome("unknown", std::nullopt, t::PLUGIN_FOLDER_MISSING);
    if (!within(*folder, *root)) return outcome("unknown", std::nullopt, t::ESCAPES);
    plugin_folder = *folder;
    for (std::string_view manifest : manifest_files(plugin.agent)) {
      auto doc = read_json_within(*folder, manifest);
      const json::Value* version = doc ? string_member(*doc, "version") : nullptr;
      if (!version) continue;
      published = version->as_string();
      break;
    }
  }

  if (!published || published->empty()) return outcome("unknown", std::nullopt, t::NOT_COMPARABLE);
  if (plugin.version.empty()) return outcome("unknown", *published, t::NOT_COMPARABLE);
  const std::string_view note = marketplace->source.starts_with('/') ? t::LOCAL_NOTE : t::REFRESHED_NOTE;

  if (plugin.version != *published) {
    const auto installed_parts = version_parts(plugin.version);
    const auto published_parts = version_parts(*published);
    if (!installed_parts || !published_parts)
      return outcome("unknown", *published, fill(t::UNORDERED, {*published, plugin.version}));
    if (compare_parts(*installed_parts, *published_parts) < 0)
      return outcome("available", *published, fill(t::AVAILABLE, {plugin.version, *published, note}));
    return outcome("current", *published, fill(t::AHEAD, {note}));
  }

  if (plugin_folder) {
    const fs::path extra[] = {*root};
    const auto installed = separate_installed_folder(local_folder(plugin, library_home, extra), *plugin_folder);
    if (installed) {
      const auto installed_hash = folder_hash(*installed);
      const auto published_hash = folder_hash(*plugin_folder);
      if (!installed_hash || !published_hash) return outcome("unknown", *published, t::INCOMPLETE);
      if (*installed_hash != *published_hash) return outcome("unknown", *published, t::FILES_DIFFER);
    }
  }
  return outcome("current", *published, fill(t::MATCHES, {note}));
}

}  // namespace zevaved_host::plugins
