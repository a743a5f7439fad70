// Signing in, turning on publishing, cancelling a sign-in and signing out.
// The host runs the OAuth exchange and keeps the credentials; the session
// starts the host's attempt, checks the consent address it hands back, opens
// it in the browser and waits for the outcome in bounded slices.
#include <utility>

#include "ruroz_engine_client/host_records.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

// The host holds each wait open this long at most; there is no pause between
// two waits and no overall limit.
constexpr double waitSlice = 20;

bool isLoopbackHost(const QString& host) {
  return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

// The host calls of these flows, each made on the client's threads. Their
// work is built here, outside any coroutine: g++ 12 mishandles a capturing
// lambda made inside a co_await expression (a captured string ended up
// pointing into the coroutine's frame and was freed from there).
auto beginAttempt(EngineClient& client, std::string deviceName, AccountGrant grant) {
  return tasks::onClientThread(client, [&client, deviceName = std::move(deviceName), grant](std::stop_token stop) {
    return client.beginSignIn(deviceName, rawValue(grant), stop);
  });
}

auto beginUpgrade(EngineClient& client) {
  return tasks::onClientThread(client, [&client](std::stop_token stop) {
    return client.call<HostLoginAttempt>("auth.upgrade.begin", JSONValue::object({{"grant", "publishing"}}),
                                         HostLoginAttempt::read, stop);
  });
}

auto waitForOutcome(EngineClient& client, std::string attempt) {
  return tasks::onClientThread(client, [&client, attempt = std::move(attempt)](std::stop_token stop) {
    return client.waitForSignIn(attempt, waitSlice, stop);
  });
}

// `stoppable` false: the call reaches the host even while the task that
// makes it is being cancelled.
auto cancelAttempt(EngineClient& client, std::string attempt, bool stoppable) {
  return tasks::onClientThread(client, [&client, attempt = std::move(attempt), stoppable](std::stop_token stop) {
    return client.cancelSignIn(attempt, stoppable ? stop : std::stop_token());
  });
}

}  // namespace

std::optional<QUrl> PersonalSyncSession::validatedConsentURL(const std::optional<std::string>& address) const {
  if (!address) return std::nullopt;
  // The check parses strictly without a base; whatever it refuses, and why,
  // ends here.
  auto checked = configuration_.validateAuthorizationURL(*address);
  if (!checked) return std::nullopt;
  if (checked->scheme() == QLatin1String("https")) return *checked;
  // Plain http only while the app is pinned to a loopback test service.
  if (isLoopbackHost(configuration_.issuer().host()) && checked->scheme() == QLatin1String("http")) return *checked;
  return std::nullopt;
}

// --- Sign-in -------------------------------------------------------------------

void PersonalSyncSession::signIn(std::string deviceName, AccountGrant grant) {
  if (!available_ || busy_ || identity_ || groupDetachWarning_) return;
  std::string epoch = epoch_;
  perform([this, deviceName = std::move(deviceName), grant, epoch = std::move(epoch)] {
    return hostSignIn(deviceName, grant, epoch);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostSignIn(std::string deviceName, AccountGrant grant,
                                                                           std::string epoch) {
  if (!host_) co_return std::unexpected(AppFailure(EngineError::bundledHostMissing()));
  auto begun = co_await beginAttempt(*host_, std::move(deviceName), grant);
  if (!begun) co_return std::unexpected(AppFailure(begun.error()));
  const std::string attempt = begun->attemptId;
  hostAttempt_ = attempt;
  AppResult<void> outcome = co_await followSignIn(attempt, begun->authorizationUrl, std::move(epoch));
  // A cancel or a newer attempt may have taken the field meanwhile.
  if (hostAttempt_ == attempt) hostAttempt_.reset();
  co_return outcome;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::followSignIn(std::string attempt,
                                                                             std::optional<std::string> address,
                                                                             std::string epoch) {
  if (epoch_ != epoch) {
    co_await dropAttempt(attempt);
    co_return std::unexpected(AppFailure(AccountFailure::cancelled));
  }
  auto url = validatedConsentURL(address);
  if (!url || !openInBrowser_(*url)) {
    co_await dropAttempt(attempt);
    co_return std::unexpected(AppFailure(AccountFailure::invalidResponse));
  }
  while (true) {
    if (co_await tasks::cancelled()) co_return std::unexpected(AppFailure(TaskCancelled{}));
    if (epoch_ != epoch) co_return std::unexpected(AppFailure(AccountFailure::cancelled));
    auto state = co_await waitForOutcome(*host_, attempt);
    if (!state) co_return std::unexpected(AppFailure(state.error()));
    switch (state->kind) {
      case HostLoginState::Kind::pending: continue;
      case HostLoginState::Kind::failed:
        if (state->code == "cancelled" || state->code == "access_denied")
          co_return std::unexpected(AppFailure(AccountFailure::cancelled));
        // The user's text comes from the code; the host's message stays out.
        co_return std::unexpected(AppFailure(EngineError::host(state->code, "", false, std::nullopt, JSONValue())));
      case HostLoginState::Kind::complete:
        // A device that must first recover earlier work does not sync yet.
        if (!state->deviceRecoveryRequired) (void)co_await sendOne("sync.once", JSONValue::object());
        co_return succeeded;
    }
  }
}

PersonalSyncSession::Task<void> PersonalSyncSession::dropAttempt(std::string attempt) {
  if (!host_) co_return;
  // Not stopped by the task's cancellation: the attempt is dropped at the
  // host exactly when the flow is giving up, often because it was cancelled.
  (void)co_await cancelAttempt(*host_, std::move(attempt), false);
}

// --- Publishing ------------------------------------------------------------------

void PersonalSyncSession::enablePublishing() {
  if (!available_ || busy_ || !identity_ || publicationGrant_) return;
  perform([this] { return hostEnablePublishing(); });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostEnablePublishing() {
  if (!host_) co_return std::unexpected(AppFailure(EngineError::bundledHostMissing()));
  auto begun = co_await beginUpgrade(*host_);
  if (!begun) co_return std::unexpected(AppFailure(begun.error()));
  const std::string attempt = begun->attemptId;
  auto url = validatedConsentURL(begun->authorizationUrl);
  if (!url || !openInBrowser_(*url)) {
    co_await dropAttempt(attempt);
    setMessage(std::string(publishingNotEnabled));
    co_return succeeded;
  }
  hostAttempt_ = attempt;
  AppResult<void> outcome = co_await followUpgrade(attempt);
  if (hostAttempt_ == attempt) hostAttempt_.reset();
  co_return outcome;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::followUpgrade(std::string attempt) {
  while (true) {
    if (co_await tasks::cancelled()) co_return std::unexpected(AppFailure(TaskCancelled{}));
    auto state = co_await waitForOutcome(*host_, attempt);
    if (!state) co_return std::unexpected(AppFailure(state.error()));
    switch (state->kind) {
      case HostLoginState::Kind::pending: continue;
      case HostLoginState::Kind::failed:
        // Whatever the host says went wrong, the account is as it was.
        setMessage(std::string(publishingNotEnabled));
        co_return succeeded;
      case HostLoginState::Kind::complete: {
        auto refreshed = co_await refreshHostStatus();
        if (!refreshed) co_return std::unexpected(refreshed.error());
        setMessage(std::string(publishingEnabled));
        co_return succeeded;
      }
    }
  }
}

// --- Cancel ------------------------------------------------------------------------

void PersonalSyncSession::cancelSignIn() {
  if (signOutOwner_) return;
  std::optional<std::string> attempt = std::exchange(hostAttempt_, std::nullopt);
  if (operation_) operation_->cancel();
  epoch_ = record_rules::newID();
  operationOwner_.reset();
  connectionCheck_.reset();
  updateBusy();
  setMessage(std::string(userText(AccountFailure::cancelled)));
  // Neither awaited nor the session's operation: the window is already idle.
  if (attempt && host_) tasks_.start(cancelAtHost(*attempt));
}

PersonalSyncSession::Task<void> PersonalSyncSession::cancelAtHost(std::string attempt) {
  auto cancelled = co_await cancelAttempt(*host_, std::move(attempt), true);
  if (!cancelled) report(AppFailure(cancelled.error()));
  (void)co_await refreshHostStatus();
  // The host had completed the sign-in before the cancel reached it.
  if (identity_) setMessage(std::nullopt);
}

// --- Sign-out ----------------------------------------------------------------------

void PersonalSyncSession::signOut() {
  if (operation_) operation_->cancel();
  epoch_ = record_rules::newID();
  connectionCheck_.reset();
  setIdentity(std::nullopt);
  // Forgotten with the identity: the first status after this sign-out must
  // not read as another account taking over.
  hostAccountID_.reset();
  setPublicationGrant(false);
  clearHostedPresentation();
  clearGroupPresentation();
  setMessage(std::nullopt);
  setStatus(std::nullopt);
  setReview(std::nullopt);
  hostReviewToken_.reset();
  setDeviceRecovery(std::nullopt);
  hostRecoveryToken_.reset();
  clearHistory();
  std::string owner = record_rules::newID();
  operationOwner_ = owner;
  signOutOwner_ = owner;
  updateBusy();
  tasks::TaskHandle handle = tasks_.start(signOutTask(std::move(owner), epoch_));
  // A task that ended at once has already let go of the operation.
  if (!handle.finished()) operation_ = std::move(handle);
}

PersonalSyncSession::Task<void> PersonalSyncSession::signOutTask(std::string owner, std::string epoch) {
  if (!host_) {
    if (ownsOperation(owner, epoch)) report(AppFailure(EngineError::bundledHostMissing()));
  } else {
    EngineClient* client = host_.get();
    // Whether the service confirmed the device's revocation arrives with the
    // status refresh below, not from this reply.
    std::optional<EngineResult<bool>> signedOut;
    {
      const AtHost atHost(signOutsAtHost_);
      signedOut = co_await tasks::onClientThread(*client, [client](std::stop_token stop) {
        return client->signOut(stop);
      });
    }
    if (!*signedOut && ownsOperation(owner, epoch)) report(AppFailure(signedOut->error()));
  }
  if (ownsOperation(owner, epoch)) (void)co_await refreshHostStatus();
  finishOperation(owner, epoch);
}

}  // namespace ruroz
