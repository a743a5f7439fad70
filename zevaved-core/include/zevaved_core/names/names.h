#pragma once
// Skill folder names, slugs and the places where the agents look for skills.
// Nothing here touches the state database or writes to disk.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/manifest.h"

namespace zevaved_core {

// True when the text may be a skill folder name: 1 to 255 bytes, no leading
// ".", no trailing space or ".", no control character, none of
// " * / : < > ? \ |, and no Windows device name before the first ".".
bool manage_name_valid(std::string_view name);

}  // namespace zevaved_core

namespace zevaved_core::manage {

inline constexpr std::string_view kAgentClaude = "claude";
inline constexpr std::string_view kAgentCodex = "codex";

// The folder name a display name turns into: lower-cased, split at every
// character that is neither alphabetic nor numeric, empty pieces dropped,
// joined with "-". May be empty; callers check it with manage_name_valid.
std::string slug(std::string_view display_name);

// One place where skill folders are looked for.
struct SkillLocation {
  std::filesystem::path path;
  std::string label;
  std::vector<std::string> agents;  // "claude" / "codex" reading it directly
  std::string kind;                 // "none", "builtin", "plugin", "collection"
  bool project = false;
  bool operator==(const SkillLocation&) const = default;
};

// A project folder and its label "Project · <last component>".
struct ProjectScope {
  std::filesystem::path folder;
  std::string label;
  bool operator==(const ProjectScope&) const = default;
};

// The agents' folder layout of one user. No environment variable is read:
// the agents' skills are always under `.claude` and `.codex` of the home.
class Layout {
 public:
  explicit Layout(std::filesystem::path home) : home_(std::move(home)) {}

  const std::filesystem::path& home() const { return home_; }

  // The six fixed locations below a base folder, in their fixed order.
  std::vector<SkillLocation> locations(const std::filesystem::path& base) const;

  // The project scopes a start folder contributes, nearest first: the start
  // folder and its ancestors, up to (not including) the home folder, ending
  // early at the first folder that holds `.git`.
  std::vector<ProjectScope> project_roots(const std::filesystem::path& start) const;

 private:
  std::filesystem::path home_;
};

// The label of a project scope for a folder.
std::string project_label(const std::filesystem::path& folder);

// The position of a bundle's root document: the first path exactly
// "SKILL.md" (byte comparison).
template <typename Files>
std::optional<std::size_t> is_skill_md(const Files& files) {
  std::size_t i = 0;
  for (const auto& f : files) {
    if (std::string_view(f.path) == zevaved_contracts::kSkillMd) return i;
    ++i;
  }
  return std::nullopt;
}

}  // namespace zevaved_core::manage
