#include "organise_skill_view.h"

namespace ruroz {

OrganiseSkillView::OrganiseSkillView(LibraryModel& model, Skill skill, QWidget* parent)
    : QDialog(parent), model_(model), skill_(std::move(skill)) {}

std::array<std::string, 3> OrganiseSkillView::hostMovePreview() const { return {}; }

}  // namespace ruroz
