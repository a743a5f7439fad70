#pragma once
// A group collection as the app names it and sees it: the key that identifies
// it everywhere, whether group distribution is on, one member's subscription
// to it and the collection as the group's directory lists it. Readers take
// one JSON value by the shared record rules (required keys present, not null
// and of their type; absent and null optionals alike; unknown keys ignored)
// and check nothing more; the explicit checks are GroupCollectionKey::create
// and GroupSubscription::validate. Texts compare under canonical equivalence.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

// Built in code only through the checking factory; the JSON form ("groupID",
// "collectionID", the app's own spelling) takes the texts as they are.
class GroupCollectionKey {
 public:
  // Both ids must be canonical ids, the group's first; else protocolViolation.
  static std::expected<GroupCollectionKey, SyncFailure> create(std::string groupID, std::string collectionID);

  const std::string& groupID() const { return groupID_; }
  const std::string& collectionID() const { return collectionID_; }
  // The collection's resource below the service's group interface.
  std::string path() const { return "/groups/" + groupID_ + "/collections/" + collectionID_; }
  std::string storageKey() const { return groupID_ + "/" + collectionID_; }

  JSONValue toJSONValue() const;
  static RecordResult<GroupCollectionKey> read(const JSONValue& value);
  bool operator==(const GroupCollectionKey& other) const;
  // Over the group id, then the collection id; equal keys hash alike.
  std::size_t hash() const;

 private:
  friend class RecordReader;
  GroupCollectionKey() = default;
  std::string groupID_;
  std::string collectionID_;
};

// Whether group distribution is on, and the most a placement may stage.
class GroupDistributionAvailability {
 public:
  static constexpr std::int64_t stagedBytesLimit = 64 * 1024 * 1024;

  // The size is clamped into 1 ... 64 MiB.
  GroupDistributionAvailability(bool enabled, std::int64_t maximumStagedBytes);

  bool enabled() const { return enabled_; }
  std::int64_t maximumStagedBytes() const { return maximumStagedBytes_; }
  bool operator==(const GroupDistributionAvailability&) const = default;

 private:
  bool enabled_;
  std::int64_t maximumStagedBytes_;
};

struct GroupSubscription {
  static constexpr std::string_view automaticPublished = "automatic_published";

  std::string collectionId;
  std::string groupId;
  std::string accountId;
  std::int64_t version = 0;
  std::string policy;
  std::string desiredReleaseId;
  std::string acceptedAt;  // only its presence is tested

  // The collection subscribed to, by the checking factory.
  std::expected<GroupCollectionKey, SyncFailure> key() const;
  // Whether the subscription is in rule for the account: canonical group and
  // collection ids, the account's own, a canonical desired release, a version
  // in 1 ... 2^31-1, the one policy the app follows, a time of acceptance.
  // Every refusal is protocolViolation.
  std::expected<void, SyncFailure> validate(const SyncAccount& account) const;

  JSONValue toJSONValue() const;
  static RecordResult<GroupSubscription> read(const JSONValue& value);
  bool operator==(const GroupSubscription& other) const;
};

// No checks of its own: the directory's reader checks it.
struct GroupCollection {
  std::string collectionId;
  std::string groupId;
  std::int64_t version = 0;
  std::string name;
  std::string description;
  std::optional<std::string> currentReleaseId;  // absent while nothing is published

  // An absent current release is left out.
  JSONValue toJSONValue() const;
  static RecordResult<GroupCollection> read(const JSONValue& value);
  bool operator==(const GroupCollection& other) const;
};

}  // namespace ruroz

template <>
struct std::hash<ruroz::GroupCollectionKey> {
  std::size_t operator()(const ruroz::GroupCollectionKey& key) const noexcept { return key.hash(); }
};
