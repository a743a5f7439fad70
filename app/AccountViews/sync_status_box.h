#pragma once
// The box under the account header while signed in: what private sync is
// doing on this computer, when it last completed, and Pause, Resume and Sync
// Now.
#include <QGroupBox>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <functional>

#include "ruroz_native_account/personal_sync_session.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace ruroz {

class SymbolView;

class SyncStatusBox : public QGroupBox {
  Q_OBJECT

 public:
  static constexpr auto kOffline = "Offline";
  static constexpr auto kWorking = "Working\u2026";
  static constexpr auto kReady = "Ready to sync";
  static constexpr auto kPaused = "Sync paused";
  static constexpr auto kLastCompleted = "Last completed ";
  static constexpr auto kNeverCompleted = "No completed sync yet";
  static constexpr auto kCaption =
      "Sync runs while Zevaved is open. Installed files do not mean a running agent has reloaded them.";
  static constexpr auto kResume = "Resume";
  static constexpr auto kPause = "Pause";
  static constexpr auto kSyncNow = "Sync Now";
  // The ends of its buttons' work, told on the page's result line; Sync
  // Now's is followed by the time it completed.
  static constexpr auto kSynced = "Sync complete. ";
  static constexpr auto kPausedNow = "Sync paused. Nothing is sent or installed until you resume.";
  static constexpr auto kResumed = "Sync resumed.";

  explicit SyncStatusBox(PersonalSyncSession& account, QWidget* parent = nullptr);

  // The status title by the first rule that holds.
  static QString title(const PersonalSyncSession& account);
  // "Last completed " and the moment in the locale's abbreviated date and
  // short time, local time; or "No completed sync yet".
  static QString completed(const PersonalSyncSession& account, const QLocale& locale = QLocale());
  // A moment as the account pages show one: the locale's date with a short
  // month name, then its short time, in local time.
  static QString localMoment(const QDateTime& moment, const QLocale& locale = QLocale());

 private:
  void showStatus();
  // The person pressed `control` to start the session's operation.
  void began(QWidget* control, std::function<QString()> success);

  PersonalSyncSession& account_;
  SymbolView* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* completed_ = nullptr;
  QLabel* caption_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* resume_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* syncNow_ = nullptr;
};

}  // namespace ruroz
