#include "Skills/skill_availability.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

SkillAvailabilityControls::SkillAvailabilityControls(LibraryModel& model, Skill skill, QWidget* parent)
    : QWidget(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("availabilityControls");
}

SkillAvailabilityMenu::SkillAvailabilityMenu(LibraryModel& model, Skill skill, QWidget* parent)
    : QMenu(parent), model_(model), skill_(std::move(skill)) {
  setObjectName("availabilityMenu");
}

}  // namespace ruroz
