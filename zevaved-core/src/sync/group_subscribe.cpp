// Subscribing to a collection and ending a subscription: both queued, and
// sent later by the group pass.
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_directory.h"

namespace zevaved_core::sync::groups {

namespace json = zevaved_contracts::json;

std::expected<std::string, SyncError> subscribe_to_collection(SyncEngine& engine, const ReleaseContent& review,
                                                              std::int64_t expected_version) {
  ZV_TRY(engine.group_preamble());
  const auto& account = engine.account();
  // Read as unsigned, a negative version lands far above the limit.
  const bool ours = account && review.account.accountID == account->accountID &&
                    review.account.deviceID == account->deviceID &&
                    static_cast<std::uint64_t>(expected_version) <= static_cast<std::uint64_t>(MAX_EXPECTED_VERSION);
  if (!ours) return std::unexpected(SyncError::local_conflict(std::string(FOREIGN_REVIEW_TEXT)));
  ZV_TRY(check_release_entries(review.release, review.key, review.release.releaseId));

  // The request names the reviewed release, whatever the collection's
  // current one is by the time it is sent.
  json::Value body = json::Value::object();
  body.add("acceptedReleaseId", review.release.releaseId)
      .add("consent", true)
      .add("expectedVersion", expected_version)
      .add("policy", SUBSCRIBE_POLICY);
  return engine.queue_group_operation(review.key, "subscribe", std::move(body));
}

std::expected<std::string, SyncError> unsubscribe_from_collection(SyncEngine& engine, const CollectionKey& key) {
  ZV_TRY(engine.group_preamble());
  ZV_TRY(engine.require_no_incomplete_journal());
  const auto& collections = engine.partition()->groups.collections;
  auto found = collections.find(key.map_key());
  if (found == collections.end()) return std::unexpected(SyncError::local_conflict(std::string(NOT_SUBSCRIBED_HERE_TEXT)));
  const std::int64_t version = found->second.subscription.version;

  // Stopping retires the collection's waiting writes, so the queue's one
  // write per collection rule lets the request in.
  ZV_TRY(engine.mark_collection_stopped(key));
  json::Value body = json::Value::object();
  body.add("expectedVersion", version);
  return engine.queue_group_operation(key, "unsubscribe", std::move(body));
}

}  // namespace zevaved_core::sync::groups
