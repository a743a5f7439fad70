#pragma once
// The box under the account header while signed in: what private sync is
// doing on this computer, when it last completed, and Pause, Resume and Sync
// Now.
#include <QGroupBox>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  // After it, for each restored version the sync sent that now replaces
  // this computer's copy (%1: the skill's name).
  static constexpr auto kRestoredHere = "The restored version of %1 replaced this computer\u2019s copy. ";
  static constexpr auto kPausedNow = "Sync paused. Nothing is sent or installed until you resume.";
  static constexpr auto kResumed = "Sync resumed.";
  // The service's state, which changes by no action of the person's: told
  // once as it changes, on a line of the box shown from the first change.
  static constexpr auto kServiceOffline =
      "Zevaved can\u2019t reach the service right now. Your changes are kept and will sync later.";
  static constexpr auto kServiceBusy = "The service is busy. Sync tries again at %1.";
  static constexpr auto kServiceBusyShortly = "The service is busy. Sync tries again shortly.";
  static constexpr auto kServiceBack = "The service answers again. Sync continues.";

  // How the service stands for the signed-in account: out of reach, busy
  // (it asked to be called later), or answering; none while nothing says
  // (signed out, no status read yet).
  enum class Service { answering, offline, busy };
  static std::optional<Service> service(const PersonalSyncSession& account);
  // The line for a state (answering: the service back).
  static QString serviceText(Service service, const PersonalSyncSession& account,
                             const QLocale& locale = QLocale());

  explicit SyncStatusBox(PersonalSyncSession& account, QWidget* parent = nullptr);

  // The cloud skills with a restored version queued to be sent, each with
  // the revision installed here meanwhile.
  using QueuedRestores = std::vector<std::pair<std::string, std::optional<std::string>>>;
  static QueuedRestores queuedRestores(const PersonalSyncSession& account);
  // What a sync did with `before`: each restore sent whose version now is
  // this computer's copy, in place of the one installed before, as
  // kRestoredHere sentences.
  static QString restoredHere(const PersonalSyncSession& account, const QueuedRestores& before);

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
  // Shows the service's state; a change from the one shown is told, unless
  // it comes as the answer to an action of the person's on the page, which
  // tells it.
  void showService();
  // A change seen while one of the session's own operations ran, told
  // once it ended unless it ended with a message.
  void tellOnceIdle();
  // The person pressed `control` to start the session's operation.
  void began(QWidget* control, std::function<QString()> success);

  PersonalSyncSession& account_;
  SymbolView* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* completed_ = nullptr;
  QLabel* caption_ = nullptr;
  QLabel* serviceLine_ = nullptr;
  std::optional<Service> shownService_;
  bool tellWhenIdle_ = false;
  QProgressBar* progress_ = nullptr;
  QPushButton* resume_ = nullptr;
  QPushButton* pause_ = nullptr;
  QPushButton* syncNow_ = nullptr;
};

}  // namespace ruroz
