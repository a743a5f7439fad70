#pragma once
// The dialog that moves a skill's files into the shared skills folder of
// the library home or of a project, leaving a link at the old place.
//
// Object names: the dialog "organiseSkill", "organiseTitle",
// "organiseExplanation", "availableIn" (QComboBox), "folderName" (QLineEdit),
// "previewLine" (three labels, in order), "details" (the disclosure's
// toggle), "organiseError", "cancel", "move".
#include <QDialog>
#include <array>
#include <string>

#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/host_library.h"

namespace ruroz {

class OrganiseSkillView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 640;

  OrganiseSkillView(LibraryModel& model, Skill skill, QWidget* parent = nullptr);

  // The three preview lines for the destination and the name as they stand.
  std::array<std::string, 3> hostMovePreview() const;

 private:
  LibraryModel& model_;
  Skill skill_;
};

}  // namespace ruroz
