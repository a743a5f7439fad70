#pragma once
// The host's state of one subscribed collection's placement on this
// computer, as the app reads it: where it lives, which agent folders show it,
// which release is applied, the skill folders it owns, the folders it left in
// place, and how the last placement ended. Read in the app's own spelling
// ("groupID", "collectionID", "appliedReleaseID", "detached"); the session
// reshapes the host's value into this form first.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/group_sync/group_release.h"
#include "ruroz_skill_core/group_sync/group_tree_witness.h"

namespace ruroz {

// One agent's skill folder that shows the collection.
struct GroupAgentMapping {
  std::string agent;
  std::filesystem::path parent;  // written as its file:// address
  bool supportsSeparateRoot = false;

  JSONValue toJSONValue() const;
  // "parent" must be a valid file address (strict parsing); anything else
  // fails the read at that key.
  static RecordResult<GroupAgentMapping> read(const JSONValue& value);
  bool operator==(const GroupAgentMapping& other) const;
};

// A skill folder the collection owns, with its content hash and identity.
struct GroupOwnedEntry {
  GroupReleaseEntry entry;
  std::string path;
  std::string bundleHash;
  GroupTreeWitness witness;

  JSONValue toJSONValue() const;
  static RecordResult<GroupOwnedEntry> read(const JSONValue& value);
  bool operator==(const GroupOwnedEntry& other) const;
};

// A folder left in place that the collection no longer manages.
struct GroupDetachedEntry {
  GroupReleaseEntry entry;
  std::string path;
  std::string bundleHash;

  // The path's last component (a trailing "/" ignored), in lower case.
  std::string name() const;

  JSONValue toJSONValue() const;
  static RecordResult<GroupDetachedEntry> read(const JSONValue& value);
  bool operator==(const GroupDetachedEntry& other) const;
};

class GroupLocalCollection {
 public:
  static constexpr std::string_view pendingStatus = "pending";

  GroupLocalCollection(GroupCollectionKey key, GroupSubscription subscription,
                       std::optional<std::string> destination = std::nullopt,
                       std::vector<GroupAgentMapping> agents = {}, bool approved = false,
                       std::optional<std::string> appliedReleaseID = std::nullopt,
                       std::string status = std::string(pendingStatus),
                       std::optional<std::string> failureCode = std::nullopt, std::int64_t rolloutVersion = 0,
                       std::vector<GroupOwnedEntry> entries = {},
                       std::optional<GroupTreeWitness> rootWitness = std::nullopt,
                       std::optional<std::vector<GroupDetachedEntry>> detached = std::nullopt)
      : subscription(std::move(subscription)),
        destination(std::move(destination)),
        agents(std::move(agents)),
        approved(approved),
        appliedReleaseID(std::move(appliedReleaseID)),
        status(std::move(status)),
        failureCode(std::move(failureCode)),
        rolloutVersion(rolloutVersion),
        entries(std::move(entries)),
        rootWitness(std::move(rootWitness)),
        detached(std::move(detached)),
        key_(std::move(key)) {}

  const GroupCollectionKey& key() const { return key_; }

  GroupSubscription subscription;
  std::optional<std::string> destination;  // absent while not placed
  std::vector<GroupAgentMapping> agents;
  bool approved;
  std::optional<std::string> appliedReleaseID;  // absent before the first placement
  // "pending", "updated", "conflict", "failed", "stopped" or "recovery_required".
  std::string status;
  std::optional<std::string> failureCode;
  std::int64_t rolloutVersion;
  std::vector<GroupOwnedEntry> entries;
  std::optional<GroupTreeWitness> rootWitness;
  // Absent and empty are different records, though both leave nothing
  // unmanaged.
  std::optional<std::vector<GroupDetachedEntry>> detached;

  const std::vector<GroupDetachedEntry>& unmanaged() const;

  // Absent optionals are left out. Reading requires "status", "approved" and
  // "rolloutVersion" although the initialiser has defaults for them.
  JSONValue toJSONValue() const;
  static RecordResult<GroupLocalCollection> read(const JSONValue& value);
  bool operator==(const GroupLocalCollection& other) const;

 private:
  GroupCollectionKey key_;
};

}  // namespace ruroz
