#pragma once
// Puts one copy of a skill beside another, file by file, without changing
// either. The folders are read off the GUI thread; the result of an earlier
// choice is never shown.
#include <QDialog>
#include <vector>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

class CompareSkillCopiesView : public QDialog {
  Q_OBJECT

 public:
  // `skill` is the left-hand side; `copies` the others, in the caller's order.
  CompareSkillCopiesView(Skill skill, std::vector<Skill> copies, QWidget* parent = nullptr);
  ~CompareSkillCopiesView() override;

 private:
  Skill skill_;
  std::vector<Skill> copies_;
};

}  // namespace ruroz
