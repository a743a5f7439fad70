// The hosted-publishing gate, the hosted operations list and the reading of refusals.
#include <algorithm>

#include "../groups/group_host_reading.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

namespace {

// One operation as the host lists it; none for an element without an id or
// of a kind the app does not know, which the list leaves out.
std::optional<HostedOperation> listedOperation(const JSONValue& e, const SyncAccount& account) {
  auto id = e["operationId"].string();
  auto kind = HostedOperation::kindFrom(e["kind"].string().value_or(""));
  if (!id || !kind) return std::nullopt;
  // The host writes "complete"; "completed" is read too, and first.
  const bool completed = e["completed"].boolean().value_or(e["complete"].boolean().value_or(false));
  auto operation = HostedOperation::presenting(
      std::move(*id), account, e["publicationId"].string().value_or(""), *kind, e["uncertain"].boolean().value_or(false),
      completed, e["blocked"].string(), PersonalSyncSession::resolution(e["resolution"].string()));
  operation.presentResponse(e["responseStatus"].integer());
  return operation;
}

}  // namespace

std::string PersonalSyncSession::publicSetupRequired() {
  return "Make your setup public at " + MacBuildEnvironment::current().host() +
         " to publish skills on it. Nothing was published.";
}

void PersonalSyncSession::hostHostedPerform(bool needsGrant, HostedWork work) {
  const bool usable = available_ && hostedAvailable_ && (!needsGrant || publicationGrant_) && identity_ &&
                      !deviceRecovery_ && !offline_ && (!status_ || !status_->paused()) && host_;
  if (!usable) {
    setMessage(std::string(publishingUnavailableText));
    return;
  }
  EngineClient* host = host_.get();
  perform([this, host, epoch = epoch_, needsGrant, work = std::move(work)] {
    return hostedAction(*host, epoch, needsGrant, work);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostedAction(EngineClient& host, std::string epoch,
                                                                             bool needsGrant, HostedWork work) {
  auto run = work(host, epoch);
  AppResult<void> outcome = co_await run;
  if (outcome) outcome = co_await checkHostHosted(epoch, needsGrant);
  if (outcome) {
    if (needsGrant) outcome = co_await reloadHostOperations(host, epoch);
    co_return outcome;
  }
  // What failed after the session moved on is only a cancellation.
  const bool cancelled = co_await tasks::cancelled();
  static const AppResult<void> moved = std::unexpected(AppFailure(TaskCancelled{}));
  if (cancelled || epoch_ != epoch) co_return moved;
  // The list still shows what became of the request; the action's own error
  // is the one reported.
  if (needsGrant) {
    auto reloaded = co_await reloadHostOperations(host, epoch);
    (void)reloaded;
  }
  // A service that asked to be called later did nothing: its busy line,
  // with the moment it named, is the action's answer.
  if (auto later = serviceBusyAnswer(outcome.error())) {
    setMessage(std::move(*later));
    co_return succeeded;
  }
  const auto* refusal = std::get_if<EngineError>(&outcome.error());
  const bool waiting = std::ranges::any_of(
      hostedOperations_, [](const HostedOperation& op) { return !op.completed && !op.rejectionReconciled(); });
  if (refusal && refusal->kind() == EngineError::Kind::host && refusal->code() == "recovery_required" && waiting) {
    setMessage(std::string(publishingStepWaitsText));
    co_return succeeded;
  }
  co_return outcome;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::checkHostHosted(std::string epoch, bool needsGrant) {
  const bool cancelled = co_await tasks::cancelled();
  const bool current = !cancelled && epoch_ == epoch && identity_ && (!needsGrant || publicationGrant_);
  // One result object per outcome: g++ 12 mishandles temporaries returned
  // from several points of a coroutine.
  static const AppResult<void> moved = std::unexpected(AppFailure(TaskCancelled{}));
  co_return current ? succeeded : moved;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::reloadHostOperations(EngineClient& host,
                                                                                    std::string epoch) {
  // Without a sync account the operations belong to nobody yet: the list stays.
  if (!status_ || !status_->account()) co_return succeeded;
  const SyncAccount account = *status_->account();
  auto call = tasks::hostCall(host, "hosted.operations", JSONValue::object());
  auto reply = co_await call;
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  if (auto current = co_await checkHostHosted(epoch, true); !current) co_return current;
  std::vector<HostedOperation> operations;
  for (const auto& e : group_reading::listOrEmpty((*reply)["operations"]))
    if (auto operation = listedOperation(e, account)) operations.push_back(std::move(*operation));
  setHostedOperations(std::move(operations));
  co_return succeeded;
}

std::optional<HostedOperationResolution> PersonalSyncSession::resolution(const std::optional<std::string>& text) {
  using R = HostedOperationResolution;
  if (!text) return std::nullopt;
  const std::string_view t = *text;
  if (t == "applied") return R::of(R::Kind::applied);
  if (t == "notApplied" || t == "not_applied") return R::of(R::Kind::notApplied);
  if (t == "unknown") return R::of(R::Kind::unknown);
  constexpr std::string_view open = "rejected(";
  // The code is what stands between the parentheses; the last character is
  // taken as the closing one.
  if (t.starts_with(open)) return R::rejected(std::string(t.substr(open.size(), t.size() - open.size() - 1)));
  if (t.starts_with("rejected")) return R::rejected("");
  return R::of(R::Kind::unknown);
}

bool PersonalSyncSession::refusedByService(const AppFailure& error) {
  const auto* host = std::get_if<EngineError>(&error);
  return host && host->code() == "invalid_request";
}

PersonalSyncSession::Task<AppResult<std::optional<std::string>>> PersonalSyncSession::refusedPublication(
    AppFailure error, HostedOperation::Kind kind, std::vector<std::string> before, EngineClient& host,
    std::string epoch) {
  using Found = AppResult<std::optional<std::string>>;
  auto reloaded = co_await reloadHostOperations(host, epoch);
  if (!reloaded) co_return Found(std::unexpected(reloaded.error()));
  std::optional<std::string> operationID;
  if (const auto* refusal = std::get_if<EngineError>(&error); refusal && refusal->kind() == EngineError::Kind::host) {
    if (auto publication = refusal->data()["publicationId"].string()) co_return Found(std::move(publication));
    operationID = refusal->data()["operationId"].string();
    if (!operationID) operationID = refusal->operationID();
  }
  if (operationID) {
    auto known = std::ranges::find(hostedOperations_, *operationID, &HostedOperation::id);
    if (known != hostedOperations_.end()) co_return Found(known->publicationID);
  }
  // Otherwise the one new operation of this kind, if there is exactly one.
  std::optional<std::string> found;
  int fresh = 0;
  for (const auto& o : hostedOperations_) {
    if (o.kind != kind || std::ranges::find(before, o.id) != before.end()) continue;
    ++fresh;
    found = o.publicationID;
  }
  co_return Found(fresh == 1 ? found : std::nullopt);
}

}  // namespace ruroz
