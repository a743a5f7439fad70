#pragma once
// The sheet that adds one skill folder of a GitHub repository to the
// library: the user types a repository, folder and ref (or a shared skill
// link gives them), the host reviews one exact commit, the reviewed files are
// shown from a private temporary copy, and "Add Skill" installs exactly that
// review. Closing the sheet cancels its task and deletes the copy.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/community/github_import.h"
#include "ruroz_skill_core/community/shared_skill_link.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/skill_records.h"

namespace ruroz {

class LibraryModel;

class GitHubImportView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 680;
  static constexpr auto kPreviewAgain = "Preview the skill again before adding it.";

  // Object names: "gitHubImport" (the sheet), "repository", "folder", "ref",
  // "installName", "sharedNote", "downloading", "previewTitle",
  // "previewOrigin", "previewRevision", "previewCompatibility",
  // "previewLicence", "previewBody" (the Markdown view), "reviewedFiles..."
  // (see HostReviewedFiles), "agentClaude", "agentCodex", "error",
  // "reconnect", "publisherLink", "cancel", "primary" ("Preview Skill" or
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

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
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

  // Last, so that a late reply finds nothing to resume once the sheet is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
