// Rollout reports: per collection, what this device has of the release it
// should have. A report names the version the device last saw; the service
// answers the next one. A report goes out only when something it states
// changed, or when the last one was refused for a stale version.
#include <algorithm>

#include "group_pages.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"

namespace zevaved_core::sync::groups {

namespace {

namespace json = zevaved_contracts::json;
using hosted::member_or_null;

constexpr std::string_view kRollout = "rollout";
constexpr std::string_view kRolloutsPath = "/account/rollouts";

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

bool same_collection(const GroupOperation& op, const CollectionKey& key) {
  return op.key.groupId == key.groupId && op.key.collectionId == key.collectionId;
}

// The status a report states, or none when the collection reports nothing.
std::optional<std::string> reported_status(const LocalCollection& c) {
  if (!c.approved) return std::string("pending");
  if (c.status == "failed" || c.status == "conflict" || c.status == "pending" || c.status == "updated")
    return c.status;
  return std::nullopt;
}

// Whether two report bodies state the same thing, their expected version
// aside.
bool same_report(const json::Value& a, const json::Value& b) {
  return std::ranges::all_of(std::array{"desiredReleaseId", "appliedReleaseId", "status", "failureCode"},
                             [&](const char* key) { return json::equal(member_or_null(a, key), member_or_null(b, key)); });
}

LocalCollection* collection_of(SyncEngine& engine, const GroupOperation& op) {
  auto& collections = engine.partition()->groups.collections;
  auto found = collections.find(op.key.map_key());
  return found == collections.end() ? nullptr : &found->second;
}

}  // namespace

std::expected<void, SyncError> queue_rollout_report(SyncEngine& engine, std::string_view key_text) {
  if (!engine.partition()) return std::unexpected(SyncError::protocol("partition loaded by begin"));
  GroupState& state = engine.partition()->groups;
  auto found = state.collections.find(std::string(key_text));
  if (found == state.collections.end() || found->second.status == "stopped") return {};
  const LocalCollection& c = found->second;
  if (std::ranges::any_of(state.queue, [&](const GroupOperation& op) { return !op.blocked && same_collection(op, c.key); }))
    return {};
  const auto status = reported_status(c);
  if (!status) return {};

  json::Value body = json::Value::object();
  body.add("appliedReleaseId", text_or_null(c.appliedReleaseId))
      .add("desiredReleaseId", c.subscription.desiredReleaseId)
      .add("expectedVersion", c.rolloutVersion)
      .add("failureCode", text_or_null(c.failureCode))
      .add("status", *status);

  auto newest = std::ranges::find_if(state.retained.rbegin(), state.retained.rend(), [&](const GroupOperation& op) {
    return op.kind == kRollout && same_collection(op, c.key);
  });
  // A report refused for its version is followed by a fresh one; any other
  // finished report stands for as long as what it stated holds.
  if (newest != state.retained.rend() && newest->blocked != "base_mismatch" && same_report(newest->body, body))
    return {};
  const CollectionKey key = c.key;
  ZV_TRY(engine.queue_group_operation(key, kRollout, std::move(body)));
  return {};
}

std::expected<void, SyncError> check_rollout_reply(SyncEngine& engine, std::string_view body,
                                                   const GroupOperation& op) {
  const Rollout reply = ZV_TRY(decode_response<Rollout>(body));
  const wire::Account identity = ZV_TRY(engine.partition_identity());
  const json::Value& expected = member_or_null(op.body, "expectedVersion");
  const auto expected_version = hosted::integer_value(expected);
  const bool matches =
      reply.deviceId == identity.deviceID && reply.collectionId == op.key.collectionId && reply.version >= 1 &&
      json::equal(member_or_null(op.body, "desiredReleaseId"), json::Value(reply.desiredReleaseId)) &&
      json::equal(member_or_null(op.body, "appliedReleaseId"), text_or_null(reply.appliedReleaseId)) &&
      json::equal(member_or_null(op.body, "status"), json::Value(reply.status)) &&
      json::equal(member_or_null(op.body, "failureCode"), text_or_null(reply.failureCode)) && expected_version &&
      *expected_version == reply.version - 1;
  if (!matches) return std::unexpected(SyncError::protocol(std::string(ROLLOUT_REPLY_TEXT)));
  if (LocalCollection* c = collection_of(engine, op)) c->rolloutVersion = reply.version;
  return {};
}

std::expected<void, SyncError> refresh_rollout_version(SyncEngine& engine, const GroupOperation& op,
                                                       std::uint64_t seen) {
  if (!engine.partition()) return std::unexpected(SyncError::protocol("partition loaded by begin"));
  const std::uint64_t reading = engine.generation();
  const std::vector<Rollout> rollouts = ZV_TRY(read_group_list<Rollout>(engine, kRolloutsPath, reading));
  ZV_TRY(engine.check_generation(seen));
  const wire::Account identity = ZV_TRY(engine.partition_identity());
  const Rollout* mine = nullptr;
  for (const Rollout& r : rollouts) {
    if (r.deviceId != identity.deviceID || r.collectionId != op.key.collectionId) continue;
    if (mine) return std::unexpected(SyncError::protocol(std::string(ROLLOUTS_TEXT)));
    mine = &r;
  }
  if (!mine) return {};
  if (mine->version < 1 || !wire::valid_id(mine->desiredReleaseId))
    return std::unexpected(SyncError::protocol(std::string(ROLLOUT_TEXT)));
  if (LocalCollection* c = collection_of(engine, op)) c->rolloutVersion = mine->version;
  return {};
}

}  // namespace zevaved_core::sync::groups
