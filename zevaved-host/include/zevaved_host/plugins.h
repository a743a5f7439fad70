#pragma once
// The agents' plugin and marketplace catalogues as their tools list them, and
// the argument vectors of the actions that change them. The tools' output is
// not the host's, so reading it is tolerant: unnamed keys are ignored and
// mistyped fields get fixed defaults; only an unusable overall shape is
// refused.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_host/agents.h"
#include "zevaved_host/rpc_error.h"

namespace zevaved_host::plugins {

inline constexpr std::string_view UNFAMILIAR_PLUGIN_LIST_TEXT = "The agent returned an unfamiliar plugin list format.";
inline constexpr std::string_view UNFAMILIAR_MARKETPLACE_LIST_TEXT =
    "The agent returned an unfamiliar marketplace list format.";
inline constexpr std::string_view NOT_LISTED_TEXT = "the agent does not list {}";

inline constexpr std::string_view MANAGED_OR_PROJECT_TEXT =
    "This plugin is managed or scoped to a project. Manage it in its owning agent or project.";
inline constexpr std::string_view PLUGIN_ACTION_TEXT = "action is install, enable, disable, update or remove";
inline constexpr std::string_view ENTER_MARKETPLACE_TEXT = "Enter a marketplace source or name.";
inline constexpr std::string_view MARKETPLACE_ACTION_TEXT = "action is add, refresh or remove";
inline constexpr std::string_view MARKETPLACE_SOURCE_TEXT =
    "Use owner/repository, an HTTPS or SSH Git URL, or a local folder.";
inline constexpr std::string_view MARKETPLACE_NAME_TEXT = "This marketplace name cannot be passed to the agent safely.";

// One row of an agent's plugin catalogue.
struct Plugin {
  std::string selector;  // the tool's plugin id, normally name@marketplace
  std::string name;
  std::string version;
  std::string scope = "user";
  std::string marketplace_source_type;
  std::string summary;
  std::string source;
  std::string local_path;
  agents::Agent agent = agents::Agent::Claude;
  bool installed = false;
  bool enabled = false;
  // The user cannot change it from the host: its scope is not "user" or its
  // install policy is not "AVAILABLE".
  bool managed = false;

  // "{display name}:{selector}:{scope}": the row's id, the key that removes
  // duplicates, and the last sort key.
  std::string catalogue_key() const;
  // The selector after its last '@'; empty without one or when it ends there.
  std::string marketplace() const;
  zevaved_contracts::json::Value to_json() const;
  bool operator==(const Plugin&) const = default;
};

// One marketplace an agent knows.
struct Marketplace {
  std::string name;  // never empty
  std::string source;
  std::string root;  // the folder of its local copy
  agents::Agent agent = agents::Agent::Claude;
  bool configurable = true;  // the user may refresh or remove it

  zevaved_contracts::json::Value to_json() const;
  bool operator==(const Marketplace&) const = default;
};

// The rows of a "plugin list" output: installed entries (over the available
// entry of the same selector), then available ones, without repeated keys,
// sorted by catalogue_order. Not JSON, or neither an array nor an object with
// "installed" or "available": invalid_input UNFAMILIAR_PLUGIN_LIST_TEXT.
std::expected<std::vector<Plugin>, service::RpcError> decode_catalogue(std::string_view bytes, agents::Agent agent);
// The rows of a "marketplace list" output (an array, or one under
// "marketplaces"), sorted by lower-cased name. Otherwise invalid_input
// UNFAMILIAR_MARKETPLACE_LIST_TEXT.
std::expected<std::vector<Marketplace>, service::RpcError> decode_sources(std::string_view bytes,
                                                                          agents::Agent agent);

// Installed rows first, then by Unicode lower-cased name, then by catalogue
// key, both as bytes.
bool catalogue_order(const Plugin& a, const Plugin& b);

// True when the text holds a byte other than an ASCII letter or digit, '-',
// '.', '/' or '_'.
bool has_unsafe_source_char(std::string_view text);

// A Codex plugin switched on or off in the Codex configuration, without a
// tool run.
struct CodexSwitch {
  std::string selector;
  bool on = false;
  bool operator==(const CodexSwitch&) const = default;
};
using PluginCommand = std::variant<std::vector<std::string>, CodexSwitch>;

// The tool's arguments for a plugin action ("install", "enable", "disable",
// "update", "remove") on the row; managed, project-scoped and unusable
// selectors are refused first.
std::expected<PluginCommand, service::RpcError> arguments(std::string_view action, const Plugin& plugin);
// The tool's arguments for a marketplace action: "add" a source, "refresh"
// or "remove" a named marketplace. A source "~/..." is taken below the
// library home.
std::expected<std::vector<std::string>, service::RpcError> marketplace_arguments(
    std::string_view action, agents::Agent agent, std::string_view value, const std::filesystem::path& library_home);

// Limits of a folder snapshot.
inline constexpr std::size_t SNAPSHOT_MAX_ENTRIES = 20'000;
inline constexpr std::uint64_t SNAPSHOT_MAX_BYTES = 200'000'000;
inline constexpr std::size_t SNAPSHOT_MAX_SKIPPED = 20;
inline constexpr std::uint64_t SNAPSHOT_KEPT_BYTES = 1'000'000;

inline constexpr std::string_view MORE_ENTRIES_TEXT = "more than {} entries";
inline constexpr std::string_view MORE_BYTES_TEXT = "more than {} bytes";
inline constexpr std::string_view NOT_FILE_FOLDER_OR_LINK_TEXT = "{}: not a file, folder or link";
inline constexpr std::string_view DUPLICATE_PATH_TEXT = "{}: duplicate path";

// A comparable picture of one plugin's content.
struct Snapshot {
  // One message per thing left out; the snapshot is complete when empty.
  std::vector<std::string> skipped;
  // The bytes of each regular file of at most SNAPSHOT_KEPT_BYTES.
  std::map<std::string, std::string> contents;
  // "file {x|-} {sha256}" per regular file, "link {target}" per link.
  std::map<std::string, std::string> entries;

  // Never fails; a bundle snapshot is always complete.
  static Snapshot from_bundle(std::span<const zevaved_contracts::BundleFile> files);
  // Records one regular file; a path already present is replaced.
  void add_file(const std::string& path, std::string bytes, bool executable);
  // Appends the message while fewer than SNAPSHOT_MAX_SKIPPED are kept.
  void record(std::string message);
  // SHA-256 over each entry's path, NUL, descriptor and line feed in byte
  // order of the paths; none when incomplete.
  std::optional<std::string> hash() const;
  // {snapshotComplete, snapshotHash, snapshotSkipped}.
  zevaved_contracts::json::Value report() const;
};

// The snapshot of a folder on disk: the path resolved, then every entry below
// it read without following links, folders named ".git" counted but not
// read. Whatever cannot be read, and the limits, become `skipped` messages;
// only a path that cannot be resolved fails (not_found "{path}: {error}").
// Files above SNAPSHOT_KEPT_BYTES are hashed as they are read. A relative
// path met twice (two names that read the same once made text) is recorded
// as DUPLICATE_PATH_TEXT rather than replacing the first.
std::expected<Snapshot, service::RpcError> folder_snapshot(const std::filesystem::path& path);
// The snapshot hash of a folder; none when it fails or is incomplete.
std::optional<std::string> folder_hash(const std::filesystem::path& path);

// The resolved candidate when it is a folder lying within the first of the
// roots (resolved) that contains it; none otherwise.
std::optional<std::filesystem::path> existing_folder_within(const std::filesystem::path& candidate,
                                                            std::span<const std::filesystem::path> roots);
// Where the agent keeps the installed plugin: for Codex the version's folder
// in the library home's plugin cache when it exists, else the row's absolute
// local path within the library home or an extra root.
std::optional<std::filesystem::path> local_folder(const Plugin& plugin, const std::filesystem::path& library_home,
                                                  std::span<const std::filesystem::path> extra_roots);

// A plugin preview: what kinds of components a snapshot holds, its skill,
// readme and manifest documents and the skills among them. Pure; never
// fails.
inline constexpr std::size_t PREVIEW_MAX_DOCUMENTS = 30;
inline constexpr std::size_t PREVIEW_MAX_DOCUMENT_BYTES = 300'000;

// The first PREVIEW_MAX_DOCUMENTS skill and readme files of the contents in
// path order, as {path, text, title}; a file that is not UTF-8 takes its
// place but gives no document.
std::vector<zevaved_contracts::json::Value> preview_documents(const std::map<std::string, std::string>& contents);
// {name, path, summary} for each document that is a SKILL.md whose front
// matter reads.
std::vector<zevaved_contracts::json::Value> included_skills(std::span<const zevaved_contracts::json::Value> documents);
// {components, documents, includedSkills}.
zevaved_contracts::json::Value preview(const std::map<std::string, std::string>& contents);

// The sentences of an update check.
namespace update_text {
inline constexpr std::string_view NO_SOURCE =
    "This agent does not expose a refreshable marketplace source. Manage updates in the owning agent.";
inline constexpr std::string_view MARKETPLACE_MISSING = "The marketplace folder is missing.";
inline constexpr std::string_view NOT_IN_INDEX = "Plugin is missing from the current marketplace index.";
inline constexpr std::string_view PLUGIN_FOLDER_MISSING = "The plugin's folder in the marketplace is missing.";
inline constexpr std::string_view ESCAPES = "Plugin source escapes its marketplace folder.";
inline constexpr std::string_view NOT_COMPARABLE =
    "The source does not expose comparable installed and published versions.";
inline constexpr std::string_view UNORDERED =
    "Published release {} differs from {}; ordering cannot be verified. Review in the owning agent.";
inline constexpr std::string_view AVAILABLE = "{} → {}. {}";
inline constexpr std::string_view AHEAD = "Installed version is at or ahead of this catalogue. {}";
inline constexpr std::string_view INCOMPLETE =
    "Version matches, but the package files could not be compared completely. Review in the owning agent.";
inline constexpr std::string_view FILES_DIFFER =
    "Version matches, but package files differ. Review in the owning agent; the publisher may not have bumped "
    "its version.";
inline constexpr std::string_view MATCHES = "Matches published version. {}";
inline constexpr std::string_view LOCAL_NOTE = "Local catalogue; remote releases are managed by the owning agent.";
inline constexpr std::string_view REFRESHED_NOTE = "Refreshed marketplace.";
}  // namespace update_text

// The update check of an installed plugin against the agent's checkout of
// its marketplace, read from disk only: {agent, detail, id,
// installedVersion, latestVersion, selector, status}. Never fails; every
// problem is an "unknown" status with its sentence.
zevaved_contracts::json::Value inspect_update(const Plugin& plugin, const Marketplace* marketplace,
                                              const std::filesystem::path& library_home);
// The "unknown" check with this detail and no latest version.
zevaved_contracts::json::Value unknown_update(const Plugin& plugin, std::string_view detail);
// The numbers of a version text ("v1.2.+3" is 1, 2, 3); none when it is not
// comparable (empty pieces, suffixes, an upper-case V, numbers past 64 bits).
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text);
// The installed folder, unless there is none or it resolves to the
// marketplace's own copy of the plugin.
std::optional<std::filesystem::path> separate_installed_folder(const std::optional<std::filesystem::path>& installed,
                                                               const std::filesystem::path& marketplace_folder);

// The base object (null: a new one) with `status`, `latestVersion` and
// `detail` set.
zevaved_contracts::json::Value update_json(zevaved_contracts::json::Value base, std::string_view status,
                                           std::optional<std::string_view> latest_version, std::string_view detail);

}  // namespace zevaved_host::plugins
