#pragma once
// The choices an exact review needs first: where and for which agents a
// collection is placed on this computer, which group skill is copied under
// which name, or which two releases are compared. Its one action hands them
// to the session, which prepares the review.
#include <QDialog>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection_session_adapter.h"
#include "ruroz_window_shell/action_outcome.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace ruroz {

class LibraryModel;

class CollectionInputView : public QDialog {
  Q_OBJECT

 public:
  static constexpr std::string_view installationHeading = "Choose this computer\u2019s collection destination";
  static constexpr std::string_view installationText =
      "Choose an existing parent outside personal skill, agent, plugin and application support folders, then a "
      "vacant dedicated collection folder. The engine verifies the complete destination before approval.";
  static constexpr std::string_view chooseParentTitle = "Choose Existing Parent Folder\u2026";
  static constexpr std::string_view parentPanelMessage = "Choose an existing parent folder for the collection";
  static constexpr std::string_view parentPanelAccept = "Choose";
  static constexpr std::string_view noParent = "No parent chosen";
  static constexpr std::string_view folderTitle = "New collection folder";
  static constexpr std::string_view initialFolder = "collection";
  static constexpr std::string_view agentsTitle = "Connect to";
  static constexpr std::string_view agentsNote =
      "Connects its skills to your agents. Your own skills with the same names are never replaced.";
  static constexpr std::string_view copyHeading = "Create an independent personal copy";
  static constexpr std::string_view skillTitle = "Managed skill";
  static constexpr std::string_view chooseSkill = "Choose a skill";
  static constexpr std::string_view nameTitle = "New personal name (lowercase words separated by hyphens)";
  static constexpr std::string_view copyNote =
      "Next you see exactly what the copy contains and where it came from. Your copy isn\u2019t synced until you "
      "choose to sync it.";
  static constexpr std::string_view comparisonHeading = "Choose two exact released versions";
  static constexpr std::string_view loadingReleases = "Loading retained releases\u2026";
  static constexpr std::string_view firstTitle = "First release";
  static constexpr std::string_view secondTitle = "Second release";
  static constexpr std::string_view chooseRelease = "Choose an exact release";
  static constexpr std::string_view cancelTitle = "Cancel";
  static constexpr std::string_view reviewTitle = "Review Exact Files";

  // Without a model the parent folder cannot be chosen.
  CollectionInputView(CollectionSessionAdapter& adapter, CollectionSessionAdapter::Input input,
                      QWidget* parent = nullptr);
  // The folder chooser is the model's.
  CollectionInputView(CollectionSessionAdapter& adapter, CollectionSessionAdapter::Input input, LibraryModel& model,
                      QWidget* parent = nullptr);
  const CollectionSessionAdapter::Input& input() const { return input_; }
  bool validInputs() const;
  // ~/.claude/skills and ~/.agents/skills resolve to one folder.
  bool claudeSharesCodexFolder() const;
  // The agents the session is asked to connect: "claude" then "codex" for both.
  std::vector<std::string> agents() const;
  // Closes the sheet whatever the session does (the page's own closing).
  void dismiss();

  void reject() override;
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build();
  void refresh();
  void chooseParent();
  void review();
  void fillSkills();
  void fillReleases();

  CollectionSessionAdapter& adapter_;
  CollectionSessionAdapter::Input input_;
  LibraryModel* model_ = nullptr;
  bool finishing_ = false;

  std::optional<std::filesystem::path> parent_;
  std::string skillID_;
  std::string first_;
  std::string second_;
  // The rows the pickers offer now: skill ids or release ids with their titles.
  std::vector<std::pair<std::string, QString>> skillRows_;
  std::vector<std::pair<std::string, QString>> releaseRows_;

  QLabel* parentPath_ = nullptr;
  QLineEdit* folder_ = nullptr;
  QComboBox* agents_ = nullptr;
  QComboBox* skill_ = nullptr;
  QLineEdit* name_ = nullptr;
  QWidget* loading_ = nullptr;
  QComboBox* firstRelease_ = nullptr;
  QComboBox* secondRelease_ = nullptr;
  QLabel* message_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* review_ = nullptr;
  // How choosing the parent folder ends: the folder chosen, told, the focus
  // back on the chooser's button.
  ActionOutcome outcome_{this};
};

}  // namespace ruroz
