// Stopping group collections on this computer: one collection when the
// service or the user ends it, every collection of an identity that leaves;
// and bringing a collection's agent links in line with its state.
#include <string>
#include <vector>

#include "sync_detail.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/db.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

using detail::kLoadedByBegin;
constexpr std::string_view kNotConnected = "Not connected to your agents: {}";
constexpr std::string_view kSubscriptionStopped = "subscription_stopped";

constexpr std::string_view kDeactivatePlacement =
    "UPDATE managed_placements SET active = ?2, updated_at = ?3 WHERE path = ?1";
constexpr std::string_view kDeactivateOwn =
    "UPDATE managed_placements SET active = 0, updated_at = ?3 WHERE account_id = ?1 AND device_id = ?2";

bool same_collection(const groups::CollectionKey& a, const groups::CollectionKey& b) {
  return a.groupId == b.groupId && a.collectionId == b.collectionId;
}

}  // namespace

std::expected<void, SyncError> SyncEngine::mark_collection_stopped(const groups::CollectionKey& key) {
  if (!partition_) return std::unexpected(SyncError::protocol(std::string(kLoadedByBegin)));
  const std::string key_text = key.map_key();
  groups::GroupState& state = partition_->groups;
  auto found = state.collections.find(key_text);
  if (found == state.collections.end()) return {};

  // The stop, the finished writes and the free placement are stored
  // together: a stop kept without its row update would leave the folder
  // reserved for good. On failure the loaded state goes back to what is
  // stored.
  groups::GroupState before = state;
  auto stop = [&]() -> std::expected<void, SyncError> {
    groups::LocalCollection& collection = found->second;
    collection.approved = false;
    collection.status = "stopped";
    collection.failureCode.reset();
    collection.pendingApply.reset();
    const std::optional<std::string> destination = collection.destination;

    std::vector<std::string> finished;
    for (const auto& op : state.queue)
      if (same_collection(op.key, key)) finished.push_back(op.id);
    // Ids are unique within the queue, so each takes the entry it names, in
    // queue order.
    for (const auto& id : finished) groups::take_group_operation(state, id, kSubscriptionStopped);

    auto transaction = ZV_TRY(Transaction::begin(engine_.db(), Transaction::Mode::Immediate));
    ZV_TRY(persist());
    if (destination) ZV_TRY(engine_.db().run(kDeactivatePlacement, *destination, 0, clock_seconds()));
    ZV_TRY(transaction.commit());
    return {};
  };
  if (auto stopped = stop(); !stopped) {
    partition_->groups = std::move(before);
    return stopped;
  }
  return connect_collection_agents(key_text);
}

std::expected<void, SyncError> SyncEngine::connect_collection_agents(std::string_view key_text) {
  if (!partition_) return std::unexpected(SyncError::protocol(std::string(kLoadedByBegin)));
  auto found = partition_->groups.collections.find(std::string(key_text));
  if (found == partition_->groups.collections.end()) return {};
  if (!library_home_) return {};
  const groups::LocalCollection collection = found->second;

  manage::group_links::Connection connection;
  if (auto linked = link_collection_skills(collection, std::nullopt)) {
    connection = std::move(*linked);
  } else {
    // What was connected before stays recorded, so that a later attempt
    // can still undo it.
    connection.links = collection.connection.links;
    connection.codexOff = collection.connection.codexOff;
    connection.notConnected = {zevaved_contracts::fill(kNotConnected, {linked.error().text()})};
  }
  if (connection == collection.connection) return {};

  auto still = partition_->groups.collections.find(std::string(key_text));
  if (still != partition_->groups.collections.end()) still->second.connection = std::move(connection);
  return persist();
}

std::expected<void, SyncError> SyncEngine::stop_collection_locally(const groups::CollectionKey& key) {
  if (!groups_available_) return std::unexpected(SyncError::unavailable(std::string(GROUPS_UNAVAILABLE_TEXT)));
  ZV_TRY(begin());
  ZV_TRY(require_no_incomplete_journal());
  if (!partition_->groups.collections.contains(key.map_key()))
    return std::unexpected(SyncError::local_conflict(std::string(NOT_SUBSCRIBED_HERE_TEXT)));
  return mark_collection_stopped(key);
}

std::expected<void, SyncError> SyncEngine::retire_groups() {
  if (!account_) return {};
  ZV_TRY(engine_.db().run(kDeactivateOwn, account_->accountID, account_->deviceID, clock_seconds()));
  ZV_TRY(begin());

  std::vector<groups::CollectionKey> keys;
  for (const auto& [text, collection] : partition_->groups.collections) keys.push_back(collection.key);
  std::optional<SyncError> first_failure;
  for (const auto& key : keys) {
    auto stopped = mark_collection_stopped(key);
    if (!stopped && !first_failure) first_failure = std::move(stopped.error());
  }
  const bool retired = engine_.retire_group_links().has_value();
  if (first_failure) return std::unexpected(std::move(*first_failure));
  group_detach_requires_recovery_ = !retired;
  return {};
}

}  // namespace zevaved_core::sync
