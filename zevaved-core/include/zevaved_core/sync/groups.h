#pragma once
// Group records: what a group publishes (collections, releases, rollouts),
// this account's subscriptions, and the per-account group state kept in the
// partition document (local collections and queued group requests).
//
// Readers never check ids or names. In particular `installName` and the
// stored `path` and `destination` values come from the service or from a
// stored document and are only read here: they are unchecked and must be
// validated as folder names (or confined paths) wherever they are used.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/agents/group_links.h"
#include "zevaved_core/sync/collection_key.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/shares.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::groups {

namespace json = zevaved_contracts::json;
using wire::ReadResult;

struct ReleaseEntry {
  std::string skillId;
  std::string revisionId;
  std::string installName;  // unchecked: validate as a folder name before use

  // A JSON array of entries.
  static ReadResult<std::vector<ReleaseEntry>> deserialize(std::string_view text);
  static constexpr std::string_view json_name = "ReleaseEntry";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("skillId", &ReleaseEntry::skillId),
        field("revisionId", &ReleaseEntry::revisionId),
        field("installName", &ReleaseEntry::installName),
    };
  }
  bool operator==(const ReleaseEntry&) const = default;
};

struct Release {
  std::string releaseId;
  std::string groupId;
  std::string collectionId;
  std::int64_t sequence = 0;
  std::vector<ReleaseEntry> entries;
  std::string notes;
  std::string publishedAt;
  std::string reviewId;
  std::optional<std::string> rollbackOfReleaseId;

  static ReadResult<Release> deserialize(std::string_view text);
  static constexpr std::string_view json_name = "Release";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("releaseId", &Release::releaseId),
        field("groupId", &Release::groupId),
        field("collectionId", &Release::collectionId),
        field("sequence", &Release::sequence),
        field("entries", &Release::entries),
        field("notes", &Release::notes),
        field("publishedAt", &Release::publishedAt),
        field("reviewId", &Release::reviewId),
        field("rollbackOfReleaseId", &Release::rollbackOfReleaseId),
    };
  }
  bool operator==(const Release&) const = default;
};

struct Collection {
  std::string collectionId;
  std::string groupId;
  std::int64_t version = 0;
  std::optional<std::string> currentReleaseId;

  static ReadResult<Collection> deserialize(std::string_view text);
  static constexpr std::string_view json_name = "Collection";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("collectionId", &Collection::collectionId),
        field("groupId", &Collection::groupId),
        field("version", &Collection::version),
        field("currentReleaseId", &Collection::currentReleaseId),
    };
  }
  bool operator==(const Collection&) const = default;
};

struct Rollout {
  std::string deviceId;
  std::string collectionId;
  std::int64_t version = 0;
  std::string desiredReleaseId;
  std::optional<std::string> appliedReleaseId;
  std::string status;
  std::optional<std::string> failureCode;

  static ReadResult<Rollout> from_value(const json::Value& value);
  static std::size_t field_of(std::string_view key);  // any other key gives 7
  static constexpr std::string_view json_name = "Rollout";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("deviceId", &Rollout::deviceId),
        field("collectionId", &Rollout::collectionId),
        field("version", &Rollout::version),
        field("desiredReleaseId", &Rollout::desiredReleaseId),
        field("appliedReleaseId", &Rollout::appliedReleaseId),
        field("status", &Rollout::status),
        field("failureCode", &Rollout::failureCode),
    };
  }
  bool operator==(const Rollout&) const = default;
};

struct Subscription {
  std::string collectionId;
  std::string groupId;
  std::string accountId;
  std::int64_t version = 0;
  std::string policy;
  std::string desiredReleaseId;
  std::string acceptedAt;

  static ReadResult<Subscription> deserialize(std::string_view text);
  static ReadResult<Subscription> from_value(const json::Value& value);
  static std::size_t field_of(std::string_view key);  // any other key gives 7
  void serialize(std::string& out) const;
  static constexpr std::string_view json_name = "Subscription";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("collectionId", &Subscription::collectionId),
        field("groupId", &Subscription::groupId),
        field("accountId", &Subscription::accountId),
        field("version", &Subscription::version),
        field("policy", &Subscription::policy),
        field("desiredReleaseId", &Subscription::desiredReleaseId),
        field("acceptedAt", &Subscription::acceptedAt),
    };
  }
  bool operator==(const Subscription&) const = default;
};

// The service's subscription as the group engine accepts it: canonical ids,
// this account, version 1..2147483647, policy "automatic_published" and a
// non-empty acceptance time; otherwise the protocol violation "subscription".
std::expected<void, SyncError> check_automatic_rollout(const Subscription& subscription, std::string_view account_id);

// One object value per subscription, keys in ascending byte order.
std::vector<json::Value> subscriptions_to_json(const std::vector<Subscription>& subscriptions);

struct OwnedEntry {
  std::string skillId;
  std::string revisionId;
  std::string installName;  // unchecked: validate as a folder name before use
  std::string path;         // unchecked: confine to the placement before use
  std::string bundleHash;

  // A JSON array of entries.
  static ReadResult<std::vector<OwnedEntry>> deserialize(std::string_view text);
  // Appends the member `key` (with a leading comma unless `first`).
  static void serialize(std::string& out, std::string_view key, const std::vector<OwnedEntry>& entries,
                        bool first = false);
  static constexpr std::string_view json_name = "OwnedEntry";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("skillId", &OwnedEntry::skillId),
        field("revisionId", &OwnedEntry::revisionId),
        field("installName", &OwnedEntry::installName),
        field("path", &OwnedEntry::path),
        field("bundleHash", &OwnedEntry::bundleHash),
    };
  }
  bool operator==(const OwnedEntry&) const = default;
};

struct PendingPlacement {
  std::string releaseId;
  std::map<std::string, std::string> targets;  // filled and read by the group engine

  // `null` reads as none.
  static ReadResult<std::optional<PendingPlacement>> deserialize(std::string_view text);
  static void serialize(std::string& out, const std::optional<PendingPlacement>& placement);
  static constexpr std::string_view json_name = "PendingPlacement";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("releaseId", &PendingPlacement::releaseId),
        field("targets", &PendingPlacement::targets),
    };
  }
  bool operator==(const PendingPlacement&) const = default;
};

struct LocalCollection {
  CollectionKey key;
  Subscription subscription;
  std::optional<std::string> destination;  // unchecked: validate before use
  std::vector<json::Value> agents;         // agent mappings, objects sorted
  bool approved = false;
  std::optional<std::string> appliedReleaseId;
  std::string status;  // "pending", "updated", "failed", "conflict", "stopped"
  std::optional<std::string> failureCode;
  std::int64_t rolloutVersion = 0;
  std::vector<OwnedEntry> entries;
  std::vector<OwnedEntry> unmanaged;
  std::optional<PendingPlacement> pendingApply;
  std::optional<manage::Agents> connect;
  manage::group_links::Connection connection;

  static ReadResult<LocalCollection> deserialize(std::string_view text);
  // Fails only when a path of the connection is not UTF-8.
  std::expected<void, json::Error> serialize(std::string& out) const;
  static constexpr std::string_view json_name = "LocalCollection";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("key", &LocalCollection::key),
        field("subscription", &LocalCollection::subscription),
        field("destination", &LocalCollection::destination),
        field("agents", &LocalCollection::agents).or_default(),
        field("approved", &LocalCollection::approved),
        field("appliedReleaseId", &LocalCollection::appliedReleaseId),
        field("status", &LocalCollection::status),
        field("failureCode", &LocalCollection::failureCode),
        field("rolloutVersion", &LocalCollection::rolloutVersion),
        field("entries", &LocalCollection::entries),
        field("unmanaged", &LocalCollection::unmanaged).or_default(),
        field("pendingApply", &LocalCollection::pendingApply).or_default(),
        field("connect", &LocalCollection::connect).or_default(),
        field("connection", &LocalCollection::connection).or_default(),
    };
  }
  bool operator==(const LocalCollection&) const = default;
};

struct GroupOperation {
  std::string id;
  CollectionKey key;
  std::string kind;  // "subscribe", "unsubscribe", "rollout"
  json::Value body;  // null is a value; objects sorted
  bool uncertain = false;
  std::optional<std::string> blocked;

  // A JSON array of operations.
  static ReadResult<std::vector<GroupOperation>> deserialize(std::string_view text);
  // Appends the member `key` (with a leading comma unless `first`).
  static void serialize(std::string& out, std::string_view key, const std::vector<GroupOperation>& operations,
                        bool first = false);
  static constexpr std::string_view json_name = "GroupOperation";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("id", &GroupOperation::id),
        field("key", &GroupOperation::key),
        field("kind", &GroupOperation::kind),
        field("body", &GroupOperation::body),
        field("uncertain", &GroupOperation::uncertain).or_default(),
        field("blocked", &GroupOperation::blocked).or_default(),
    };
  }
  bool operator==(const GroupOperation&) const = default;
};

// The `groups` member of the partition document.
struct GroupState {
  bool continuityLost = false;
  std::map<std::string, LocalCollection> collections;  // by groupId + "/" + collectionId
  std::vector<GroupOperation> queue;
  std::vector<GroupOperation> retained;
  std::vector<shares::ShareRequest> pendingShares;

  static ReadResult<GroupState> deserialize(std::string_view text);
  // Appends the member `groups` (with a leading comma unless `first`).
  // Fails only when a path of a connection is not UTF-8.
  std::expected<void, json::Error> serialize(std::string& out, bool first = false) const;
  static constexpr std::string_view json_name = "GroupState";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("continuityLost", &GroupState::continuityLost).or_default(),
        field("collections", &GroupState::collections).or_default(),
        field("queue", &GroupState::queue).or_default(),
        field("retained", &GroupState::retained).or_default(),
        field("pendingShares", &GroupState::pendingShares).or_default(),
    };
  }
  bool operator==(const GroupState&) const = default;
};

// The most operations the queue holds, and the most finished ones kept.
inline constexpr std::size_t GROUP_QUEUE_LIMIT = 1000;
inline constexpr std::size_t GROUP_RETAINED_LIMIT = 200;

// Moves the first queued operation with this id to the end of `retained`,
// finished for `reason` and no longer uncertain; only the newest retained
// operations are kept. Does nothing for an unknown id. Stores nothing.
void take_group_operation(GroupState& state, std::string_view operation_id, std::string_view reason);

// One queued group write as the group status shows it.
struct OperationStatus {
  std::string operationId;
  std::string groupId;
  std::string collectionId;
  std::string kind;
  // The release the write asks for: its body's `desiredReleaseId`, else its
  // `acceptedReleaseId`, when that is a text.
  std::optional<std::string> requestedReleaseId;
  std::optional<std::string> blocked;
  bool uncertain = false;
  bool operator==(const OperationStatus&) const = default;
};

// The group state of this device as last refreshed: copies, in the stored
// order (collections by key text, operations as queued).
struct GroupStatus {
  std::vector<json::Value> memberships;
  std::vector<json::Value> subscriptions;
  std::vector<LocalCollection> collections;
  std::vector<OperationStatus> operations;
  bool available = false;
};

// Reads kept change-feed values as events, in order, skipping every value
// that does not read as one. The values must outlive the sequence.
class EventValues {
 public:
  explicit EventValues(const std::vector<json::Value>& values) : values_(&values) {}
  std::optional<wire::Event> next();

 private:
  const std::vector<json::Value>* values_;
  std::size_t index_ = 0;
};

inline EventValues decode_events(const std::vector<json::Value>& values) { return EventValues(values); }

}  // namespace zevaved_core::sync::groups

// These records' codecs are compiled once, in groups.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::ReleaseEntry>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::Release>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::Collection>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::Rollout>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::Subscription>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::OwnedEntry>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::PendingPlacement>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::LocalCollection>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::GroupOperation>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::groups::GroupState>;
