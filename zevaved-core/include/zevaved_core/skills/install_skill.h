#pragma once
// Installing a new skill into a scope's shared library (`.agents/skills` of
// the library home or of a project folder): from a document alone, a copy of
// a skill folder, or a bundle's files; linked into the agents' folders the
// request names and recorded in the state database, as one journaled change
// (Engine::install_skill, Engine::install_skill_in).
//
// The files are assembled in a staging folder beside their final place and
// put there by one rename, so a half-written skill is never seen by an agent
// and an interrupted install is undone by recovery.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/setup/folder_checks.h"

namespace zevaved_core::manage {

// Where a new skill's files come from.
namespace origin {
struct Document {};  // only its SKILL.md
struct Folder {      // a skill folder whose whole tree is copied
  std::filesystem::path path;
};
}  // namespace origin
using NewSkillOrigin = std::variant<origin::Document, origin::Folder, zevaved_contracts::Bundle>;

struct NewSkill {
  NewSkillOrigin origin;
  std::string name;                          // as typed; the folder name is its slug
  std::optional<std::string> document;       // SKILL.md to install; the origin's own when absent
  std::optional<std::string> copied_from;    // local id of the skill this one duplicates
  std::optional<zevaved_contracts::json::Value> source;  // provenance (an object)
  Agents agents;
};

struct InstalledSkill {
  std::string local_id;
  std::filesystem::path folder;
};

inline constexpr std::string_view kInstallTitle = "Install skill";
inline constexpr std::string_view kStagingPrefix = ".zevaved-staging-";

inline constexpr std::string_view kNoAgentChosen = "choose at least one agent for this skill";
inline constexpr std::string_view kFolderHasLinks = "this folder contains links; import a self-contained skill folder";
inline constexpr std::string_view kFolderHasSpecialFiles =
    "this folder contains special files; import a self-contained skill folder";
inline constexpr std::string_view kManagedNeedsPersonalCopy =
    "a managed collection entry is copied with a personal copy review";
inline constexpr std::string_view kNeedsSkillMd = "a new skill needs SKILL.md";

}  // namespace zevaved_core::manage
