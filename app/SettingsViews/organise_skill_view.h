#pragma once
// The dialog that moves a skill's files into the shared skills folder of
// the library home or of a project, leaving a link at the old place.
//
// Object names: the dialog "organiseSkill", "organiseTitle",
// "organiseExplanation", "availableIn" (QComboBox), "folderName" (QLineEdit),
// "organiseHint" (why Move is off while the folder named is the skill's
// own), "previewLine" (three labels, in order), "details" (the disclosure's
// toggle), "organiseError", "cancel", "move".
#include <QDialog>
#include <QPointer>
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_window_shell/action_outcome.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace ruroz {

class OrganiseSkillView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 640;

  OrganiseSkillView(LibraryModel& model, Skill skill, QWidget* parent = nullptr);

  // The three preview lines for the destination and the name as they stand.
  std::array<std::string, 3> hostMovePreview() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The scope folder chosen in "Available in": the library home or a project.
  std::string destination() const;
  std::string name() const;
  void updatePreview();
  // Whether the folder the preview names is the skill's own: nothing to move.
  bool movesOntoItself() const;
  // "Move": through the session's host client, or the window's host failure
  // when there is none.
  void startMove();
  void applyThroughHost(HostLibrary host);
  // Runs to its end even when the dialog goes, so the moved skill is still
  // listed and selected.
  static tasks::Task<void> runMove(QPointer<OrganiseSkillView> self, LibraryModel& model, HostLibrary host,
                                   HostLibrary::Record record, std::optional<std::filesystem::path> project,
                                   std::string name);
  void setMoving(bool moving);
  void showError(std::optional<std::string> text);
  // The dialog as tall as its content at its fixed width.
  void fitHeight();

  LibraryModel& model_;
  Skill skill_;
  QComboBox* availableIn_;
  QLineEdit* folderName_;
  QLabel* hint_;
  std::array<QLabel*, 3> previewLines_{};
  QToolButton* details_;
  QLabel* error_;
  QPushButton* move_;
  std::optional<std::array<std::string, 3>> hostPreview_;
  bool moving_ = false;
  bool appeared_ = false;
  ActionOutcome outcome_{this};
};

}  // namespace ruroz
