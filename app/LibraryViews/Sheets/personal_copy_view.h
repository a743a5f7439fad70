#pragma once
// The sheet that copies a skill into the user library under a new name: the
// name (the skill's folder name with "-personal" each time the sheet is
// shown), which agents see the copy, and the folder it comes from. Group
// skills and skills the library no longer lists never reach the host; name
// clashes are told in the user's words.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <string>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_window_shell/action_outcome.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace ruroz {

class LibraryModel;

class PersonalCopyView : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kManagedTitle = "Make an Editable Copy";
  static constexpr auto kTitle = "Duplicate Skill";
  static constexpr auto kSymbol = "doc.on.doc";
  static constexpr auto kSubtitle = "Create an editable copy in your User Library.";
  static constexpr auto kName = "Name";
  static constexpr auto kClaude = "Available in Claude";
  static constexpr auto kCodex = "Available in Codex";
  static constexpr auto kNote =
      "The original remains installed and enabled. Give your copy a distinct name. All files inside this skill "
      "folder are copied; plugin tools, connections and hooks outside it are not.";
  static constexpr auto kSource = "Source";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kCreate = "Create Copy";
  static constexpr auto kNoRecord = "This skill isn\u2019t in the library any more. Refresh and try again.";
  static constexpr auto kGroupSkill =
      "Group skills are copied from their group\u2019s page: open the group, then choose Review Personal Copy.";
  static constexpr auto kTakenBefore = "A skill named \u201c";
  static constexpr auto kTakenAfter = "\u201d is already in your library. Choose a different name.";
  static constexpr auto kSuffix = "-personal";
  static constexpr auto kCollection = "collection";
  static constexpr int kWidth = 500;
  static constexpr int kFormHeight = 165;

  PersonalCopyView(LibraryModel& model, Skill skill, QWidget* parent = nullptr);

  // The name with Unicode space separators and tabs taken from both ends;
  // line breaks stay.
  static QString trimmedName(const QString& name);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showState();
  // Create Copy's answer: the refusal, in red, told once.
  void refuse(const std::string& text);
  void createCopy();
  // Runs in a job the model owns, so that a copy under way when the sheet
  // closes still ends with the library listed and the copy selected.
  static tasks::Task<void> runCopy(QPointer<PersonalCopyView> self, LibraryModel& model, HostLibrary host,
                                   HostLibrary::Record record, std::string name, bool claude, bool codex, QObject* job);

  LibraryModel& model_;
  Skill skill_;
  // Create Copy, from its press to its refusal or the sheet closing.
  ActionOutcome outcome_{this};

  QLineEdit* name_;
  QCheckBox* claude_;
  QCheckBox* codex_;
  QToolButton* sourceToggle_;
  QLabel* sourcePath_;
  QLabel* error_;
  QPushButton* create_;
};

}  // namespace ruroz
