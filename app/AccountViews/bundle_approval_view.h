#pragma once
// The sheet that shows a personal-sync review before it is carried out: what
// will happen, where the skill came from, every file with its content and,
// for an installation over an existing folder, the files it replaces. The
// approve button works only once the acknowledgement is ticked, and asks the
// session to apply exactly the reviewed operation; the sheet does not close
// itself then (its owner closes it when the session's review is gone).
// However the sheet closes otherwise, the session's review, if it is still
// this one, is dropped.
#include <QDialog>

#include "ruroz_native_account/personal_sync_session.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace ruroz {

class BundleApprovalView : public QDialog {
  Q_OBJECT

 public:
  static constexpr auto kApproveUpload = "Approve Private Upload";
  static constexpr auto kApproveInstallation = "Approve Installation";
  static constexpr auto kCreateCopy = "Create Reviewed Copy";
  static constexpr auto kAcknowledgement = "I reviewed the whole folder, its source and destination";
  static constexpr auto kEditNote =
      "This reviewed edit will create a new cloud version. Earlier preserved changes remain available.";
  static constexpr auto kReplaceWarning =
      "This replaces the mapped installation. Review the current files below before approving.";
  // "Install exactly these files at <folder>."
  static constexpr auto kInstallAt = "Install exactly these files at ";
  static constexpr auto kInstallAfter = ".";
  // "Create a new personal copy at <folder> and queue it …"
  static constexpr auto kCopyAt = "Create a new personal copy at ";
  static constexpr auto kCopyAfter = " and queue it for private sync. The original copy and preserved changes remain.";
  // The answer to an approved upload, told on the account page's line.
  static constexpr auto kUploadQueued = "%1 is queued for private upload with the next sync.";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kWarningSymbol = "exclamationmark.triangle";
  static constexpr int kMinimumWidth = 800;
  static constexpr int kMinimumHeight = 650;

  BundleApprovalView(PersonalSyncSession& account, PersonalSyncSession::Review review, QWidget* parent = nullptr);

  const PersonalSyncSession::Review& review() const { return review_; }

 private:
  // The approve button's title and the operation's sentence for the case.
  QString approveTitle() const;
  QString description() const;
  // The approve button and the progress indicator for the tick and `busy`.
  void showState();
  void showMessage();
  void cancel();
  // However the sheet closed: drops the session's review if it is still this
  // one; a newer review is left alone.
  void closed();

  PersonalSyncSession& account_;
  PersonalSyncSession::Review review_;

  QCheckBox* acknowledgement_;
  QLabel* message_;
  QWidget* busyBox_;  // the progress indicator and its gap
  QPushButton* approve_;
};

}  // namespace ruroz
