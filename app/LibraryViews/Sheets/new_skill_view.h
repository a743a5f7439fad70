#pragma once
// The "New Skill" sheet.
#include <QDialog>

namespace ruroz {

class LibraryModel;

class NewSkillView : public QDialog {
  Q_OBJECT

 public:
  NewSkillView(LibraryModel& model, QWidget* parent = nullptr);
};

}  // namespace ruroz
