#pragma once
// The account and private-sync page of the main window's sync place: the
// account header and its lines, and while signed in the sync status box, the
// earlier sign-in review, the tab picker and the selected tab; a footer in
// every state. The page presents the enrolment, destination, approval and
// history sheets and the deletion confirmation, each while its item is held,
// and clears the item however the sheet closes. It follows the session's and
// the library's change signals and updates its sections in place.
#include <QPointer>
#include <QSizePolicy>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "account_page_actions.h"
#include "ruroz_app_core/user_prompts.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/skill_records.h"

class QAbstractButton;
class QDialog;
class QStackedWidget;

namespace ruroz {

class BundleApprovalView;
class LibraryModel;

class AccountSyncView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Zevaved Sync";
  static constexpr auto kCloudLibrary = "Cloud library";
  static constexpr auto kAddFromComputer = "Add from this computer";
  static constexpr auto kPending = "Pending & recovery";
  static constexpr auto kShow = "Show";
  static constexpr auto kFooter = "Your library works without an account.";
  static constexpr auto kDeleteQuestion = "Delete from your cloud library?";
  static constexpr auto kDeleteStart = "This queues deletion of ";
  static constexpr auto kDeleteFallback = "this skill";
  static constexpr auto kDeleteEnd =
      " from your personal cloud library on every device. Files already installed on this computer are preserved. "
      "The service\u2019s restore deadline applies after deletion is accepted.";
  static constexpr auto kDeleteAction = "Delete Cloud Skill";
  static constexpr auto kCancel = "Cancel";

  // The window's sync place embeds the page (`embedded`).
  AccountSyncView(PersonalSyncSession& account, LibraryModel& library, bool embedded, QWidget* parent = nullptr);
  ~AccountSyncView() override;

  // The visible tab: one of the three tab texts.
  const std::string& tab() const { return tab_; }
  void setTab(const std::string& tab);

  // Opens the enrolment a sync request from elsewhere in the app asks for.
  void openSyncRequest();

  // What the page gives its sections: each opens one of its sheets, or the
  // deletion confirmation.
  AccountPageActions actions();

  // The view state of the sheets: the item each is shown for, held while it
  // shows and cleared however it closes.
  struct Enrollment {
    Skill skill;
    std::optional<TrackedSource> tracked;  // the source of the host's record of the skill
  };
  const std::optional<Enrollment>& enrollment() const { return enrollment_; }
  const std::optional<SyncCloudSkill>& installation() const { return installation_; }
  const std::optional<SyncPendingOperation>& recoveryCopy() const { return recoveryCopy_; }
  bool history() const { return history_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showSignedIn();
  void showEarlierSignIn();
  // The approval sheet follows the session's review alone.
  void showReview();

  void enroll(const Skill& skill);
  void install(const SyncCloudSkill& skill);
  void keepCopy(const SyncPendingOperation& operation);
  void showHistory();
  void confirmDeletion(const SyncCloudSkill& skill);
  // Shows a sheet in place of the one of its kind; `closed` runs when it
  // closes, unless a newer sheet of the kind has taken its place.
  void present(QPointer<QDialog>& shown, QDialog* sheet, std::function<void()> closed);
  UserPrompts& prompts();

  PersonalSyncSession& account_;
  LibraryModel& library_;
  bool embedded_;
  std::string tab_ = kCloudLibrary;
  std::optional<Enrollment> enrollment_;
  std::optional<SyncCloudSkill> installation_;
  std::optional<SyncPendingOperation> recoveryCopy_;
  bool history_ = false;
  std::optional<SyncCloudSkill> deletion_;
  // The sheets that show the items.
  QPointer<QDialog> enrollmentSheet_;
  QPointer<QDialog> installationSheet_;
  QPointer<QDialog> recoveryCopySheet_;
  QPointer<QDialog> historySheet_;
  QPointer<BundleApprovalView> approvalSheet_;
  // The control the enrolment began from, the way back from its approval.
  QPointer<QWidget> enrollmentOpener_;

  QWidget* signedIn_;  // the status box, the earlier sign-in box and the tabs
  QWidget* earlierSignIn_;
  std::vector<QAbstractButton*> tabButtons_;
  QStackedWidget* tabContent_;
  std::vector<QSizePolicy::Policy> tabPolicies_;  // each tab's own, while it shows
};

}  // namespace ruroz
