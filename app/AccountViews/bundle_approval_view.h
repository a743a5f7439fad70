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

  BundleApprovalView(PersonalSyncSession& account, PersonalSyncSession::Review review, QWidget* parent = nullptr);

  const PersonalSyncSession::Review& review() const { return review_; }

 private:
  PersonalSyncSession& account_;
  PersonalSyncSession::Review review_;
};

}  // namespace ruroz
