#pragma once
// The sheet that copies a skill into the user library under a new name.
#include <QDialog>
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;

class PersonalCopyView : public QDialog {
  Q_OBJECT

 public:
  PersonalCopyView(LibraryModel& model, Skill skill, QWidget* parent = nullptr);
};

}  // namespace ruroz
