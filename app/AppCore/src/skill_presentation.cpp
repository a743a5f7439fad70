#include "ruroz_app_core/skill_presentation.h"

namespace ruroz {

SkillPresentation::SkillPresentation(const Skill&, const std::optional<TrackedSource>&) {}

std::int64_t SkillPresentation::wordCount(std::string_view) { return 0; }

}  // namespace ruroz
