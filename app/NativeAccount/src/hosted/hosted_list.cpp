// The account's publications, a skill's visibility and a publication's web address.
#include "../groups/group_host_reading.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

void PersonalSyncSession::refreshPublications() {
  // Listing changes nothing at the service, so it needs no publishing grant
  // and does not go through the gate; it runs only where the gate would.
  if (!configuration_.enabled() || !hostedAvailable_ || !identity_ || deviceRecovery_ || offline_ ||
      (status_ && status_->paused()) || !host_)
    return;
  EngineClient* host = host_.get();
  perform([this, host, epoch = epoch_] { return reloadHostPublications(*host, epoch); });
}

HostedVisibility PersonalSyncSession::visibility(std::string_view skillID) const {
  return HostedVisibility::of(skillID, publications_);
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::reloadHostPublications(EngineClient& host,
                                                                                      std::string epoch) {
  auto call = tasks::hostCall(host, "hosted.mine", JSONValue::object());
  auto reply = co_await call;
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  const bool cancelled = co_await tasks::cancelled();
  static const AppResult<void> moved = std::unexpected(AppFailure(TaskCancelled{}));
  if (cancelled || epoch_ != epoch || !identity_) co_return moved;
  auto listed = group_reading::decodeList<HostedPublicationSummary>((*reply)["publications"]);
  if (!listed) co_return std::unexpected(listed.error());
  setPublications(std::move(*listed));
  setPublicationsLoaded(true);
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::reloadHostAddress(std::string publicationID,
                                                                                 EngineClient& host,
                                                                                 std::string epoch) {
  JSONValue params = JSONValue::object({{"publicationId", publicationID}});
  auto call = tasks::hostCall(host, "hosted.address", std::move(params));
  auto reply = co_await call;
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  if (auto current = co_await checkHostHosted(epoch, true); !current) co_return current;
  auto address = HostedAddress::read(*reply);
  if (!address) co_return std::unexpected(AppFailure(address.error()));
  // The address of another publication than asked for is not this one's.
  if (address->publicationId != publicationID) co_return group_reading::invalidResponse();
  setHostedAddress(std::move(*address));
  auto listed = co_await reloadHostPublications(host, std::move(epoch));
  co_return listed;
}

}  // namespace ruroz
