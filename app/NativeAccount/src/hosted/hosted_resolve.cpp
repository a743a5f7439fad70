// Retrying and resolving hosted operations.
#include <algorithm>

#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

namespace {

// A refresh is an action with no work of its own: the gate's reload after
// it is the refresh.
PersonalSyncSession::Task<AppResult<void>> nothing(EngineClient&, std::string) { co_return succeeded; }

}  // namespace

void PersonalSyncSession::refreshPublicationOperations() { hostHostedPerform(true, nothing); }

void PersonalSyncSession::retryPublicationOperation(const std::string& id) { hostResolveOperation(id, true); }

void PersonalSyncSession::resolvePublicationOperation(const std::string& id) { hostResolveOperation(id, false); }

void PersonalSyncSession::hostResolveOperation(std::string id, bool retry) {
  hostHostedPerform(true, [this, id = std::move(id), retry](EngineClient& host, std::string epoch) {
    return hostedResolution(host, std::move(epoch), id, retry);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostedResolution(EngineClient& host,
                                                                                std::string epoch, std::string id,
                                                                                bool retry) {
  setHostedCurrent(std::nullopt);
  JSONValue params = JSONValue::object({{"operationId", id}});
  auto call = tasks::hostCall(host, retry ? "hosted.retry" : "hosted.resolve", std::move(params));
  auto reply = co_await call;
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  if (auto current = co_await checkHostHosted(epoch, true); !current) co_return current;
  if (auto reloaded = co_await reloadHostOperations(host, epoch); !reloaded) co_return reloaded;
  // A review made before the retry or resolve may no longer match what the
  // service holds: it cannot be published any more.
  setHostedReview(std::nullopt);
  hostPublishToken_.reset();
  setMessage(resolutionMessage(resolution((*reply)["resolution"].string())));

  auto listed = std::ranges::find(hostedOperations_, id, &HostedOperation::id);
  if (listed == hostedOperations_.end()) co_return succeeded;
  const std::string publicationID = listed->publicationID;
  AppResult<HostedDraft> draft = co_await hostReadDraft(publicationID, host);
  if (auto current = co_await checkHostHosted(epoch, true); !current) co_return current;
  if (draft) {
    setHostedDraft(std::move(*draft));
    co_return succeeded;
  }
  // No draft any more: the one shown goes only when it is this publication's.
  const auto* refusal = std::get_if<EngineError>(&draft.error());
  if (!refusal || refusal->kind() != EngineError::Kind::host || refusal->code() != "not_found")
    co_return std::unexpected(draft.error());
  if (hostedDraft_ && hostedDraft_->publicationId == publicationID) setHostedDraft(std::nullopt);
  co_return succeeded;
}

std::string PersonalSyncSession::resolutionMessage(const std::optional<HostedOperationResolution>& resolution) {
  using K = HostedOperationResolution::Kind;
  static constexpr std::string_view reread =
      "; nothing changed. Current state was re-read, so you can request a new review or withdraw.";
  if (!resolution || resolution->kind == K::unknown)
    return "The service holds no confirmed result for this operation, and a request already sent may still apply. "
           "Current state was re-read and is authoritative; refresh it again before acting.";
  switch (resolution->kind) {
    case K::applied: return "The saved operation\u2019s committed result was retained. Current state is shown above.";
    case K::notApplied: return "This operation was never sent to the service" + std::string(reread);
    case K::rejected: {
      std::string text = "The service rejected this operation";
      if (!resolution->reason.empty()) text += " (" + resolution->reason + ")";
      return text + std::string(reread);
    }
    case K::unknown: break;
  }
  return resolutionMessage(std::nullopt);
}

}  // namespace ruroz
