// Sync now, pause and resume, device recovery and journal recovery. The app
// changes no sync state itself: each action is a request to the host, and
// the status refresh afterwards shows what it did.
#include <QDateTime>
#include <QString>
#include <QTime>
#include <chrono>

#include "ruroz_engine_client/host_records.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

namespace {

constexpr std::string_view recoveryShown =
    "This computer has preserved changes from an earlier sign-in. Review recovery before syncing.";
constexpr std::string_view recoveryApplied = "Earlier changes are preserved. Review each skill before syncing it again.";
constexpr std::string_view recoveryStale =
    "Something changed since you reviewed this. Check the counts below again before continuing.";
constexpr std::string_view recoveryExpired =
    "The earlier review expired. Check the counts below again, then choose Keep Earlier Changes.";

// A count the host sent, or 0 when it sent none that is a whole number.
std::int64_t countOf(const JSONValue& value) { return value.integer().value_or(0); }

// Built outside the coroutine that awaits it: g++ 12 mishandles argument
// temporaries made inside a co_await expression.
auto applyReview(EngineClient& client, const std::string& token) {
  return tasks::hostCall(client, "operation.apply", JSONValue::object({{"reviewToken", token}}));
}

// The code of a failure the service's answer (or its silence) gave, as the
// host or the sync engine passed it on; none for failures of this computer.
std::optional<std::string> serviceCodeOf(const AppFailure& failure) {
  if (const auto* host = std::get_if<EngineError>(&failure); host && host->kind() == EngineError::Kind::host)
    return host->code();
  if (const auto* remote = std::get_if<SyncRemoteError>(&failure)) return remote->code;
  return std::nullopt;
}

// Codes that say the service was not reached at all.
bool outOfReachCode(std::string_view code) {
  return code == "offline" || code == "transport_unavailable" || code == "unavailable";
}

// Codes of a service that answered "later" (503 or 429 with Retry-After).
bool serviceBusyCode(std::string_view code) { return code == "temporarily_unavailable" || code == "rate_limited"; }

}  // namespace

std::string PersonalSyncSession::serviceBusyLine(std::string_view at, std::string_view shortly,
                                                 std::optional<Date> next, const QLocale& locale) {
  if (!next) return std::string(shortly);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next->time_since_epoch()).count();
  const QTime time = QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().time();
  return QString::fromUtf8(at.data(), static_cast<qsizetype>(at.size()))
      .arg(locale.toString(time, QLocale::ShortFormat))
      .toStdString();
}

std::optional<std::string> PersonalSyncSession::serviceBusyAnswer(const AppFailure& failure) {
  const auto code = serviceCodeOf(failure);
  if (!code || !serviceBusyCode(*code)) return std::nullopt;
  std::optional<Date> next;
  if (const auto* host = std::get_if<EngineError>(&failure))
    if (const auto seconds = host->data()["retryAfterSeconds"].integer(); seconds && *seconds > 0)
      next = std::chrono::system_clock::now() + std::chrono::seconds(*seconds);
  return serviceBusyLine(serviceBusyAnswerText, serviceBusyAnswerShortlyText, next, QLocale());
}

bool PersonalSyncSession::serviceAskedLater() const {
  const auto& code = status_ ? status_->failureCode() : std::nullopt;
  return code && serviceBusyCode(*code);
}

void PersonalSyncSession::forgetServiceOutOfReach(bool wasOffline, bool wasAskedLater) {
  // Only the message the failure itself left: one set since (a review's
  // line, a refusal) names something else.
  if (offline_ || !lastError_ || !message_ || *message_ != reportText(*lastError_)) return;
  const auto code = serviceCodeOf(*lastError_);
  if (!code) return;
  // A busy answer is an answer: the service is reached again. A message
  // that it was busy goes once a pass completed, which clears the code.
  // A failure no sync had met (a request of its own, the status never
  // offline) is over once a pass completed since: that pass reached it.
  const auto& completed = status_ ? status_->lastCompletedAt() : std::nullopt;
  const bool passedSince = completed && completed != completedBeforeError_;
  const bool reached = (wasOffline || passedSince) && outOfReachCode(*code);
  const bool answered = (wasOffline || wasAskedLater) && !serviceAskedLater() && serviceBusyCode(*code);
  if (!reached && !answered) return;
  lastError_.reset();
  setMessage(std::nullopt);
}

void PersonalSyncSession::sync(SyncTrigger trigger) {
  if (!available_ || !identity_ || deviceRecovery_ || busy_ || offline_) return;
  if (status_ && status_->paused()) return;
  // An automatic sync never starts under an open group, publication or
  // share review; the user's own sync does not wait for them.
  if (trigger != SyncTrigger::manual && reviewOpen()) return;
  perform([this] { return hostSyncOnce(); });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostSyncOnce() {
  auto synced = co_await sendOne("sync.once", JSONValue::object());
  if (!synced) {
    const auto code = serviceCodeOf(synced.error());
    if (code && serviceBusyCode(*code)) co_return succeeded;
  }
  co_return synced;
}

void PersonalSyncSession::pause() {
  if (!identity_ || signOutOwner_ || !host_) return;
  // Beside the current operation, if any: pausing never waits for it.
  tasks_.start(pauseTask());
}

PersonalSyncSession::Task<void> PersonalSyncSession::pauseTask() {
  auto paused = co_await sendOne("sync.pause", JSONValue::object());
  if (!paused) {
    report(paused.error());
    co_return;
  }
  auto refreshed = co_await refreshHostStatus();
  if (!refreshed) report(refreshed.error());
}

void PersonalSyncSession::resume() {
  if (!available_) return;
  hostCall("sync.resume", JSONValue::object());
}

AppResult<SyncAccount> PersonalSyncSession::attachedAccount() const {
  if (!status_ || !status_->account()) return std::unexpected(AppFailure(AccountFailure::signInRequired));
  return *status_->account();
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReviewDeviceRecovery() {
  if (!host_) co_return std::unexpected(AppFailure(EngineError::bundledHostMissing()));
  EngineClient* client = host_.get();
  auto reply = co_await tasks::onClientThread(*client, [client](std::stop_token stop) {
    return client->review("review.deviceRecovery", JSONValue::object(), stop);
  });
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  const std::string account = identity_ ? identity_->accountId : std::string();
  // Both accounts are checked before anything is stored.
  auto previous = SyncAccount::create(account, reply->raw["previousDevice"].string().value_or(""));
  if (!previous) co_return std::unexpected(AppFailure(previous.error()));
  auto next = SyncAccount::create(account, reply->raw["newDevice"].string().value_or(""));
  if (!next) co_return std::unexpected(AppFailure(next.error()));
  hostRecoveryToken_ = reply->token;
  hostRecoveryCounts_ = RecoveryCounts{countOf(reply->raw["preservedOperations"]), countOf(reply->raw["localSkills"])};
  setDeviceRecovery(SyncDeviceRecoveryReview::presenting(std::move(*previous), std::move(*next), {}, {}));
  setMessage(std::string(recoveryShown));
  co_return succeeded;
}

bool PersonalSyncSession::nothingPreserved() const {
  return deviceRecovery_ && hostRecoveryToken_ && hostRecoveryCounts_ && *hostRecoveryCounts_ == RecoveryCounts{};
}

PersonalSyncSession::Task<EngineResult<JSONValue>> PersonalSyncSession::hostApplyRecovery(std::string token) {
  ++recoveryApplies_;
  const AtHost atHost(recoveryAppliesAtHost_);
  auto applied = co_await applyReview(*host_, token);
  if (applied) keptSnapshotMayPredateRecovery_ = true;
  co_return applied;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostAdoptEmptyRecovery() {
  std::string token = *std::exchange(hostRecoveryToken_, std::nullopt);
  auto applied = co_await hostApplyRecovery(std::move(token));
  forgetEmptyRecovery();
  if (!applied) co_return std::unexpected(AppFailure(applied.error()));
  co_return succeeded;
}

void PersonalSyncSession::forgetEmptyRecovery() {
  setDeviceRecovery(std::nullopt);
  hostRecoveryCounts_.reset();
  // The review's own line goes with it: there was nothing to review.
  if (message_ == std::optional(std::string(recoveryShown))) setMessage(std::nullopt);
}

void PersonalSyncSession::approveDeviceRecovery() {
  if (!deviceRecovery_) return;
  perform([this] { return hostApproveDeviceRecovery(); });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostApproveDeviceRecovery() {
  if (!host_) co_return std::unexpected(AppFailure(EngineError::bundledHostMissing()));
  if (!hostRecoveryToken_) {
    // Nothing to apply: a fresh review for the user to check again.
    auto fresh = co_await hostReviewDeviceRecovery();
    if (!fresh) co_return fresh;
    setMessage(std::string(recoveryExpired));
    co_return succeeded;
  }
  // A token serves one apply, whatever its outcome.
  std::string token = *std::exchange(hostRecoveryToken_, std::nullopt);
  auto applied = co_await hostApplyRecovery(std::move(token));
  if (applied) {
    setDeviceRecovery(std::nullopt);
    hostRecoveryCounts_.reset();
    setMessage(std::string(recoveryApplied));
    co_return succeeded;
  }
  if (applied.error().kind() == EngineError::Kind::host && applied.error().hostCode() == "review_stale") {
    auto fresh = co_await hostReviewDeviceRecovery();
    if (!fresh) co_return fresh;
    setMessage(std::string(recoveryStale));
    co_return succeeded;
  }
  co_return std::unexpected(AppFailure(applied.error()));
}

void PersonalSyncSession::recoverJournals() {
  perform([this] { return hostRecoverJournals(); });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostRecoverJournals() {
  auto ran = co_await sendOne("recovery.run", JSONValue::object());
  if (!ran) co_return ran;
  if (co_await tasks::cancelled()) co_return std::unexpected(AppFailure(TaskCancelled{}));
  setMessage(std::string(journalsRecoveredText));
  co_return succeeded;
}

}  // namespace ruroz
