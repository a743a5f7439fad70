#pragma once
// The review of one exact public release: inspected through the host step by
// step until every file is verified, then shown whole (facts, every file,
// the exact bytes) with the folder name, the destination and the agents;
// installed as an independent copy only after the acknowledgement, then the
// agents set, the library listed again with the copy selected, and closed.
//
// Object names: "sheetTitle", "cancel", "linkAddress" (CollectionExactValue
// without a label), "unavailable" (CenteredEmptyState), "progress",
// "pausedLine", "resumeDownloads",
// "releaseTitle", "releaseSummary", "publisher", "publisherProfile",
// "license", "sourceCredit", "bundleHash" (CollectionExactValue each),
// "releaseFiles" (CollectionVersionView), "folderName" (QLineEdit),
// "destination", "claude", "codex" (check boxes), "installNote",
// "acknowledged" (check box), "installRetryLine", "install", "reviewError",
// "startNewReview"; the review block "review" and its scrolling area
// "reviewScroll".
#include <QDialog>
#include <QTimer>
#include <QUuid>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "ruroz_app_core/library_model.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/group_session_types.h"
#include "ruroz_window_shell/action_outcome.h"
#include "ruroz_skill_core/hosted/hosted_installation.h"
#include "ruroz_skill_core/hosted/hosted_skill_link.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ruroz {

class CenteredEmptyState;
class CollectionExactValue;
class CollectionVersionView;

class HostedReleaseView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMinimumWidth = 760;
  static constexpr int kMinimumHeight = 680;
  static constexpr int kPageSize = 24;

  // The texts an install failure shows.
  static constexpr std::string_view mismatchText =
      "The install review didn\u2019t match the files shown, so nothing was installed. Review the release again.";
  static constexpr std::string_view expiredText =
      "This review expired. Start a new exact release review to install it.";
  static constexpr std::string_view capacityText =
      "The service is at a capacity limit right now. Try again later; nothing was installed.";
  static constexpr std::string_view withdrawnText =
      "This release was withdrawn by its publisher, so it can\u2019t be installed. Nothing was changed.";
  static std::string clashText(const std::string& name);
  // What a step that could not reach the service shows (offline, say): no
  // sync is waiting, so nothing "will sync later".
  static constexpr std::string_view unreachableText = "Zevaved can\u2019t reach the service right now.";

  // The paused-download and paused-availability lines, with the time in the
  // locale's short date-and-time format.
  static QString pausedText(const HostInspectionStep& step);
  static QString installRetryText(Date until);

  HostedReleaseView(LibraryModel& model, HostedSkillLink link, QWidget* parent = nullptr);
  ~HostedReleaseView() override;

  // The link under review.
  const HostedSkillLink& link() const { return link_; }

 public slots:
  // Closes unless an inspection step or the install is running; "Cancel"
  // closes at any time.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void fetch(bool reset);
  void fetchFromHost(QUuid ticket);
  tasks::Task<void> runInspection(QUuid ticket, HostedSkillLink link, std::optional<std::string> inspectionID);
  void install();
  void installFromHost(const HostedInspection& inspection, QUuid ticket);
  tasks::Task<void> runInstall(QUuid ticket, std::string inspectionID, SyncBundle bundle, std::string name, bool claude,
                               bool codex);
  void failInstall(const AppFailure& failure, const std::string& name);
  // Closing: the running task goes and nothing it finishes later lands.
  void forget();

  void setAcknowledged(bool on);
  void setName(std::string name);
  bool enabled() const;
  bool resumeEnabled() const;
  bool installEnabled() const;
  void render();
  void renderReview();
  void renderTimed();

  LibraryModel& model_;
  HostedSkillLink link_;

  std::optional<HostedInspection> inspection_;
  std::optional<HostInspectionStep> hostStep_;
  QUuid generation_ = QUuid::createUuid();
  std::optional<Date> installRetry_;
  std::string name_;
  bool claude_ = false;
  bool codex_ = false;
  bool acknowledged_ = false;
  bool loading_ = false;
  std::optional<std::string> error_;
  std::optional<tasks::TaskHandle> task_;
  // Counts the inspections taken in; the review widgets show the one counted
  // in `shownRevision_`, and a new one rebuilds the file list.
  int inspectionRevision_ = 0;
  int shownRevision_ = -1;

  QPushButton* cancel_ = nullptr;
  CenteredEmptyState* unavailable_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QWidget* paused_ = nullptr;
  QLabel* pausedLine_ = nullptr;
  QPushButton* resume_ = nullptr;
  QWidget* review_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* summary_ = nullptr;
  CollectionExactValue* publisher_ = nullptr;
  CollectionExactValue* profile_ = nullptr;
  CollectionExactValue* license_ = nullptr;
  CollectionExactValue* credit_ = nullptr;
  CollectionExactValue* hash_ = nullptr;
  QVBoxLayout* filesLayout_ = nullptr;
  CollectionVersionView* files_ = nullptr;
  QLineEdit* folderName_ = nullptr;
  QLabel* destination_ = nullptr;
  QCheckBox* claudeBox_ = nullptr;
  QCheckBox* codexBox_ = nullptr;
  QCheckBox* acknowledgedBox_ = nullptr;
  QLabel* installRetryLine_ = nullptr;
  QPushButton* install_ = nullptr;
  // Install's work, from the press to the sheet closing on the copy or its refusal.
  ActionOutcome installing_{this};
  QLabel* errorLine_ = nullptr;
  QPushButton* startNew_ = nullptr;
  // Re-evaluates the two buttons that wait for a time, once a second while
  // the sheet is shown.
  QTimer tick_;

  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
