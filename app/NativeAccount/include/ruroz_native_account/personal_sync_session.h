#pragma once
// The app's one account and personal-sync session: what the views show of the
// signed-in account and its cloud sync, and every account and sync action as
// a call to the host. It lives on the GUI thread and takes no lock; its work
// runs in tasks there (main_tasks.h) that wait for the host on the client's
// threads. One operation runs at a time (`busy`); `epoch` marks the account
// context, so work that finds it changed after a wait drops what it read.
//
// Observable fields have a getter, a setter that emits the field's own signal
// and then `changed()` on every assignment (also of an equal value), and are
// assigned by the session's flows and, for a few, by views. Plain fields have
// a getter only.
#include <QObject>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ruroz_engine_client/engine_client.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/account_configuration.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/host_plugins.h"
#include "ruroz_native_account/path_monitor.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_state.h"
#include "ruroz_skill_core/sync/sync_transport.h"
#include "ruroz_skill_core/sync/sync_types.h"

class PersonalSyncSessionTest;

namespace ruroz {

class PersonalSyncSession : public QObject {
  Q_OBJECT

 public:
  using GroupAccessChanged = ruroz::GroupAccessChanged;
  using ReleaseUnavailable = ruroz::ReleaseUnavailable;
  template <class T>
  using Task = tasks::Task<T>;
  using BrowserOpener = std::function<bool(const QUrl&)>;
  // A piece of work run as the session's operation.
  using Action = std::function<Task<AppResult<void>>()>;

  // The personal-sync review awaiting the user's approval.
  struct Review {
    struct Enrollment {
      SyncEnrollmentReview review;
      std::optional<std::string> editing;  // the cloud skill being edited; none for a new enrolment
    };
    std::variant<Enrollment, SyncInstallReview, SyncRecoveryCopyReview> value;

    // "enroll:<local identity>", "install:<cloud skill>" or "copy:<operation>".
    std::string id() const;
    const SyncBundle& bundle() const;
    const SyncMetadata& metadata() const;
  };

  struct RecoveryCounts {
    std::int64_t changes = 0;
    std::int64_t skills = 0;
    bool operator==(const RecoveryCounts&) const = default;
  };
  struct RecoverySummary {
    std::int64_t changes = 0;
    std::int64_t publishing = 0;
    std::int64_t skills = 0;
    bool operator==(const RecoverySummary&) const = default;
  };

  // The waits of the session's own tasks; tests shorten them.
  struct Timing {
    std::chrono::milliseconds coalesce{150};       // before the first pass of a coalesced refresh
    std::chrono::milliseconds operationPoll{200};  // a refresh waiting for an operation looks again
    std::chrono::milliseconds retryBase{5000};     // the first start retry; doubled per failure
    std::chrono::milliseconds retryCap{120000};
  };

  // Texts of the class.
  static constexpr std::string_view cleanupWarningText =
      "A disconnected session\u2019s server cleanup could not be confirmed. Review connected devices in your browser.";
  static constexpr std::string_view publishingEnabled = "Publishing is on for this computer.";
  static constexpr std::string_view publishingNotEnabled = "Publishing wasn\u2019t turned on. Nothing else changed.";
  static constexpr std::string_view publishingUpgradeFailed =
      "Publishing couldn\u2019t be confirmed, so this computer was signed out. Sign in again to continue. Your skills "
      "on this computer are safe.";

  // Starts nothing and calls no host. With the account service off, `message`
  // holds the unavailable text.
  PersonalSyncSession(Library library, AccountConfiguration configuration, std::unique_ptr<EngineClient> host,
                      bool isFixture, BrowserOpener openInBrowser, QObject* parent = nullptr);
  ~PersonalSyncSession() override;

  // The session the app uses: the build's service, the host program beside
  // the app's executable, the system browser.
  static std::unique_ptr<PersonalSyncSession> production(const Library& library);

  // --- Observable fields -------------------------------------------------
  bool publicationGrant() const { return publicationGrant_; }
  void setPublicationGrant(bool value);
  bool hostedAvailable() const { return hostedAvailable_; }
  void setHostedAvailable(bool value);
  const std::optional<NativeAccountIdentity>& identity() const { return identity_; }
  void setIdentity(std::optional<NativeAccountIdentity> value);
  const std::optional<SyncEngineStatus>& status() const { return status_; }
  void setStatus(std::optional<SyncEngineStatus> value);
  bool busy() const { return busy_; }
  bool available() const { return available_; }
  void setAvailable(bool value);
  bool offline() const { return offline_; }
  void setOffline(bool value);
  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::optional<std::string> value);
  bool cleanupWarning() const { return cleanupWarning_; }
  void setCleanupWarning(bool value);
  // Setting none also forgets the host's token for the review.
  const std::optional<Review>& review() const { return review_; }
  void setReview(std::optional<Review> value);
  const std::optional<SyncDeviceRecoveryReview>& deviceRecovery() const { return deviceRecovery_; }
  void setDeviceRecovery(std::optional<SyncDeviceRecoveryReview> value);
  const std::vector<SyncRevision>& revisions() const { return revisions_; }
  void setRevisions(std::vector<SyncRevision> value);
  const std::vector<SyncConflict>& conflicts() const { return conflicts_; }
  void setConflicts(std::vector<SyncConflict> value);
  const std::optional<SyncBundle>& preview() const { return preview_; }
  void setPreview(std::optional<SyncBundle> value);
  const std::optional<SyncBundle>& comparison() const { return comparison_; }
  void setComparison(std::optional<SyncBundle> value);
  const std::optional<SyncRevision>& previewRevision() const { return previewRevision_; }
  void setPreviewRevision(std::optional<SyncRevision> value);
  const std::optional<SyncCloudSkill>& historySkill() const { return historySkill_; }
  void setHistorySkill(std::optional<SyncCloudSkill> value);
  bool groupsAvailable() const { return groupsAvailable_; }
  void setGroupsAvailable(bool value);
  const std::string& groupGeneration() const { return groupGeneration_; }
  void setGroupGeneration(std::string value);
  bool groupDetachWarning() const { return groupDetachWarning_; }
  void setGroupDetachWarning(bool value);

  // --- Plain fields (read access) ------------------------------------------
  const std::optional<AppFailure>& lastError() const { return lastError_; }
  bool schedulesInBackground() const { return schedulesInBackground_; }
  const std::optional<std::string>& revisionCursor() const { return revisionCursor_; }
  const std::optional<std::string>& conflictCursor() const { return conflictCursor_; }
  const Library& library() const { return library_; }
  const AccountConfiguration& configuration() const { return configuration_; }
  bool isFixture() const { return isFixture_; }
  const std::string& epoch() const { return epoch_; }
  const std::optional<tasks::TaskHandle>& operation() const { return operation_; }
  const std::optional<std::string>& operationOwner() const { return operationOwner_; }
  const std::optional<std::string>& signOutOwner() const { return signOutOwner_; }
  const std::optional<std::string>& connectionCheck() const { return connectionCheck_; }
  EngineClient* host() const { return host_.get(); }
  const std::optional<std::string>& hostReviewToken() const { return hostReviewToken_; }
  const std::optional<std::string>& hostRecoveryToken() const { return hostRecoveryToken_; }
  const std::optional<std::string>& hostAttempt() const { return hostAttempt_; }
  const std::optional<tasks::TaskHandle>& hostEvents() const { return hostEvents_; }
  const std::optional<tasks::TaskHandle>& hostRefresh() const { return hostRefresh_; }
  bool hostRefreshAgain() const { return hostRefreshAgain_; }
  bool hostRefreshGroups() const { return hostRefreshGroups_; }
  int hostRefreshCount() const { return hostRefreshCount_; }
  const std::optional<std::string>& hostAccountID() const { return hostAccountID_; }
  const std::optional<std::string>& externalSwitchEpoch() const { return externalSwitchEpoch_; }
  const std::optional<tasks::TaskHandle>& hostStartRetry() const { return hostStartRetry_; }
  int hostStartFailures() const { return hostStartFailures_; }
  const std::optional<RecoveryCounts>& hostRecoveryCounts() const { return hostRecoveryCounts_; }
  bool pathOffline() const { return pathOffline_; }

  // --- Computed values -----------------------------------------------------
  bool showsGroups() const { return groupsAvailable_; }
  static constexpr bool supportsLocalRemoval = false;
  static constexpr bool supportsReviewedEdits = true;
  static constexpr bool supportsGroupHistory = true;
  std::optional<RecoverySummary> deviceRecoverySummary() const;
  std::vector<SyncConflict> unresolvedConflicts() const;
  bool hasMoreHistory() const { return revisionCursor_.has_value() || conflictCursor_.has_value(); }
  std::optional<HostLibrary> hostLibrary() const;
  std::optional<HostPlugins> hostPlugins() const;

  // --- Operations, host calls, reporting -------------------------------------
  // Runs the action as the session's only operation, unless busy; then one
  // status refresh. Failures of an operation still owned end in `message`.
  void perform(Action action);
  // An operation of one host request whose reply is dropped.
  void hostCall(std::string method, JSONValue params);
  void report(const AppFailure& error);
  // The one line `report` puts into `message` for the error.
  static std::string reportText(const AppFailure& error);
  bool ownsOperation(const std::string& token, const std::string& epoch) const;
  void finishOperation(const std::string& token, const std::string& epoch);
  void updateBusy();

  // --- Host start, status refresh, events ------------------------------------
  // Connects, asks for availability, reads the first status and follows the
  // host's events; the handle ends with the attempt.
  tasks::TaskHandle start();
  Task<void> hostStart();
  // One status refresh; true when it found the account switched outside the app.
  Task<AppResult<bool>> refreshHostStatus();
  Task<AppResult<void>> refreshFromHost();
  void scheduleHostRefresh(bool groups);
  void startHostEvents();
  void scheduleHostStartRetry(const AppFailure& after);
  // The delay before retry number n (0-based).
  std::chrono::milliseconds retryDelay(int n) const;
  bool externallySwitched(const std::string& since) const;
  void startMonitoring();
  std::optional<SyncSkillState> syncState(const Skill& skill) const;
  static bool matches(const SyncSkillState& state, const Skill& skill);

  // --- Sync control (the rest comes with the reviewed changes) ---------------
  void sync(SyncTrigger trigger);
  void pause();
  void resume();
  void approveDeviceRecovery();
  void recoverJournals();
  AppResult<SyncAccount> attachedAccount() const;
  // Asks the host for the device-recovery review and shows it; runs inside
  // the caller's operation or refresh.
  Task<AppResult<void>> hostReviewDeviceRecovery();
  Task<AppResult<void>> hostApproveDeviceRecovery();

  // --- Cloud history -------------------------------------------------------
  void clearHistory();

  // --- Sign-in, publishing, sign-out ------------------------------------------
  void signIn(std::string deviceName, AccountGrant grant);
  void enablePublishing();
  void cancelSignIn();
  void signOut();
  std::optional<QUrl> validatedConsentURL(const std::optional<std::string>& address) const;

  // --- Groups, shares and hosted publishing ------------------------------------
  void invalidateGroupReview();
  void clearGroupPresentation();
  void clearHostedPresentation();
  Task<AppResult<void>> refreshHostGroups();
  Task<void> refreshHostGroupViews();

  // --- For tests -------------------------------------------------------------
  void setTiming(Timing timing) { timing_ = timing; }
  const Timing& timing() const { return timing_; }
  // Replaces the system's network monitor; takes effect at the first start.
  void setPathMonitorFactory(std::function<std::unique_ptr<PathMonitor>()> factory) {
    makePathMonitor_ = std::move(factory);
  }

 signals:
  // After every assignment of any observable field.
  void changed();
  void publicationGrantChanged();
  void hostedAvailableChanged();
  void identityChanged();
  void statusChanged();
  void busyChanged();
  void availableChanged();
  void offlineChanged();
  void messageChanged();
  void cleanupWarningChanged();
  void reviewChanged();
  void deviceRecoveryChanged();
  void revisionsChanged();
  void conflictsChanged();
  void previewChanged();
  void comparisonChanged();
  void previewRevisionChanged();
  void historySkillChanged();
  void groupsAvailableChanged();
  void groupGenerationChanged();
  void groupDetachWarningChanged();

 private:
  // Sets the tokens and the epoch that only the session's later flows set.
  friend class ::PersonalSyncSessionTest;
  void setBusy(bool value);
  Task<void> operationBody(std::string token, std::string epoch, Action action);
  Task<AppResult<void>> sendOne(std::string method, JSONValue params);
  // Applies one path report on the GUI thread.
  void pathChanged(bool satisfied);
  // The start's steps after its token is set: connect, availability, first
  // status, events; a failure is the start's failure.
  Task<AppResult<void>> connectAndRead(std::string startEpoch);
  // Reads the host's events until cancelled; each becomes a refresh request.
  Task<void> followHostEvents(bool schedulesInBackground);
  Task<void> coalescedRefresh();
  Task<void> startRetry(std::chrono::milliseconds wait);
  Task<void> pauseTask();
  Task<AppResult<void>> hostRecoverJournals();
  Task<void> cancelAtHost(std::string attempt);
  Task<void> signOutTask(std::string owner, std::string epoch);
  Task<AppResult<void>> hostSignIn(std::string deviceName, AccountGrant grant, std::string epoch);
  // The steps of a sign-in after the host began its attempt: the consent
  // page, then the host's outcome.
  Task<AppResult<void>> followSignIn(std::string attempt, std::optional<std::string> address, std::string epoch);
  Task<AppResult<void>> hostEnablePublishing();
  Task<AppResult<void>> followUpgrade(std::string attempt);
  // Tells the host to drop an attempt; the outcome is ignored.
  Task<void> dropAttempt(std::string attempt);

  // Observable.
  bool publicationGrant_ = false;
  bool hostedAvailable_ = false;
  std::optional<NativeAccountIdentity> identity_;
  std::optional<SyncEngineStatus> status_;
  bool busy_ = false;
  bool available_ = false;
  bool offline_ = false;
  std::optional<std::string> message_;
  bool cleanupWarning_ = false;
  std::optional<Review> review_;
  std::optional<SyncDeviceRecoveryReview> deviceRecovery_;
  std::vector<SyncRevision> revisions_;
  std::vector<SyncConflict> conflicts_;
  std::optional<SyncBundle> preview_;
  std::optional<SyncBundle> comparison_;
  std::optional<SyncRevision> previewRevision_;
  std::optional<SyncCloudSkill> historySkill_;
  bool groupsAvailable_ = false;
  std::string groupGeneration_;
  bool groupDetachWarning_ = false;

  // Plain.
  std::optional<AppFailure> lastError_;
  bool schedulesInBackground_ = true;
  std::optional<std::string> revisionCursor_;
  std::optional<std::string> conflictCursor_;
  Library library_;
  AccountConfiguration configuration_;
  bool isFixture_;
  std::string epoch_;
  std::optional<tasks::TaskHandle> operation_;
  std::optional<std::string> operationOwner_;
  std::optional<std::string> signOutOwner_;
  std::unique_ptr<PathMonitor> monitor_;
  std::optional<std::string> connectionCheck_;
  std::unique_ptr<EngineClient> host_;
  std::optional<std::string> hostReviewToken_;
  std::optional<std::string> hostRecoveryToken_;
  std::optional<std::string> hostAttempt_;
  std::optional<tasks::TaskHandle> hostEvents_;
  std::optional<tasks::TaskHandle> hostRefresh_;
  bool hostRefreshAgain_ = false;
  bool hostRefreshGroups_ = false;
  int hostRefreshCount_ = 0;
  std::optional<std::string> hostAccountID_;
  std::optional<std::string> externalSwitchEpoch_;
  std::optional<tasks::TaskHandle> hostStartRetry_;
  int hostStartFailures_ = 0;
  std::optional<RecoveryCounts> hostRecoveryCounts_;
  bool pathOffline_ = false;
  BrowserOpener openInBrowser_;

  Timing timing_;
  std::function<std::unique_ptr<PathMonitor>()> makePathMonitor_;
  // Last: destroyed first, abandoning every task still waiting before the
  // fields and the host client they use go away.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
