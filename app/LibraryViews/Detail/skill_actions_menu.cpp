#include "Detail/skill_actions_menu.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

SkillActionsMenu::SkillActionsMenu(LibraryModel& model, Skill skill, std::vector<Skill> otherCopies,
                                   std::function<void()> compareCopies, QWidget* parent)
    : QToolButton(parent),
      model_(model),
      skill_(std::move(skill)),
      otherCopies_(std::move(otherCopies)),
      compareCopies_(std::move(compareCopies)) {
  setObjectName("skillActions");
}

}  // namespace ruroz
