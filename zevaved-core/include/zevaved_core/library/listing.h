#pragma once
// The library as the user sees it: one Skill for every real skill folder the
// agents' skill folders, their plugin caches, the Codex system skills, the
// group placements and the named project folders lead to, with the agents
// that load it and why (Engine::list_library, Engine::find_skill in engine.h).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/library/skill_heads.h"
#include "zevaved_core/names/names.h"

namespace zevaved_core::manage {

// The `managed` value of a personal copy; any other value marks a managed one.
inline constexpr std::string_view kKindNone = "none";

// Texts the listing shows.
inline constexpr std::string_view kNoDescriptionYet = "No description yet";
inline constexpr std::string_view kGroupCollectionLabel = "Group collection";
inline constexpr std::string_view kScopeUser = "User";
inline constexpr std::string_view kScopeProject = "Project";

inline constexpr std::string_view kLocalDetail =
    "Detected in local skill folders. Agent session, project trust and administrator policy can affect loading.";
inline constexpr std::string_view kCodexVersionsDetail =
    "Multiple cached versions exist; the active version is not identified.";
inline constexpr std::string_view kCodexEnabledDetail = "Plugin is enabled in user config.toml.";
inline constexpr std::string_view kCodexDisabledDetail = "Plugin is disabled in user config.toml.";
inline constexpr std::string_view kCodexUnswitchedDetail =
    "Present in the Codex cache with no explicit user enablement record.";
inline constexpr std::string_view kClaudeDetail =
    "Compared with Claude's installed-plugin registry and enabledPlugins settings. Project and administrator "
    "overrides may differ.";

// Paths ordered component by component, as `path::compare` orders them,
// read straight from the paths' text (the listing compares every folder it
// finds many times over).
struct PathLess {
  bool operator()(std::string_view a, std::string_view b) const;
  bool operator()(const std::string& a, const std::string& b) const {
    return (*this)(std::string_view(a), std::string_view(b));
  }
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return (*this)(std::string_view(a.native()), std::string_view(b.native()));
  }
};

// One listed skill. The sets hold each element once in ascending byte order
// (`location` in path order).
struct Skill {
  std::string id;  // the local id, or "path:<folder>" for a skill without one
  std::optional<std::string> localId;
  std::filesystem::path folder;     // the folder holding SKILL.md, links resolved
  std::filesystem::path skillFile;  // SKILL.md, links resolved
  std::string name;
  std::string summary;
  std::set<std::string> scopes;   // "User", "Project"
  std::set<std::string> agents;   // "claude", "codex"
  std::string managed;            // "none", "builtin", "plugin", "collection"
  std::optional<zevaved_contracts::json::Value> plugin;
  std::set<std::string> browsingSources;
  std::set<std::filesystem::path, PathLess> location;  // as walked, not resolved
  std::int64_t modified = 0;  // SKILL.md's change time in ms; 0 when unknown
  std::string availability = "unknown";
  std::string statusDetail;
  std::vector<std::string> warnings;
  std::optional<std::string> cloudSkillId;
  std::optional<zevaved_contracts::json::Value> source;  // the summary of the recorded source
  // The folder lies outside every folder the library looks in: a link from
  // one of them leads to it. Removing it takes away only the links.
  bool outsideLibrary = false;
};

struct LibraryListing {
  std::vector<Skill> skills;
  std::vector<std::string> warnings;
};

// The skills found so far, keyed by their folder's path.
using FoundSkills = std::map<std::string, Skill, PathLess>;
// The resolved folders one location has scanned, by their paths.
using VisitedFolders = std::set<std::string, PathLess>;

// Scans one folder of a location (`depth` 0 for the location's own folder):
// a folder whose SKILL.md is a regular file is a skill and is added to
// `found`; any other folder is searched below, at most 14 levels deep, each
// resolved folder once, names beginning with "." only in "builtin" places.
// With `heads`, a SKILL.md whose status is unchanged since a listing read it
// is taken from there instead of being read again.
// True when `folder` lies inside none of `folders` (all with links resolved,
// compared component by component).
bool outside_folders(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& folders);

void walk(const std::filesystem::path& path, const SkillLocation& location, int depth, VisitedFolders& visited,
          FoundSkills& found, std::vector<std::string>& warnings, SkillHeads* heads = nullptr);

}  // namespace zevaved_core::manage
