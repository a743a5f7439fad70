#pragma once
// The "Pending & recovery" tab of the account page: every change private
// sync still has to send and every change set aside, with the actions that
// settle each, and the check that replays interrupted local work. Entries
// keyed by operation id are added, changed or removed as the status changes.
#include <QWidget>
#include <map>
#include <string>

#include "account_page_actions.h"
#include "ruroz_native_account/personal_sync_session.h"

class QPushButton;
class QVBoxLayout;

namespace ruroz {

class PendingChangesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kIntro =
      "Pending changes are separate from completed installations. Preserved copies remain available when a change "
      "cannot be safely applied.";
  static constexpr auto kNone = "No pending or preserved changes.";
  static constexpr auto kUntitled = "Library change";
  static constexpr auto kRetained = "Preserved copy \u00b7 not queued";
  static constexpr auto kBlocked = "Stopped for review \u00b7 no automatic retry";
  static constexpr auto kQueued = "Queued for the next sync";
  static constexpr auto kUncertain =
      "The service response was uncertain. Confirm acceptance before making another change.";
  static constexpr auto kReviewCopy = "Review Personal Copy\u2026";
  static constexpr auto kCheckAccepted = "Check Accepted Version";
  static constexpr auto kKeepPreserved = "Keep Preserved & Stop Retrying";
  static constexpr auto kRecoveryText =
      "Local recovery validates preserved copies before changing anything. Permission-only changes may require "
      "manual review; repeating recovery cannot bypass that protection.";
  static constexpr auto kCheckRecovery = "Check Local Recovery";
  // The ends of an entry's buttons' work, told on the page's result line.
  static constexpr auto kCheckedAccepted = "Checked with the service. The list shows where the change stands now.";
  static constexpr auto kKeptPreserved = "The preserved copy is kept. Sync no longer retries this change.";

  PendingChangesView(PersonalSyncSession& account, AccountPageActions actions, QWidget* parent = nullptr);

 private:
  struct Entry;

  void showStatus();
  void showBusy();
  // The person pressed `control`, which starts the session's operation;
  // it ends on the page's result line (AccountOutcome).
  void began(QWidget* control, const char* success);
  Entry& makeEntry(const SyncPendingOperation& operation);
  void fill(Entry& entry, const SyncPendingOperation& operation, bool retained);

  PersonalSyncSession& account_;
  AccountPageActions actions_;
  QWidget* none_;
  QVBoxLayout* entries_;
  QPushButton* checkRecovery_;
  // The entries shown, by operation id.
  std::map<std::string, Entry*> byID_;
};

}  // namespace ruroz
