#pragma once
// The sheet that adds one skill folder of a GitHub repository to the
// library: the user types a repository, folder and ref (or a shared skill
// link gives them), the host reviews one exact commit, the reviewed files are
// shown from a private temporary copy, and "Add Skill" installs exactly that
// review. Closing the sheet cancels its task and deletes the copy.
#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/community/github_import.h"
#include "ruroz_skill_core/community/shared_skill_link.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/skill_records.h"
#include "ruroz_window_shell/action_outcome.h"

class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace ruroz {

class LibraryModel;
class PreviewFolder;

class GitHubImportView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 680;
  static constexpr auto kPreviewAgain = "Preview the skill again before adding it.";
  // Told once a preview shows.
  static constexpr auto kPreviewReady = "Preview ready. Check the skill and its files, then choose Add Skill.";

  // Object names: "gitHubImport" (the sheet), "entryStage", "intro",
  // "repository", "folder", "ref", "installName" (moves to the preview
  // stage), "sharedNote", "downloading", "previewStage", "previewTitle",
  // "previewOrigin", "previewRevision", "previewCompatibility",
  // "previewLicence", "previewBody" (the Markdown view), "reviewedFiles..."
  // (see HostReviewedFiles), "agentClaude", "agentCodex", "error",
  // "previewResult" (told as a preview shows), "reconnect",
  // "publisherLink", "cancel", "primary" ("Preview Skill" or
  // "Add Skill"). `openSettings` opens the settings window.
  GitHubImportView(LibraryModel& model, const std::optional<SharedSkillLink>& shared,
                   std::function<void()> openSettings, QWidget* parent = nullptr);
  ~GitHubImportView() override;

  void fetch();
  void install();

  bool shared() const { return shared_; }
  bool loading() const { return loading_; }
  bool installing() const { return installing_; }
  const std::optional<GitHubImport::Preview>& preview() const { return preview_; }
  const std::optional<HostGitHubReview>& hostReview() const { return hostReview_; }
  const std::optional<std::string>& error() const { return error_; }
  bool reconnect() const { return reconnect_; }

  // Whether `repository`, as typed, is an https address on GitHub's website,
  // which the publisher link opens.
  static bool isPublisherAddress(const QString& repository);

  // Every way the sheet goes away ends here: the task is cancelled and the
  // preview's temporary folder deleted.
  void done(int result) override;
  // Escape and the title bar: nothing while a preview or an add runs.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  tasks::Task<void> runPreview(HostLibrary host, HostLibrary::GitHubSource source, std::optional<std::string> name);
  tasks::Task<void> runInstall(HostLibrary host, HostGitHubReview review, bool claude, bool codex, std::string name);
  void cancel();
  // The person asked for a preview or an add: from Return in a field (which
  // stays usable, and keeps the focus) or on the button.
  void begin();
  void showFailure(const AppFailure& failure);
  void showPreview();
  void showState();
  // The sheet's height follows what it shows.
  void fit();
  std::optional<CatalogSkill> metadata() const;

  LibraryModel& model_;
  bool shared_;
  std::function<void()> openSettings_;
  std::string repository_;
  std::string folder_;
  std::string ref_;
  SkillAgentSelection agents_{true, true};
  std::optional<GitHubImport::Preview> preview_;
  bool loading_ = false;
  bool installing_ = false;
  std::optional<std::string> error_;
  bool reconnect_ = false;
  std::optional<tasks::TaskHandle> task_;
  std::optional<HostGitHubReview> hostReview_;
  std::string installName_;
  std::shared_ptr<const PreviewFolder> copy_;

  QVBoxLayout* column_ = nullptr;
  QWidget* entry_ = nullptr;
  QFormLayout* entryForm_ = nullptr;
  QLineEdit* repositoryField_ = nullptr;
  QLineEdit* folderField_ = nullptr;
  QLineEdit* refField_ = nullptr;
  QLineEdit* nameField_ = nullptr;
  QWidget* downloading_ = nullptr;
  QWidget* previewStage_ = nullptr;
  QWidget* agentRow_ = nullptr;
  QPushButton* claude_ = nullptr;
  QPushButton* codex_ = nullptr;
  QLabel* previewResult_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QPushButton* reconnectButton_ = nullptr;
  QPushButton* publisher_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* primary_ = nullptr;
  // How Preview Skill and Add Skill end: the preview told as ready, a
  // refusal on the red line, the focus kept where the person acted.
  ActionOutcome outcome_{this};

  // Last, so that a late reply finds nothing to resume once the sheet is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
