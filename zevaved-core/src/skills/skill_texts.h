#pragma once
// Texts that more than one of the skill operations words the same way.
#include <string_view>

namespace zevaved_core::skill_texts {

// "unknown skill <local id>; refresh the library": a local id that names no
// recorded skill.
inline constexpr std::string_view kUnknownSkillPrefix = "unknown skill ";
inline constexpr std::string_view kUnknownSkillSuffix = "; refresh the library";

}  // namespace zevaved_core::skill_texts
