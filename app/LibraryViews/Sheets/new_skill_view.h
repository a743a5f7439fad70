#pragma once
// The "New Skill" sheet: a name and a description, optionally the selected
// project instead of the user library, and "Create Skill", which has the host
// write the skill for both agents, reloads the library with the new skill
// selected and closes. A refusal stays in red with everything typed kept.
#include <QDialog>
#include <filesystem>
#include <optional>
#include <string>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_window_shell/action_outcome.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ruroz {

class LibraryModel;

class NewSkillView : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "New Skill";
  static constexpr auto kSymbol = "square.and.pencil";
  static constexpr auto kSubtitle = "Create once. Available to Claude and Codex.";
  static constexpr auto kProjectToggle = "Create in selected project";
  static constexpr auto kName = "Name";
  static constexpr auto kNamePlaceholder = "My writing style";
  static constexpr auto kDescription = "Description";
  static constexpr auto kDescriptionPlaceholder = "When should an agent use this skill?";
  static constexpr auto kFolderPrefix = "Folder: ";
  static constexpr auto kSharedFolder = "/.agents/skills/";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kCreate = "Create Skill";
  static constexpr int kWidth = 490;
  static constexpr int kMinimumLines = 3;
  static constexpr int kMaximumLines = 5;

  NewSkillView(LibraryModel& model, QWidget* parent = nullptr);

  // The preview's text for a typed name and a base folder.
  static QString folderPreview(const std::string& base, const QString& name);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // The folder the skill goes below: the project when it is chosen, else the
  // user library's home.
  std::string baseFolder() const;
  bool inProject() const;
  void showState();
  void fitDescription();
  void showError(const std::string& text);
  void create();
  tasks::Task<void> runCreate(HostLibrary host, std::string name, std::string description,
                              std::optional<std::filesystem::path> project);

  LibraryModel& model_;
  bool projectDestination_ = false;

  QCheckBox* project_;
  QLineEdit* name_;
  QPlainTextEdit* description_;
  QLabel* folder_;
  QLabel* error_;
  QPushButton* create_;
  // Create Skill's work: the refusal on the error line, the focus kept on
  // the button.
  ActionOutcome outcome_{this};

  // Last, so that a late reply finds nothing to resume once the sheet is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
