// The group records: key construction, the subscription check and the value
// forms of subscriptions.
#include "zevaved_core/sync/groups.h"

namespace zevaved_core::sync::groups {

namespace {
constexpr std::string_view kInvalidKey = "invalid group or collection";
constexpr std::string_view kBadSubscription = "subscription";
}  // namespace

std::expected<CollectionKey, SyncError> CollectionKey::create(std::string_view group_id,
                                                              std::string_view collection_id) {
  if (!wire::valid_id(group_id) || !wire::valid_id(collection_id))
    return std::unexpected(SyncError::protocol(std::string(kInvalidKey)));
  return CollectionKey{std::string(group_id), std::string(collection_id)};
}

std::expected<void, SyncError> check_automatic_rollout(const Subscription& s, std::string_view account_id) {
  const bool ok = wire::valid_id(s.groupId) && wire::valid_id(s.collectionId) && s.accountId == account_id &&
                  wire::valid_id(s.desiredReleaseId) && s.version >= 1 && s.version <= 2147483647 &&
                  s.policy == "automatic_published" && !s.acceptedAt.empty();
  if (!ok) return std::unexpected(SyncError::protocol(std::string(kBadSubscription)));
  return {};
}

std::vector<json::Value> subscriptions_to_json(const std::vector<Subscription>& subscriptions) {
  std::vector<json::Value> out;
  out.reserve(subscriptions.size());
  for (const auto& s : subscriptions) {
    // Keys in ascending byte order, as every object value is held.
    json::Value v = json::Value::object();
    v.add("acceptedAt", s.acceptedAt)
        .add("accountId", s.accountId)
        .add("collectionId", s.collectionId)
        .add("desiredReleaseId", s.desiredReleaseId)
        .add("groupId", s.groupId)
        .add("policy", s.policy)
        .add("version", s.version);
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace zevaved_core::sync::groups
