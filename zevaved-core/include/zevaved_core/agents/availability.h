#pragma once
// Which agents see a skill of a scope's shared library (`.agents/skills` of
// the home folder or of a project folder), changed by Engine::set_agents.
//
// Claude Code sees the skill through a link at the same relative path in the
// scope's `.claude/skills`; Codex reads the shared folder itself and sees
// every skill there unless an entry of the home's Codex configuration
// switches it off. So turning Claude on or off makes or removes one link, and
// turning Codex on removes nothing but a switched-off entry.
#include <string_view>

namespace zevaved_core::manage {

inline constexpr std::string_view kAgentsTitle = "Scoped agent availability";

inline constexpr std::string_view kSkillMoved = "the skill moved: ";
inline constexpr std::string_view kMoveIntoSharedLibrary =
    "move this skill into the shared library of its scope first; independent agent folders are not removed by "
    "availability controls";
inline constexpr std::string_view kClaudeHasOtherSkill =
    "Claude already has a different skill at this location; no files were changed";
inline constexpr std::string_view kIndependentClaudeFolder =
    "an independent Claude folder occupies this location; no files were removed";
inline constexpr std::string_view kClaudeEntryChanged =
    "the Claude entry for this skill changed; no files were removed";
inline constexpr std::string_view kBrokenParentLink = "repair the broken parent link before changing availability";
inline constexpr std::string_view kAliasPrefix = "alias: ";

}  // namespace zevaved_core::manage
