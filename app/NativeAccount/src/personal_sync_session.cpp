// The session's state, its one-operation discipline, the one road of every
// failure to the user, and the status refresh that keeps it in step with the
// host.
#include "ruroz_native_account/personal_sync_session.h"

#include <algorithm>
#include <cmath>

#include "ruroz_native_account/engine_host_settings.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "ruroz_native_account/system_account_browser.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "session_setter.h"

namespace ruroz {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// --- Review ------------------------------------------------------------------

std::string PersonalSyncSession::Review::id() const {
  return std::visit(Overloaded{
                        [](const Enrollment& e) { return "enroll:" + e.review.localIdentity().id; },
                        [](const SyncInstallReview& r) { return "install:" + r.skill().skillId; },
                        [](const SyncRecoveryCopyReview& r) { return "copy:" + r.operationID(); },
                    },
                    value);
}

const SyncBundle& PersonalSyncSession::Review::bundle() const {
  return std::visit(Overloaded{
                        [](const Enrollment& e) -> const SyncBundle& { return e.review.bundle(); },
                        [](const SyncInstallReview& r) -> const SyncBundle& { return r.bundle(); },
                        [](const SyncRecoveryCopyReview& r) -> const SyncBundle& { return r.bundle(); },
                    },
                    value);
}

const SyncMetadata& PersonalSyncSession::Review::metadata() const {
  return std::visit(Overloaded{
                        [](const Enrollment& e) -> const SyncMetadata& { return e.review.metadata(); },
                        [](const SyncInstallReview& r) -> const SyncMetadata& { return r.skill().metadata; },
                        [](const SyncRecoveryCopyReview& r) -> const SyncMetadata& { return r.metadata(); },
                    },
                    value);
}

// --- Construction ----------------------------------------------------------------

PersonalSyncSession::PersonalSyncSession(Library library, AccountConfiguration configuration,
                                         std::unique_ptr<EngineClient> host, bool isFixture,
                                         BrowserOpener openInBrowser, QObject* parent)
    : QObject(parent),
      groupGeneration_(record_rules::newID()),
      library_(std::move(library)),
      configuration_(std::move(configuration)),
      isFixture_(isFixture),
      epoch_(record_rules::newID()),
      host_(std::move(host)),
      openInBrowser_(std::move(openInBrowser)),
      makePathMonitor_(systemPathMonitor) {
  if (!configuration_.enabled()) setMessage(std::string(userText(AccountFailure::unavailable)));
}

// Waiting tasks are abandoned by the task scope (the last member), before the
// host client they use goes away.
PersonalSyncSession::~PersonalSyncSession() = default;

std::unique_ptr<PersonalSyncSession> PersonalSyncSession::production(const Library& library) {
  JSONValue info = MacBuildEnvironment::buildInfo();
  auto environment = MacBuildEnvironment(MacBuildEnvironment::production);
  auto configuration = AccountConfiguration::production(environment.serviceEnabled(info));
  auto host = EngineHostSettings::client(library, environment);
  return std::make_unique<PersonalSyncSession>(library, std::move(configuration), std::move(host), false,
                                               SystemAccountBrowser::openInDefaultBrowser);
}

// --- Observable fields ---------------------------------------------------------------

RUROZ_SESSION_SETTER(setPublicationGrant, publicationGrant, bool)
RUROZ_SESSION_SETTER(setHostedAvailable, hostedAvailable, bool)
RUROZ_SESSION_SETTER(setIdentity, identity, std::optional<NativeAccountIdentity>)
RUROZ_SESSION_SETTER(setStatus, status, std::optional<SyncEngineStatus>)
RUROZ_SESSION_SETTER(setBusy, busy, bool)
RUROZ_SESSION_SETTER(setAvailable, available, bool)
RUROZ_SESSION_SETTER(setOffline, offline, bool)
RUROZ_SESSION_SETTER(setMessage, message, std::optional<std::string>)
RUROZ_SESSION_SETTER(setCleanupWarning, cleanupWarning, bool)
RUROZ_SESSION_SETTER(setDeviceRecovery, deviceRecovery, std::optional<SyncDeviceRecoveryReview>)
RUROZ_SESSION_SETTER(setRevisions, revisions, std::vector<SyncRevision>)
RUROZ_SESSION_SETTER(setConflicts, conflicts, std::vector<SyncConflict>)
RUROZ_SESSION_SETTER(setPreview, preview, std::optional<SyncBundle>)
RUROZ_SESSION_SETTER(setComparison, comparison, std::optional<SyncBundle>)
RUROZ_SESSION_SETTER(setPreviewRevision, previewRevision, std::optional<SyncRevision>)
RUROZ_SESSION_SETTER(setHistorySkill, historySkill, std::optional<SyncCloudSkill>)
RUROZ_SESSION_SETTER(setGroupsAvailable, groupsAvailable, bool)
RUROZ_SESSION_SETTER(setGroupGeneration, groupGeneration, std::string)
RUROZ_SESSION_SETTER(setGroupDetachWarning, groupDetachWarning, bool)

void PersonalSyncSession::setReview(std::optional<Review> value) {
  // Whoever dismisses the review also gives up the host's token for it.
  if (!value) hostReviewToken_.reset();
  review_ = std::move(value);
  emit reviewChanged();
  emit changed();
}

// --- Computed values -------------------------------------------------------------------

std::optional<PersonalSyncSession::RecoverySummary> PersonalSyncSession::deviceRecoverySummary() const {
  if (!deviceRecovery_) return std::nullopt;
  if (hostRecoveryCounts_) return RecoverySummary{hostRecoveryCounts_->changes, 0, hostRecoveryCounts_->skills};
  return RecoverySummary{static_cast<std::int64_t>(deviceRecovery_->preservedOperations().size()),
                         static_cast<std::int64_t>(deviceRecovery_->preservedHostedOperations().size()),
                         static_cast<std::int64_t>(deviceRecovery_->localSkills().size())};
}

std::vector<SyncConflict> PersonalSyncSession::unresolvedConflicts() const {
  std::vector<SyncConflict> open;
  std::copy_if(conflicts_.begin(), conflicts_.end(), std::back_inserter(open),
               [](const SyncConflict& c) { return c.status == "unresolved"; });
  return open;
}

std::optional<HostLibrary> PersonalSyncSession::hostLibrary() const {
  if (!host_) return std::nullopt;
  return HostLibrary(*host_);
}

std::optional<HostPlugins> PersonalSyncSession::hostPlugins() const {
  if (!host_) return std::nullopt;
  return HostPlugins(*host_);
}

// --- Operations ------------------------------------------------------------------------

void PersonalSyncSession::updateBusy() { setBusy(operationOwner_.has_value() || connectionCheck_.has_value()); }

bool PersonalSyncSession::ownsOperation(const std::string& token, const std::string& epoch) const {
  return epoch == epoch_ && operationOwner_ == token;
}

void PersonalSyncSession::finishOperation(const std::string& token, const std::string& epoch) {
  // An abandoned operation leaves the tokens to whoever replaced it.
  if (!ownsOperation(token, epoch)) return;
  operationOwner_.reset();
  if (signOutOwner_ == token) signOutOwner_.reset();
  operation_.reset();
  updateBusy();
}

void PersonalSyncSession::perform(Action action) {
  if (busy_) return;
  std::string token = record_rules::newID();
  operationOwner_ = token;
  updateBusy();
  setMessage(std::nullopt);
  lastError_.reset();
  invalidateGroupReview();
  setHostedReview(std::nullopt);
  std::string epoch = epoch_;
  tasks::TaskHandle handle = tasks_.start(operationBody(token, epoch, std::move(action)));
  // The body runs at once up to its first wait; one that needed none has
  // already finished (and cleared `operation`), and one abandoned meanwhile
  // left `operation` to whoever replaced it.
  if (ownsOperation(token, epoch)) operation_ = std::move(handle);
}

PersonalSyncSession::Task<void> PersonalSyncSession::operationBody(std::string token, std::string epoch,
                                                                   Action action) {
  auto abandoned = [&](bool cancelled) { return cancelled || !ownsOperation(token, epoch); };
  const bool cancelledAtStart = co_await tasks::cancelled();
  if (abandoned(cancelledAtStart)) {
    finishOperation(token, epoch);
    co_return;
  }
  AppResult<void> outcome = co_await action();
  bool cancelled = co_await tasks::cancelled();
  if (!outcome && !abandoned(cancelled)) report(outcome.error());
  if (abandoned(cancelled)) {
    finishOperation(token, epoch);
    co_return;
  }
  AppResult<bool> refreshed = co_await refreshHostStatus();
  const bool cancelledAtEnd = co_await tasks::cancelled();
  if (!refreshed && !abandoned(cancelledAtEnd)) report(refreshed.error());
  finishOperation(token, epoch);
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::sendOne(std::string method, JSONValue params) {
  if (!host_) co_return std::unexpected(AppFailure(EngineError::bundledHostMissing()));
  auto reply = co_await tasks::hostCall(*host_, std::move(method), std::move(params));
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  co_return succeeded;
}

void PersonalSyncSession::hostCall(std::string method, JSONValue params) {
  perform([this, method = std::move(method), params = std::move(params)] { return sendOne(method, params); });
}

// --- Reporting ---------------------------------------------------------------------------

void PersonalSyncSession::report(const AppFailure& error) {
  lastError_ = error;
  completedBeforeError_ = status_ ? status_->lastCompletedAt() : std::nullopt;
  setMessage(reportText(error));
}

std::string PersonalSyncSession::reportText(const AppFailure& error) {
  static constexpr std::string_view anythingElse =
      "The operation could not finish safely. Review your connection and local files before trying again.";
  auto syncText = [](const SyncFailure& failure) -> std::string {
    using K = SyncFailure::Kind;
    switch (failure.kind) {
      case K::invalidBundle:
        return "This entire folder cannot be synced safely. Review its files locally; no files were silently "
               "excluded.";
      case K::unsafeFilesystem:
        return "This folder cannot be safely verified. Choose an existing personal library folder with a vacant "
               "destination.";
      case K::recoveryRequired:
        return "Recovery needs review. Original files and preserved copies remain in place. Some permission-only "
               "changes cannot be rolled back safely; automatic retry is stopped.";
      case K::accountRequired:
      case K::accountMismatch:
      case K::signInRequired: return std::string(userText(AccountFailure::signInRequired));
      case K::busy: return "Another library operation is finishing. Try again after it completes.";
      case K::paused: return "Sync is paused. Your local files remain available.";
      case K::protocolViolation:
      case K::unavailable:
        return "Sync could not verify a service response. Local files and pending changes are preserved.";
      case K::localConflict:
        return "The reviewed files changed. Both versions are preserved. Review them again before choosing.";
    }
    return std::string(anythingElse);
  };
  auto remoteText = [](const SyncRemoteError& remote) -> std::string {
    const std::string& code = remote.code;
    if (code == "base_mismatch" || code == "review_expired" || code == "review_stale")
      return "The service version changed or this review expired. Request a fresh review before approving again. (" +
             code + ")";
    if (code == "forbidden")
      return "This computer doesn\u2019t have permission for that action. Connect it again with the needed "
             "permission; everything else keeps syncing. (forbidden)";
    if (code == "not_found" || code == "membership_revoked")
      return "This resource is unavailable, private, or no longer authorized for this membership. Refresh your "
             "communities; local files remain. (" +
             code + ")";
    if (code == "cursor_expired" || code == "cursor_invalid" || code == "visibility_changed")
      return "The directory changed or its page expired. Refresh the complete list; a partial result was not "
             "accepted. (" +
             code + ")";
    if (code == "quota_exceeded")
      return "Cloud storage is full or the service listing limit was reached. Local files and pending changes are "
             "preserved.";
    return "Sync stopped: " + remote.message + " (" + code + ")";
  };
  return std::visit(
      Overloaded{
          [](const EngineError& e) { return e.userMessage(); },
          syncText,
          remoteText,
          [](const TaskCancelled&) {
            return std::string(
                "The operation was cancelled. No completion is assumed; review current status before retrying.");
          },
          [](const AccountFailure& f) { return std::string(userText(f)); },
          [](const GroupAccessChanged&) {
            return std::string(
                "Your access to this group changed. Refresh your groups; files on this computer stay where they "
                "are.");
          },
          [](const ReleaseUnavailable&) {
            return std::string(
                "That release can\u2019t be shown any more, because a skill in it was withdrawn. Compare other "
                "releases instead.");
          },
          [](const PublicSkillsUnavailable&) { return std::string(PublicSkillsUnavailable::text); },
          [](const auto&) { return std::string(anythingElse); },
      },
      error);
}

std::string userText(const AppFailure& failure) {
  if (const auto* library = std::get_if<LibraryError>(&failure)) return library->message;
  if (std::holds_alternative<HostUnavailable>(failure)) return std::string(HostUnavailable::text);
  return PersonalSyncSession::reportText(failure);
}

// --- Status refresh -----------------------------------------------------------------------

namespace {

// The snapshot read whole (every page of it) and mapped on the client's
// thread; only applying it touches the GUI thread. Built outside the
// coroutine that awaits it (g++ 12).
auto readSnapshot(EngineClient& host) {
  return tasks::onClientThread(host, [client = &host](std::stop_token stop) -> AppResult<HostSnapshot> {
    static const std::vector<std::string_view> lists[] = {{"sync", "cloud"}, {"sync", "skills"}};
    auto reply = client->callEveryPage("status.snapshot", JSONValue::object(), lists, stop);
    if (!reply) return std::unexpected(AppFailure(reply.error()));
    auto snapshot = HostSyncMapping::snapshot(*reply);
    if (!snapshot) return std::unexpected(toAppFailure(snapshot.error()));
    return std::move(*snapshot);
  });
}

}  // namespace

PersonalSyncSession::Task<AppResult<bool>> PersonalSyncSession::refreshHostStatus() {
  if (!host_) co_return std::unexpected(AppFailure(EngineError::bundledHostMissing()));
  std::string epoch = epoch_;
  const bool duringSignOut = signOutsAtHost_ > 0;
  const int applies = recoveryApplies_;
  const bool duringApply = recoveryAppliesAtHost_ > 0;
  auto mapped = co_await readSnapshot(*host_);
  if (!mapped) co_return std::unexpected(mapped.error());
  // A read made while the host signs out, or before a recovery apply ended,
  // shows what the host held before: still signed in, still asking for the
  // review. It is not applied; the action's own read after the host's
  // answer shows where things stand.
  const bool overlapped = duringSignOut || signOutsAtHost_ > 0 || duringApply || recoveryAppliesAtHost_ > 0 ||
                          recoveryApplies_ != applies;
  if (epoch_ != epoch || overlapped) co_return false;
  HostSnapshot& snapshot = *mapped;
  // The snapshot a busy host answers with (running) may have been kept from
  // before a recovery apply that went through since: its request for that
  // review is settled. The first snapshot built since says what holds.
  if (!snapshot.status.running()) keptSnapshotMayPredateRecovery_ = false;
  if (keptSnapshotMayPredateRecovery_) snapshot.deviceRecoveryRequired = false;

  bool switched = false;
  // The task of an operation ended by a switch; cancelled when this refresh
  // returns, since the refresh may be running inside that very task and must
  // not have its own remaining host calls cut short.
  struct CancelOnReturn {
    std::optional<tasks::TaskHandle> task;
    ~CancelOnReturn() {
      if (task) task->cancel();
    }
  } ended;
  if (hostAccountID_ && (!snapshot.identity || snapshot.identity->accountId != *hostAccountID_)) {
    epoch_ = record_rules::newID();
    externalSwitchEpoch_ = epoch_;
    clearHostedPresentation();
    clearGroupPresentation();
    setReview(std::nullopt);
    setDeviceRecovery(std::nullopt);
    hostRecoveryToken_.reset();
    clearHistory();
    switched = true;
    // The operation that was running belonged to the account that is gone:
    // it can no longer finish itself (its epoch is stale), so it ends here.
    ended.task = std::exchange(operation_, std::nullopt);
    operationOwner_.reset();
    signOutOwner_.reset();
    updateBusy();
  }

  if (snapshot.identity)
    hostAccountID_ = snapshot.identity->accountId;
  else
    hostAccountID_.reset();
  const bool wasOffline = offline_;
  const bool wasAskedLater = serviceAskedLater();
  setStatus(std::move(snapshot.status));
  setIdentity(snapshot.identity);
  setPublicationGrant(std::ranges::find(snapshot.scopes, "skills:publish") != snapshot.scopes.end());
  setCleanupWarning(snapshot.cleanupUnconfirmed);
  setGroupDetachWarning(snapshot.groupDetachRequiresRecovery);
  setOffline(pathOffline_ ? true : snapshot.offline);
  forgetServiceOutOfReach(wasOffline, wasAskedLater);

  if (snapshot.identity) {
    if (snapshot.deviceRecoveryRequired) {
      if (!deviceRecovery_) {
        auto fetched = co_await hostReviewDeviceRecovery();
        if (!fetched) co_return std::unexpected(fetched.error());
        // An earlier sign-in that kept nothing (no unsent change, no synced
        // skill) leaves nothing to review: it is taken over at once, and the
        // status, the account's groups with it, read again as attached.
        if (nothingPreserved()) {
          auto adopted = co_await hostAdoptEmptyRecovery();
          if (!adopted) co_return std::unexpected(adopted.error());
          auto again = co_await refreshHostStatus();
          if (!again) co_return std::unexpected(again.error());
          co_return switched || *again;
        }
      }
    } else {
      setDeviceRecovery(std::nullopt);
      hostRecoveryToken_.reset();
    }
    auto groups = co_await refreshHostGroups();
    if (!groups) report(groups.error());
    co_return switched;
  }
  if (snapshot.signInRequired && !message_) setMessage(std::string(userText(AccountFailure::signInRequired)));
  setDeviceRecovery(std::nullopt);
  hostRecoveryToken_.reset();
  clearGroupPresentation();
  co_return switched;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::refreshFromHost() {
  auto refreshed = co_await refreshHostStatus();
  if (!refreshed) co_return std::unexpected(refreshed.error());
  co_return succeeded;
}

// --- Cloud history ----------------------------------------------------------------------

void PersonalSyncSession::clearHistory() {
  setHistorySkill(std::nullopt);
  setRevisions({});
  setConflicts({});
  setPreview(std::nullopt);
  setComparison(std::nullopt);
  setPreviewRevision(std::nullopt);
  revisionCursor_.reset();
  conflictCursor_.reset();
}

}  // namespace ruroz
