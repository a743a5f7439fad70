#include "Skills/compare_skill_copies.h"

namespace ruroz {

CompareSkillCopiesView::CompareSkillCopiesView(Skill skill, std::vector<Skill> copies, QWidget* parent)
    : QDialog(parent), skill_(std::move(skill)), copies_(std::move(copies)) {
  setObjectName("compareCopies");
}

CompareSkillCopiesView::~CompareSkillCopiesView() = default;

}  // namespace ruroz
