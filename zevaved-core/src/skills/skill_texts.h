#pragma once
// Texts that more than one of the skill operations words the same way.
#include <string_view>

namespace zevaved_core::skill_texts {

// "unknown skill <local id>; refresh the library": a local id that names no
// recorded skill.
inline constexpr std::string_view kUnknownSkillPrefix = "unknown skill ";
inline constexpr std::string_view kUnknownSkillSuffix = "; refresh the library";

// "the skill moved or was removed: <why>": a write into a skill found its
// folder gone from where it was checked, and made nothing there.
inline constexpr std::string_view kSkillMovedOrRemoved = "the skill moved or was removed: ";
// The why when the folder at the skill's path is no longer the one checked.
inline constexpr std::string_view kNotThereNow = "its folder is no longer at its place";

}  // namespace zevaved_core::skill_texts
