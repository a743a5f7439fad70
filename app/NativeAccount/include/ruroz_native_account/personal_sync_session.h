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
#include <QLocale>
#include <QObject>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "ruroz_engine_client/engine_client.h"
#include "ruroz_engine_client/host_records.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/account_configuration.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/group_session_types.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/host_plugins.h"
#include "ruroz_native_account/path_monitor.h"
#include "ruroz_skill_core/group_sync/group_local_collection.h"
#include "ruroz_skill_core/hosted/hosted_address.h"
#include "ruroz_skill_core/hosted/hosted_drafts.h"
#include "ruroz_skill_core/hosted/hosted_installation.h"
#include "ruroz_skill_core/hosted/hosted_operations.h"
#include "ruroz_skill_core/hosted/hosted_skill_link.h"
#include "ruroz_skill_core/hosted/hosted_types.h"
#include "ruroz_skill_core/hosted/hosted_visibility.h"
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

  // --- Groups, shares and hosted publishing: fields ----------------------------
  // Assigned only by the group, sharing and hosted flows (and the clearing
  // of the two reviews when an operation starts).
  const std::optional<HostedDraft>& hostedDraft() const { return hostedDraft_; }
  void setHostedDraft(std::optional<HostedDraft> value);
  const std::optional<HostedPublicationReview>& hostedReview() const { return hostedReview_; }
  void setHostedReview(std::optional<HostedPublicationReview> value);
  const std::optional<HostedSourceReview>& hostedSource() const { return hostedSource_; }
  void setHostedSource(std::optional<HostedSourceReview> value);
  const std::vector<HostedOperation>& hostedOperations() const { return hostedOperations_; }
  void setHostedOperations(std::vector<HostedOperation> value);
  const std::optional<HostedRelease>& hostedCurrent() const { return hostedCurrent_; }
  void setHostedCurrent(std::optional<HostedRelease> value);
  const std::vector<HostedPublicationSummary>& publications() const { return publications_; }
  void setPublications(std::vector<HostedPublicationSummary> value);
  const std::optional<HostedAddress>& hostedAddress() const { return hostedAddress_; }
  void setHostedAddress(std::optional<HostedAddress> value);
  // Owner of each group skill, by the release entry's skill id.
  const std::map<std::string, GroupEntryOwner>& groupAttributions() const { return groupAttributions_; }
  void setGroupAttributions(std::map<std::string, GroupEntryOwner> value);
  bool publicationsLoaded() const { return publicationsLoaded_; }
  void setPublicationsLoaded(bool value);
  const std::vector<NativeShareTarget>& shareTargets() const { return shareTargets_; }
  void setShareTargets(std::vector<NativeShareTarget> value);
  const std::vector<GroupShare>& myShares() const { return myShares_; }
  void setMyShares(std::vector<GroupShare> value);
  bool sharesLoaded() const { return sharesLoaded_; }
  void setSharesLoaded(bool value);
  const std::optional<NativeShareReview>& shareReview() const { return shareReview_; }
  void setShareReview(std::optional<NativeShareReview> value);
  bool groupsResumeRequired() const { return groupsResumeRequired_; }
  void setGroupsResumeRequired(bool value);
  const std::optional<GroupSyncStatus>& groupStatus() const { return groupStatus_; }
  void setGroupStatus(std::optional<GroupSyncStatus> value);
  const std::optional<NativeCollectionReview>& groupReview() const { return groupReview_; }
  void setGroupReview(std::optional<NativeCollectionReview> value);
  const std::vector<NativeGroup>& groups() const { return groups_; }
  void setGroups(std::vector<NativeGroup> value);
  // Why the last load of the groups failed, as the user is told; none once
  // a load succeeded or the group state was cleared. The groups shown
  // before stay, so the places that list groups say this instead of
  // showing nothing without a word.
  const std::optional<std::string>& groupsLoadFailure() const { return groupsLoadFailure_; }
  void setGroupsLoadFailure(std::optional<std::string> value);
  const std::vector<NativeMembership>& memberships() const { return memberships_; }
  void setMemberships(std::vector<NativeMembership> value);
  const std::vector<GroupCollection>& groupCollections() const { return groupCollections_; }
  void setGroupCollections(std::vector<GroupCollection> value);
  const std::vector<GroupRelease>& groupReleases() const { return groupReleases_; }
  void setGroupReleases(std::vector<GroupRelease> value);
  const std::vector<GroupSubscription>& groupSubscriptions() const { return groupSubscriptions_; }
  void setGroupSubscriptions(std::vector<GroupSubscription> value);
  const std::optional<std::string>& selectedGroupID() const { return selectedGroupID_; }
  void setSelectedGroupID(std::optional<std::string> value);
  const std::optional<GroupCollectionKey>& selectedCollection() const { return selectedCollection_; }
  void setSelectedCollection(std::optional<GroupCollectionKey> value);

  // Plain.
  const std::map<std::string, std::string>& pendingWithdrawals() const { return pendingWithdrawals_; }
  const std::optional<std::string>& hostSourceToken() const { return hostSourceToken_; }
  const std::optional<std::string>& hostPublishToken() const { return hostPublishToken_; }
  const std::optional<std::vector<NativeMembership>>& hostSnapshotMemberships() const {
    return hostSnapshotMemberships_;
  }

  // A group, share or hosted review waits for the user: sync holds back.
  bool reviewOpen() const { return groupReview_ || hostedReview_ || shareReview_; }
  // The collections list or the group status's local collections name it.
  bool knowsCollection(const GroupCollectionKey& key) const;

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
  // Why the latest start had no answer of the service itself (the host
  // answered, the service did not, or its last request could not reach it);
  // none once the service answered.
  const std::optional<std::string>& serviceUnreached() const { return serviceUnreached_; }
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
  // A start asked for by the person ("Check Connection"): the service's
  // availability is asked afresh, never answered from the host's cache, so
  // that what the check tells is the service's answer of now.
  tasks::TaskHandle checkConnection();
  Task<void> hostStart(bool askService = false);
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
  // A folder as `syncState` and `matches` compare it: the path with every
  // symbolic link resolved; none when it cannot be resolved (it does not
  // exist, or a link loops), so that it matches nothing.
  static std::optional<std::string> resolvedPath(const std::filesystem::path& path);

  // --- Sync control (the rest comes with the reviewed changes) ---------------
  void sync(SyncTrigger trigger);
  void pause();
  void resume();
  void approveDeviceRecovery();
  void recoverJournals();
  // What recoverJournals() says once the host's recovery has run.
  static constexpr std::string_view journalsRecoveredText =
      "Verified local recovery steps completed. Review preserved changes before resuming sync.";
  AppResult<SyncAccount> attachedAccount() const;
  // Asks the host for the device-recovery review and shows it; runs inside
  // the caller's operation or refresh.
  Task<AppResult<void>> hostReviewDeviceRecovery();
  // The review just read keeps nothing of the earlier sign-in.
  bool nothingPreserved() const;
  // Applies such a review without asking: there is nothing to keep or lose.
  Task<AppResult<void>> hostAdoptEmptyRecovery();
  void forgetEmptyRecovery();
  Task<AppResult<void>> hostApproveDeviceRecovery();
  // The apply of a device-recovery review, counted while the host works on
  // it (see `recoveryAppliesAtHost_`).
  Task<EngineResult<JSONValue>> hostApplyRecovery(std::string token);
  // The status says the service answered "later" (503 or 429 with
  // Retry-After) on the last pass.
  bool serviceAskedLater() const;
  // The line that tells a service that asked to be called later: `at` with
  // the moment `next` (the locale's short time, local time) for its "%1",
  // or `shortly` when no moment is known.
  static std::string serviceBusyLine(std::string_view at, std::string_view shortly, std::optional<Date> next,
                                     const QLocale& locale);
  // A failure that is the service's "later" to a request of this computer's
  // (503 or 429 with Retry-After, which did nothing), as its busy line with
  // the moment it named; none for every other failure.
  static std::optional<std::string> serviceBusyAnswer(const AppFailure& failure);
  static constexpr std::string_view serviceBusyAnswerText =
      "The service is busy, so nothing was changed. Try again at %1.";
  static constexpr std::string_view serviceBusyAnswerShortlyText =
      "The service is busy, so nothing was changed. Try again shortly.";
  // Takes away a message that said only that the service could not be
  // reached (or was busy) once the status just read shows it answering
  // again after it was out of reach (or busy) before that read; a message
  // of any other cause stays.
  void forgetServiceOutOfReach(bool wasOffline, bool wasAskedLater);

  // --- Reviewed changes -------------------------------------------------------
  // Each review request runs as the session's operation: the host's review,
  // its files read back through "review.read", then `review`. No message.
  void reviewEnrollment(const Skill& skill, const SyncMetadata& metadata, std::optional<std::string> editing);
  void reviewInstallation(const SyncCloudSkill& skill, const std::filesystem::path& destination);
  // Only an operation that carries metadata.
  void reviewRecoveryCopy(const SyncPendingOperation& operation, const std::filesystem::path& destination);
  // Sends the review's token once ("operation.apply"); ignored while busy.
  void approveReview();
  // One request each, as the session's operation; the reply is dropped.
  void stop(const std::string& skillID);
  void removeLocal(const std::string& skillID, const Skill& selected);
  void deleteCloud(const std::string& skillID);
  void approveBinding(const std::string& skillID, const Skill& selected);
  void retain(const SyncPendingOperation& operation);
  void reconcile(const SyncPendingOperation& operation);
  Task<AppResult<void>> hostReviewEnrollment(Skill skill, SyncMetadata metadata, std::optional<std::string> editing);
  Task<AppResult<void>> hostReviewInstallation(SyncCloudSkill skill, std::filesystem::path destination);
  Task<AppResult<void>> hostReviewRecoveryCopy(SyncPendingOperation operation, std::filesystem::path destination,
                                               SyncMetadata metadata);
  // Registers the destination's parent as a library root (created when
  // missing) and returns it.
  Task<AppResult<std::filesystem::path>> approveRoot(std::filesystem::path destination);
  // A host review's files read back into a bundle.
  Task<AppResult<SyncBundle>> reviewedBundle(HostReview review);
  // The request parameters of metadata: the names, and only the provenance
  // keys that are present.
  static JSONValue metadataParams(const SyncMetadata& metadata);
  // The host's metadata when it reads; else the fallback's names with only
  // its source address and licence.
  static SyncMetadata storedMetadata(const JSONValue& value, const SyncMetadata& fallback);
  // The local copy an installation would replace, read from the destination
  // and checked against the host's listing; none when the host names none.
  static std::expected<std::optional<SyncBundle>, AppFailure> replacedBundle(const JSONValue& value,
                                                                           const std::filesystem::path& destination);

  // --- Cloud history -------------------------------------------------------
  static constexpr std::string_view restoreQueuedText =
      "Restoration is queued as a new version. Local installation is shown separately.";
  void clearHistory();
  void openHistory(const SyncCloudSkill& skill);
  void loadMoreHistory();
  // Shows a revision's files beside the current revision's; only a revision
  // of the open history's skill.
  void previewRevision(const SyncRevision& revision);
  void restorePreview();
  void chooseCandidate(const SyncConflict& conflict);
  void keepCurrent(const SyncConflict& conflict);
  Task<AppResult<void>> hostLoadMoreHistory(SyncCloudSkill skill);
  Task<AppResult<void>> hostPreviewRevision(SyncRevision revision);
  Task<AppResult<void>> hostRestorePreview(std::string skillID, std::string revisionID);
  Task<AppResult<SyncBundle>> revisionBundle(std::string skillID, std::string revisionID);

  // --- Group actions ---------------------------------------------------------------
  // What the group views call. Each returns at once: a guard that fails
  // changes nothing; host work runs as a group action (hostGroupPerform) and
  // publishes only after its last check.
  static constexpr std::string_view groupApprovalText =
      "Local action recorded. Service requests may still be pending; local installation and server acknowledgement "
      "are shown separately.";
  static constexpr std::string_view groupWebHandoffText =
      "Finish on the website with your browser sign-in, then choose Refresh Communities. Website membership changes "
      "never subscribe or install on this computer.";

  void loadGroups();
  void selectGroup(const std::string& id);
  // Only a known collection; its releases load with loadCollectionReleases.
  void selectCollection(const GroupCollectionKey& key);
  // These act only on the selected collection.
  void loadCollectionReleases(const GroupCollectionKey& key);
  void reviewGroupRelease(const GroupCollectionKey& key, bool subscription);
  // agents: none leaves the choice to the host.
  void reviewGroupInstallation(const GroupCollectionKey& key, const std::filesystem::path& destination,
                               std::optional<std::vector<std::string>> agents);
  void reviewGroupPersonalCopy(const GroupCollectionKey& key, const std::string& skillID, const std::string& name);
  // Two different releases, both listed in groupReleases.
  void compareGroupReleases(const GroupCollectionKey& key, const std::string& first, const std::string& second);
  // A stop is local; an unsubscription needs the service.
  void reviewGroupStop(const GroupCollectionKey& key, bool unsubscribe);
  // Runs the host's journal recoveries when the journal is among the status's.
  void reviewGroupRecovery(const std::string& journalID);
  void cancelGroupReview(const std::string& id);
  // Only the review on screen, of this generation, account and device, and
  // of the selected collection.
  void approveGroupReview(const std::string& id);
  // The website page of a hand-off, only while signed in with groups
  // available and only for a group or collection the session knows.
  std::optional<QUrl> groupWebURL(const GroupWebHandoff& handoff) const;
  void noteGroupWebHandoff();

  // The host work of the group actions: the host, the action's epoch and
  // group generation, the account it runs for.
  Task<AppResult<void>> hostLoadGroups(EngineClient& host, std::string epoch, std::string generation,
                                       SyncAccount account);
  // hostLoadGroups, its outcome kept in groupsLoadFailure.
  Task<AppResult<void>> loadGroupsNoting(EngineClient& host, std::string epoch, std::string generation,
                                         SyncAccount account);
  Task<AppResult<void>> hostSelectGroup(EngineClient& host, std::string epoch, std::string generation,
                                        SyncAccount account, std::string groupID);
  Task<AppResult<void>> hostLoadCollectionReleases(EngineClient& host, std::string epoch, std::string generation,
                                                   SyncAccount account, GroupCollectionKey key);
  Task<AppResult<void>> hostReviewGroupRelease(EngineClient& host, std::string epoch, std::string generation,
                                               SyncAccount account, GroupCollectionKey key, bool subscription);
  Task<AppResult<void>> hostReviewGroupInstallation(EngineClient& host, std::string epoch, std::string generation,
                                                    SyncAccount account, GroupCollectionKey key,
                                                    std::filesystem::path destination,
                                                    std::optional<std::vector<std::string>> agents);
  Task<AppResult<void>> hostCompareGroupReleases(EngineClient& host, std::string epoch, std::string generation,
                                                 SyncAccount account, GroupCollectionKey key, std::string first,
                                                 std::string second);
  Task<AppResult<void>> hostReviewGroupPersonalCopy(EngineClient& host, std::string epoch, std::string generation,
                                                    SyncAccount account, GroupCollectionKey key, std::string skillID,
                                                    std::string name);
  Task<AppResult<void>> hostApproveGroupReview(EngineClient& host, std::string epoch, std::string generation,
                                               SyncAccount account, NativeCollectionReview review);

  // --- Sign-in, publishing, sign-out ------------------------------------------
  void signIn(std::string deviceName, AccountGrant grant);
  void enablePublishing();
  void cancelSignIn();
  void signOut();
  std::optional<QUrl> validatedConsentURL(const std::optional<std::string>& address) const;

  // --- Groups, shares and hosted publishing ------------------------------------
  // A group action's host work: the host, the action's epoch and group
  // generation, the account it runs for.
  using GroupWork = std::function<Task<AppResult<void>>(EngineClient& host, std::string epoch,
                                                         std::string generation, SyncAccount account)>;
  static constexpr std::string_view groupAccessNotice =
      "Your access to a group changed. Refresh your groups to see what you can use now; files on this computer "
      "stay.";

  // A fresh generation; no group review.
  void invalidateGroupReview();
  void clearGroupPresentation();
  void clearSharingPresentation();
  void clearHostedPresentation();
  // Passes while the task runs on, in the same epoch and generation, for
  // the same signed-in account and device; else TaskCancelled.
  Task<AppResult<void>> checkGroup(std::string epoch, std::string generation, SyncAccount account);
  Task<AppResult<void>> refreshHostGroups();
  // Runs the work as the session's operation when the session can take a
  // group action (a remote one also needs groups and unpaused sync); the
  // currency check before and after it; lost group access clears the group
  // state and becomes GroupAccessChanged.
  void hostGroupPerform(bool remote, GroupWork work);
  // Drops from the views everything of the groups whose membership is gone
  // or changed, and says so.
  void reconcileHostMemberships(const std::vector<NativeMembership>& previous,
                                const std::vector<NativeMembership>& current);
  // Silent, best effort; never while an operation runs.
  Task<void> refreshHostGroupViews();
  // Who brought each placed group skill into its group; the first
  // collection to name a skill wins; never fails.
  Task<std::map<std::string, GroupEntryOwner>> hostAttributions(EngineClient& host);

  // Host values read and checked.
  static const std::set<std::string, std::less<>>& groupAccessCodes();
  static RecordResult<GroupLocalCollection> collection(const JSONValue& value);
  // A host entry in the nested form of an owned (with witness) or detached entry.
  static JSONValue owned(const JSONValue& entry, bool witness);
  static std::optional<std::string> blockedText(const std::optional<std::string>& code);
  static RecordResult<SyncJSON> syncJSON(const JSONValue& value);
  static SyncRemoteError remote(const std::string& code, const std::string& message, const JSONValue& data);
  // Reads every reviewed skill's files through the host (on the client's
  // threads) and checks the reply against the release and the key.
  static Task<AppResult<GroupReleaseReview>> hostReleaseReview(JSONValue reply, GroupCollectionKey key,
                                                               SyncAccount account, EngineClient& host);
  // The bundle hash of a folder, read without following links; the same
  // hash the host gives the same files.
  static std::expected<std::string, SyncFailure> folderHash(const std::filesystem::path& folder);
  // Every placed folder still hashes to what was placed: else localConflict.
  static std::expected<void, SyncFailure> verifyPlaced(const std::vector<GroupOwnedEntry>& entries);

  // --- Sharing skills with groups ----------------------------------------------
  // Every host step runs as a remote group action (hostGroupPerform).
  struct Withdrawal {
    std::string key;        // shareId "@" version
    std::string operation;  // the operation id to send
    std::map<std::string, std::string> pending;
    bool operator==(const Withdrawal&) const = default;
  };
  static constexpr std::string_view shareChangedText =
      "This changed since it was shown. The latest status is below; choose Remove again if you still want to.";

  // The shares of `myShares` that came from this cloud skill, in that order.
  std::vector<GroupShare> shares(std::string_view skillID) const;
  void refreshSharing();
  // Only an active skill, only for a group among `shareTargets`.
  void reviewShare(const SyncCloudSkill& skill, const std::string& groupID);
  void cancelShareReview(const std::string& id);
  // A public group needs the user's consent; a retry sends the same request.
  void approveShare(const std::string& id, bool publicConsent);
  void withdrawShare(const std::string& shareID);
  static Withdrawal withdrawalKey(const std::map<std::string, std::string>& pending, const GroupShare& share);
  // The text of a share or withdrawal the service refused, for group `group`.
  static std::string shareFailure(const SyncRemoteError& error, const std::string& group);
  Task<AppResult<void>> hostRefreshSharing(EngineClient& host, std::string epoch, std::string generation,
                                           SyncAccount account);
  Task<AppResult<void>> hostReviewShare(EngineClient& host, std::string epoch, std::string generation,
                                        SyncAccount account, SyncCloudSkill skill, std::string groupID);
  Task<AppResult<void>> hostApproveShare(EngineClient& host, std::string epoch, std::string generation,
                                         SyncAccount account, GroupShareRequest request, std::string name);
  Task<AppResult<void>> hostWithdrawShare(EngineClient& host, std::string epoch, std::string generation,
                                          SyncAccount account, GroupShare share, std::string operation,
                                          std::string pending, std::string name);

  // --- Hosted publishing: the gate, the operations list, refusals ---------------
  // A hosted action's host work: the host and the action's epoch.
  using HostedWork = std::function<Task<AppResult<void>>(EngineClient& host, std::string epoch)>;
  // A change refused while an earlier publishing operation waits to be sent
  // again or settled: the host's "recovery required" names no interrupted
  // library change there.
  static constexpr std::string_view publishingStepWaitsText =
      "An earlier publishing step isn\u2019t settled yet, so nothing was changed. Use Try Again or Check Status "
      "on it below first.";
  static constexpr std::string_view publishingUnavailableText =
      "Publishing isn\u2019t available right now. Check your connection and that publishing is allowed for this "
      "computer, then try again.";
  // "Make your setup public at <the build's web host> to publish skills on it. Nothing was published."
  static std::string publicSetupRequired();

  // Runs the work as the session's operation when publishing is usable, else
  // says why not; afterwards the currency check and (with the grant) a reload
  // of the hosted operations.
  void hostHostedPerform(bool needsGrant, HostedWork work);
  // The gate's operation: the work, then the check and the reload of the list.
  Task<AppResult<void>> hostedAction(EngineClient& host, std::string epoch, bool needsGrant, HostedWork work);
  // Passes while the task runs on in the same epoch, signed in, and (when
  // asked) with the publishing grant; else TaskCancelled.
  Task<AppResult<void>> checkHostHosted(std::string epoch, bool needsGrant);
  Task<AppResult<void>> reloadHostOperations(EngineClient& host, std::string epoch);
  static std::optional<HostedOperationResolution> resolution(const std::optional<std::string>& text);
  static bool refusedByService(const AppFailure& error);
  // The publication whose change of this kind the service refused, if it
  // can be told; reloads the operations first.
  Task<AppResult<std::optional<std::string>>> refusedPublication(AppFailure error, HostedOperation::Kind kind,
                                                                 std::vector<std::string> before,
                                                                 EngineClient& host, std::string epoch);

  // --- Hosted publishing: sources and drafts -----------------------------------
  static constexpr std::string_view changeNotConfirmedText =
      "This change wasn\u2019t confirmed. Refresh the status before trying again.";
  static constexpr std::string_view changeAcceptedText =
      "The service did accept this change after all. Current status was refreshed.";
  static constexpr std::string_view addressUnconfirmedText =
      "The draft was saved, but its new web address couldn\u2019t be confirmed. Refresh and check it before "
      "publishing.";
  // The host's reply to a request that carried a source token.
  using SourceTokenBody = std::function<Task<AppResult<JSONValue>>(std::string token)>;

  void preparePublication(const SyncCloudSkill& skill);
  void savePublicationDraft(const HostedDraftInput& input, const std::string& publicationID);
  Task<AppResult<void>> hostPreparePublication(EngineClient& host, std::string epoch, SyncCloudSkill skill);
  // Needs a verified source and its token, else does nothing.
  void hostSavePublicationDraft(HostedDraftInput input, std::string publicationID);
  // Verifies a revision's files against the service's bundle hash and the
  // skill's history; keeps the host's source token.
  Task<AppResult<HostedSourceReview>> hostSource(std::string skillID, std::string revisionID, EngineClient& host,
                                                 std::string epoch);
  Task<AppResult<HostedDraft>> hostReadDraft(std::string publicationID, EngineClient& host);
  // Runs the body with the source token, renewing the token once when the
  // host calls it stale.
  Task<AppResult<JSONValue>> withSourceToken(EngineClient& host, std::string epoch, SourceTokenBody body);

  // --- Hosted publishing: the list, visibility, the address --------------------
  void refreshPublications();
  HostedVisibility visibility(std::string_view skillID) const;
  Task<AppResult<void>> reloadHostPublications(EngineClient& host, std::string epoch);
  // The address, then the list.
  Task<AppResult<void>> reloadHostAddress(std::string publicationID, EngineClient& host, std::string epoch);

  // --- Hosted publishing: review, publish, withdraw, make private ---------------
  static constexpr std::string_view publishNeedsReviewText =
      "Preview it again before publishing. Nothing was published.";
  static constexpr std::string_view publishedText =
      "Published this exact release. Existing downloaded copies cannot be recalled.";
  static constexpr std::string_view privateAgainText =
      "This skill is private again. Its public page is gone; copies people already downloaded stay with them.";
  static constexpr std::string_view previewRefusedText =
      "The preview wasn\u2019t accepted. Save the draft again, then preview it.";

  void reviewPublication(bool rights, bool unknownFields);
  void publishPublication();
  void withdrawPublication();
  void makePrivate(const std::string& skillID);
  void hostReviewPublication(bool rights, bool unknownFields);
  void hostPublishPublication();
  void hostWithdrawPublication();
  void hostMakePrivate(std::string skillID);

  // --- Hosted publishing: retrying and resolving operations --------------------
  void refreshPublicationOperations();
  void retryPublicationOperation(const std::string& id);
  void resolvePublicationOperation(const std::string& id);
  void hostResolveOperation(std::string id, bool retry);
  // The host work of a retry or resolve: the answer's message, the list and
  // the draft of the operation's publication re-read.
  Task<AppResult<void>> hostedResolution(EngineClient& host, std::string epoch, std::string id, bool retry);
  // The message after a retry or resolve of that outcome.
  static std::string resolutionMessage(const std::optional<HostedOperationResolution>& resolution);

  // --- Public hosted skills ----------------------------------------------------
  // Tasks of their own, outside the session's operation; they publish
  // nothing. Without a host client: EngineError bundledHostMissing.
  struct PublicPage {
    std::vector<HostedRelease> items;
    std::optional<std::string> next;
    std::optional<std::chrono::system_clock::time_point> retryNotBefore;
  };
  Task<AppResult<PublicPage>> discoverPublic(std::optional<std::string> cursor);
  // Starts an inspection (no id) or continues it.
  Task<AppResult<HostInspectionStep>> inspectPublic(HostedSkillLink link, std::optional<std::string> inspectionID);
  // Installs the inspected release as `name` under home/.agents/skills;
  // returns the folder it was placed in.
  Task<AppResult<std::filesystem::path>> importPublic(std::string inspectionID, SyncBundle inspected,
                                                      std::string name);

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
  void hostedDraftChanged();
  void hostedReviewChanged();
  void hostedSourceChanged();
  void hostedOperationsChanged();
  void hostedCurrentChanged();
  void publicationsChanged();
  void hostedAddressChanged();
  void groupAttributionsChanged();
  void publicationsLoadedChanged();
  void shareTargetsChanged();
  void mySharesChanged();
  void sharesLoadedChanged();
  void shareReviewChanged();
  void groupsResumeRequiredChanged();
  void groupStatusChanged();
  void groupReviewChanged();
  void groupsChanged();
  void groupsLoadFailureChanged();
  void membershipsChanged();
  void groupCollectionsChanged();
  void groupReleasesChanged();
  void groupSubscriptionsChanged();
  void selectedGroupIDChanged();
  void selectedCollectionChanged();

 private:
  // Sets the tokens and the epoch that only the session's later flows set.
  friend class ::PersonalSyncSessionTest;
  void setBusy(bool value);
  Task<void> operationBody(std::string token, std::string epoch, Action action);
  Task<AppResult<void>> sendOne(std::string method, JSONValue params);
  // One sync pass of the host's; a service that asked to be called later
  // refused nothing: the host tries again at the time it set, which the
  // status read after the pass holds.
  Task<AppResult<void>> hostSyncOnce();
  // Group actions: one item of a paged directory read, read and kept by the
  // caller; all pages of the read; a stop or unsubscription review.
  using DirectoryItem = std::function<AppResult<void>(const JSONValue& item)>;
  Task<AppResult<void>> hostDirectoryPages(EngineClient& host, std::string epoch, std::string generation,
                                           SyncAccount account, JSONValue params, DirectoryItem read);
  Task<AppResult<void>> groupStopReview(std::string epoch, std::string generation, SyncAccount account,
                                        GroupCollectionKey key, bool unsubscribe);
  // Applies one path report on the GUI thread.
  void pathChanged(bool satisfied);
  // The start's steps after its token is set: connect, availability, first
  // status, events; a failure is the start's failure.
  Task<AppResult<void>> connectAndRead(std::string startEpoch, bool askService);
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
  Task<AppResult<void>> groupAction(std::string epoch, SyncAccount account, GroupWork work);
  // Hosted drafts and publishing: the host work of each action. A refused
  // change is settled through the host into a message.
  struct HostedSettlement {
    std::optional<HostedOperationResolution> resolution;
    std::vector<std::string> rejectedFields;
  };
  // Without a current draft, `freshID` (when given) names the new one.
  Task<AppResult<void>> hostSaveDraft(EngineClient& host, std::string epoch, HostedDraftInput input,
                                      std::optional<HostedDraft> current,
                                      std::optional<std::string> freshID = std::nullopt);
  Task<AppResult<void>> settleRefusedDraft(AppFailure error, std::vector<std::string> before, EngineClient& host,
                                           std::string epoch);
  Task<AppResult<HostedSettlement>> hostSettle(std::string publicationID, HostedOperation::Kind kind,
                                               std::vector<std::string> existing, EngineClient& host,
                                               std::string epoch);
  Task<AppResult<void>> hostReview(EngineClient& host, std::string epoch, HostedDraft draft, HostedSourceReview source,
                                   bool rights, bool unknownFields);
  Task<AppResult<void>> hostPublish(EngineClient& host, std::string epoch, HostedPublicationReview review,
                                    std::string token);
  Task<AppResult<void>> hostWithdraw(EngineClient& host, std::string epoch, HostedDraft draft);
  Task<AppResult<void>> hostMakeSkillPrivate(EngineClient& host, std::string epoch, std::string skillID);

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
  std::optional<HostedDraft> hostedDraft_;
  std::optional<HostedPublicationReview> hostedReview_;
  std::optional<HostedSourceReview> hostedSource_;
  std::vector<HostedOperation> hostedOperations_;
  std::optional<HostedRelease> hostedCurrent_;
  std::vector<HostedPublicationSummary> publications_;
  std::optional<HostedAddress> hostedAddress_;
  std::map<std::string, GroupEntryOwner> groupAttributions_;
  bool publicationsLoaded_ = false;
  std::vector<NativeShareTarget> shareTargets_;
  std::vector<GroupShare> myShares_;
  bool sharesLoaded_ = false;
  std::optional<NativeShareReview> shareReview_;
  bool groupsResumeRequired_ = false;
  std::optional<GroupSyncStatus> groupStatus_;
  std::optional<NativeCollectionReview> groupReview_;
  std::vector<NativeGroup> groups_;
  std::optional<std::string> groupsLoadFailure_;
  std::vector<NativeMembership> memberships_;
  std::vector<GroupCollection> groupCollections_;
  std::vector<GroupRelease> groupReleases_;
  std::vector<GroupSubscription> groupSubscriptions_;
  std::optional<std::string> selectedGroupID_;
  std::optional<GroupCollectionKey> selectedCollection_;
  std::map<std::string, std::string> pendingWithdrawals_;
  std::optional<std::string> hostSourceToken_;
  std::optional<std::string> hostPublishToken_;
  std::optional<std::vector<NativeMembership>> hostSnapshotMemberships_;

  // Plain.
  std::optional<AppFailure> lastError_;
  // The last sync pass completed as lastError_ came: one completed since
  // reached the service.
  std::optional<Date> completedBeforeError_;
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
  // Sign-outs the host is working on. Meanwhile it answers a status read
  // with the last snapshot it kept, still signed in; such a read is not
  // applied.
  int signOutsAtHost_ = 0;
  // Device-recovery applies begun, and those the host is working on. A
  // status read made before one ended may still ask for the review it
  // settled; such a read is not applied.
  int recoveryApplies_ = 0;
  int recoveryAppliesAtHost_ = 0;
  // From an apply that went through until a snapshot built after it is
  // read: the snapshot the host kept and answers with while it is busy
  // (`running`) may be older than the apply, and its request for the
  // review is not taken.
  bool keptSnapshotMayPredateRecovery_ = false;
  // Counts one piece of work at the host for as long as it lives, also when
  // the task that awaits it is dropped.
  struct AtHost {
    int& count;
    explicit AtHost(int& c) : count(++c) {}
    ~AtHost() { --count; }
    AtHost(const AtHost&) = delete;
    AtHost& operator=(const AtHost&) = delete;
  };
  std::unique_ptr<PathMonitor> monitor_;
  std::optional<std::string> connectionCheck_;
  std::optional<std::string> serviceUnreached_;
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
