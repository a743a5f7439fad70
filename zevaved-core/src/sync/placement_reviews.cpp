// Placement and collection reviews, and approving a placement. Reviews write
// nothing of their own: they refresh the subscriptions and download the
// release, and what they return is stored by the host under a review token.
// Approval proves that the subscription did not move since and hands the
// review to apply.
#include <string>

#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_core/sync/placements.h"

namespace zevaved_core::sync::groups {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kSubscribeFirst = "subscribe to this collection first";
constexpr std::string_view kSubscriptionChanged = "the subscription changed; review again";
constexpr std::string_view kNoCurrentRelease = "this collection has no current release";

// Whether the subscriptions as last received from the service name the key.
bool service_lists(const std::vector<json::Value>& subscriptions, const CollectionKey& key) {
  for (const auto& s : subscriptions) {
    if (!s.is_object()) continue;
    const json::Value* group = s.find("groupId");
    const json::Value* collection = s.find("collectionId");
    if (group && group->is_string() && collection && collection->is_string() && group->as_string() == key.groupId &&
        collection->as_string() == key.collectionId)
      return true;
  }
  return false;
}

// Refreshes the subscriptions; paused when `generation` moved since `seen`.
std::expected<void, SyncError> refresh(SyncEngine& engine, std::uint64_t seen) {
  ZV_TRY(refresh_subscriptions(engine));
  return engine.check_generation(seen);
}

}  // namespace

std::expected<PlacementReview, SyncError> review_placement(SyncEngine& engine, const CollectionKey& key,
                                                           std::string_view destination,
                                                           std::vector<json::Value> agents) {
  ZV_TRY(engine.group_preamble());
  const std::uint64_t seen = engine.generation();
  ZV_TRY(refresh(engine, seen));

  const auto& partition = *engine.partition();
  auto found = partition.groups.collections.find(key.map_key());
  if (found == partition.groups.collections.end() || !service_lists(partition.subscriptions, key))
    return std::unexpected(SyncError::local_conflict(std::string(kSubscribeFirst)));
  const LocalCollection local = found->second;

  ReleaseContent release = ZV_TRY(engine.fetch_collection_release(key, local.subscription.desiredReleaseId));
  ZV_TRY(engine.check_generation(seen));

  const manage::Agents choice = local.connect.value_or(manage::Agents{true, true});
  std::optional<LocalCollection> previous;
  if (local.approved) previous = local;
  PlacementReview review = ZV_TRY(check_placement_destination(engine, std::move(release), local.subscription,
                                                              std::string(destination), std::move(agents),
                                                              std::move(previous)));
  review.claude = choice.claude;
  review.codex = choice.codex;
  return review;
}

std::expected<void, SyncError> approve_placement(SyncEngine& engine, const PlacementReview& review) {
  ZV_TRY(engine.group_preamble());
  const std::uint64_t seen = engine.generation();
  const auto& signed_in = engine.account();
  if (!signed_in || signed_in->accountID != review.release.account.accountID ||
      signed_in->deviceID != review.release.account.deviceID)
    return std::unexpected(SyncError::account_mismatch());
  ZV_TRY(refresh(engine, seen));

  const auto& collections = engine.partition()->groups.collections;
  auto found = collections.find(review.release.key.map_key());
  if (found == collections.end() || found->second.subscription != review.subscription)
    return std::unexpected(SyncError::local_conflict(std::string(kSubscriptionChanged)));
  return apply_placement(engine, review);
}

std::expected<ReleaseContent, SyncError> review_collection(SyncEngine& engine, const CollectionKey& key) {
  ZV_TRY(engine.group_preamble());
  const std::uint64_t seen = engine.generation();
  const std::string body = ZV_TRY(engine.get("/groups/" + key.groupId + "/collections/" + key.collectionId));
  const Collection record = ZV_TRY(decode_response<Collection>(body));
  ZV_TRY(engine.check_generation(seen));

  if (!record.currentReleaseId || !wire::valid_id(*record.currentReleaseId) || record.collectionId != key.collectionId ||
      record.groupId != key.groupId || record.version <= 0)
    return std::unexpected(SyncError::local_conflict(std::string(kNoCurrentRelease)));
  return engine.fetch_collection_release(key, *record.currentReleaseId);
}

std::expected<ReleaseContent, SyncError> review_collection_release(SyncEngine& engine, const CollectionKey& key,
                                                                   std::string_view release_id) {
  ZV_TRY(engine.group_preamble());
  return engine.fetch_collection_release(key, release_id);
}

}  // namespace zevaved_core::sync::groups
