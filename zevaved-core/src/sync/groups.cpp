// The group records: key construction, the subscription check and the value
// forms of subscriptions.
#include "zevaved_core/sync/groups.h"

#include "record_io.h"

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
  for (const auto& s : subscriptions) out.push_back(*json::to_value(s));
  return out;
}

// --- JSON forms ---------------------------------------------------------------

ReadResult<CollectionKey> CollectionKey::deserialize(std::string_view text) { return json::read<CollectionKey>(text); }
void CollectionKey::serialize(std::string& out) const { detail::append(out, *this); }

ReadResult<std::vector<ReleaseEntry>> ReleaseEntry::deserialize(std::string_view text) {
  return json::read<std::vector<ReleaseEntry>>(text);
}

ReadResult<Release> Release::deserialize(std::string_view text) { return json::read<Release>(text); }
ReadResult<Collection> Collection::deserialize(std::string_view text) { return json::read<Collection>(text); }

ReadResult<Rollout> Rollout::from_value(const json::Value& v) { return json::from_value<Rollout>(v); }
std::size_t Rollout::field_of(std::string_view key) { return detail::field_of<Rollout>(key); }

ReadResult<Subscription> Subscription::deserialize(std::string_view text) { return json::read<Subscription>(text); }
ReadResult<Subscription> Subscription::from_value(const json::Value& v) { return json::from_value<Subscription>(v); }
std::size_t Subscription::field_of(std::string_view key) { return detail::field_of<Subscription>(key); }
void Subscription::serialize(std::string& out) const { detail::append(out, *this); }

ReadResult<std::vector<OwnedEntry>> OwnedEntry::deserialize(std::string_view text) {
  return json::read<std::vector<OwnedEntry>>(text);
}
void OwnedEntry::serialize(std::string& out, std::string_view key, const std::vector<OwnedEntry>& entries, bool first) {
  detail::member_key(out, key, first);
  detail::append(out, entries);
}

ReadResult<std::optional<PendingPlacement>> PendingPlacement::deserialize(std::string_view text) {
  return json::read<std::optional<PendingPlacement>>(text);
}
void PendingPlacement::serialize(std::string& out, const std::optional<PendingPlacement>& placement) {
  detail::append(out, placement);
}

ReadResult<LocalCollection> LocalCollection::deserialize(std::string_view text) {
  return json::read<LocalCollection>(text);
}
std::expected<void, json::Error> LocalCollection::serialize(std::string& out) const {
  return detail::append_checked(out, *this);
}

ReadResult<std::vector<GroupOperation>> GroupOperation::deserialize(std::string_view text) {
  return json::read<std::vector<GroupOperation>>(text);
}
void GroupOperation::serialize(std::string& out, std::string_view key, const std::vector<GroupOperation>& operations,
                               bool first) {
  detail::member_key(out, key, first);
  detail::append(out, operations);
}

ReadResult<GroupState> GroupState::deserialize(std::string_view text) { return json::read<GroupState>(text); }
std::expected<void, json::Error> GroupState::serialize(std::string& out, bool first) const {
  return detail::append_member_checked(out, "groups", first, *this);
}

std::optional<wire::Event> EventValues::next() {
  while (index_ < values_->size()) {
    // A kept value that does not read as an event is skipped without a report.
    if (auto event = wire::Event::from_value((*values_)[index_++])) return std::move(*event);
  }
  return std::nullopt;
}

}  // namespace zevaved_core::sync::groups

// The codecs of the records declared in collection_key.h and groups.h, compiled here once for the
// whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::CollectionKey>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::ReleaseEntry>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::Release>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::Collection>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::Rollout>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::Subscription>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::OwnedEntry>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::PendingPlacement>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::LocalCollection>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::GroupOperation>;
template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::GroupState>;
