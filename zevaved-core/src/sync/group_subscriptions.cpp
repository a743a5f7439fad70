// The subscription refresh: the service is the authority on subscriptions,
// and the local collections follow its list. A collection whose
// subscription went away, changed without one unbroken step, or whose group
// revoked the account is stopped here; the list is read and checked in full
// before anything local changes.
#include <algorithm>
#include <map>
#include <set>

#include "group_pages.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"

namespace zevaved_core::sync::groups {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view kSubscriptionsPath = "/account/subscriptions";
constexpr std::string_view kRevoked = "membership.revoked";
constexpr std::string_view kChanged = "subscription.changed";
constexpr std::string_view kPublished = "collection.published";

// A rise from `stored` to `listed` counts as one unbroken step when it is
// exactly one version and the kept "subscription.changed" events of the
// collection name that version once and nothing beyond it.
bool continuous(const std::vector<wire::Event>& events, const CollectionKey& key, std::int64_t stored,
                std::int64_t listed) {
  if (stored == INT64_MAX || listed != stored + 1) return false;
  std::size_t seen = 0, at_listed = 0;
  for (const wire::Event& e : events) {
    if (e.kind != kChanged || e.groupId != key.groupId || e.entityId != key.collectionId) continue;
    ++seen;
    if (!e.version || *e.version > listed) return false;
    if (*e.version == listed) ++at_listed;
  }
  return seen > 0 && at_listed == 1;
}

bool consumed(const json::Value& value) {
  if (!value.is_object()) return false;
  const json::Value* kind = value.find("kind");
  if (!kind || !kind->is_string()) return false;
  const std::string& k = kind->as_string();
  return k == kRevoked || k == kChanged || k == kPublished;
}

}  // namespace

std::expected<void, SyncError> refresh_subscriptions(SyncEngine& engine) {
  if (!engine.account()) return std::unexpected(SyncError::account_required());
  const std::uint64_t seen = engine.generation();
  if (!engine.partition()) return std::unexpected(SyncError::protocol("partition loaded by begin"));

  std::vector<Subscription> listed = ZV_TRY(read_group_list<Subscription>(engine, kSubscriptionsPath, seen));
  ZV_TRY(engine.check_generation(seen));

  const wire::Account identity = ZV_TRY(engine.partition_identity());
  std::map<std::string, const Subscription*> by_key;
  for (const Subscription& s : listed) {
    ZV_TRY(check_automatic_rollout(s, identity.accountID));
    if (!by_key.emplace(s.groupId + "/" + s.collectionId, &s).second)
      return std::unexpected(SyncError::protocol(std::string(DUPLICATE_SUBSCRIPTION_TEXT)));
  }

  std::vector<wire::Event> events;
  std::set<std::string> revoked;
  {
    EventValues values = decode_events(engine.partition()->deferred);
    while (auto event = values.next()) {
      if (event->kind == kRevoked && event->groupId) revoked.insert(*event->groupId);
      events.push_back(std::move(*event));
    }
  }
  ZV_TRY(engine.require_no_incomplete_journal());

  // The checks see the collections as they were before the first stop.
  std::vector<std::pair<CollectionKey, std::int64_t>> before;
  const bool continuity_lost = engine.partition()->groups.continuityLost;
  for (const auto& [text, collection] : engine.partition()->groups.collections)
    before.emplace_back(collection.key, collection.subscription.version);
  for (const auto& [key, stored] : before) {
    auto found = by_key.find(key.map_key());
    const bool stop = found == by_key.end() || revoked.contains(key.groupId) || continuity_lost ||
                      (found->second->version != stored && !continuous(events, key, stored, found->second->version));
    if (stop) ZV_TRY(engine.mark_collection_stopped(key));
  }

  auto& partition = *engine.partition();
  for (const auto& [text, s] : by_key) {
    auto local = partition.groups.collections.find(text);
    if (local != partition.groups.collections.end()) {
      LocalCollection& c = local->second;
      c.subscription = *s;
      if (c.approved && c.appliedReleaseId != s->desiredReleaseId) c.status = "pending";
      continue;
    }
    LocalCollection fresh;
    fresh.key = CollectionKey{s->groupId, s->collectionId};
    fresh.subscription = *s;
    fresh.status = "pending";
    partition.groups.collections.emplace(text, std::move(fresh));
  }

  std::erase_if(partition.memberships, [&](const json::Value& m) {
    if (!m.is_object()) return false;
    const json::Value* group = m.find("groupId");
    return group && group->is_string() && revoked.contains(group->as_string());
  });
  partition.groups.continuityLost = false;
  partition.subscriptions = subscriptions_to_json(listed);
  std::erase_if(partition.deferred, consumed);
  return engine.persist();
}

std::expected<std::vector<json::Value>, SyncError> group_subscriptions(SyncEngine& engine) {
  ZV_TRY(engine.group_preamble());
  ZV_TRY(refresh_subscriptions(engine));
  return engine.partition()->subscriptions;
}

}  // namespace zevaved_core::sync::groups
