#pragma once
// The app's picture of group distribution for the signed-in account at one
// moment: subscriptions, each subscribed collection's local state, the group
// operations the host still has to finish and the interrupted placements that
// need recovery. Built from the host's status reply; no JSON form.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/group_sync/group_local_collection.h"
#include "ruroz_skill_core/sync/sync_json.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

// One group operation the host has not finished.
class GroupOperationStatus {
 public:
  GroupOperationStatus(std::string operationID, GroupCollectionKey key, std::string kind,
                       std::optional<std::string> requestedReleaseID, bool uncertain,
                       std::optional<std::string> blockedReason)
      : operationID_(std::move(operationID)),
        key_(std::move(key)),
        kind_(std::move(kind)),
        requestedReleaseID_(std::move(requestedReleaseID)),
        uncertain_(uncertain),
        blockedReason_(std::move(blockedReason)) {}
  static GroupOperationStatus presenting(std::string operationID, GroupCollectionKey key, std::string kind,
                                         std::optional<std::string> requestedReleaseID, bool uncertain,
                                         std::optional<std::string> blockedReason) {
    return {std::move(operationID), std::move(key), std::move(kind), std::move(requestedReleaseID), uncertain,
            std::move(blockedReason)};
  }

  const std::string& operationID() const { return operationID_; }  // empty when the host gave none
  const GroupCollectionKey& key() const { return key_; }
  const std::string& kind() const { return kind_; }
  const std::optional<std::string>& requestedReleaseID() const { return requestedReleaseID_; }
  // The host cannot tell whether the service took the operation.
  bool uncertain() const { return uncertain_; }
  // The member's text on why it waits; absent when it does not.
  const std::optional<std::string>& blockedReason() const { return blockedReason_; }
  bool operator==(const GroupOperationStatus&) const = default;

 private:
  std::string operationID_;
  GroupCollectionKey key_;
  std::string kind_;
  std::optional<std::string> requestedReleaseID_;
  bool uncertain_;
  std::optional<std::string> blockedReason_;
};

// One interrupted group placement whose journal needs recovery.
struct GroupRecoveryRecord {
  std::string journalID;
  std::filesystem::path backupDirectory;
  std::optional<std::filesystem::path> stagedDirectory;
  std::vector<std::filesystem::path> preservedDirectories;
  std::vector<std::string> paths;  // what the journal touched
  bool requiresReview = false;

  bool operator==(const GroupRecoveryRecord&) const = default;
};

class GroupSyncStatus {
 public:
  GroupSyncStatus(std::optional<SyncAccount> account, std::string directoryEpoch,
                  std::vector<SyncJSON> directoryMemberships, std::vector<SyncJSON> directoryEvents,
                  std::vector<GroupSubscription> subscriptions, bool recoveryUnavailable, bool available,
                  std::vector<GroupLocalCollection> collections, std::vector<GroupOperationStatus> operations,
                  std::int64_t pendingOperations, std::int64_t blockedOperations,
                  std::vector<GroupRecoveryRecord> recovery)
      : account_(std::move(account)),
        directoryEpoch_(std::move(directoryEpoch)),
        directoryMemberships_(std::move(directoryMemberships)),
        directoryEvents_(std::move(directoryEvents)),
        subscriptions_(std::move(subscriptions)),
        recoveryUnavailable_(recoveryUnavailable),
        available_(available),
        collections_(std::move(collections)),
        operations_(std::move(operations)),
        pendingOperations_(pendingOperations),
        blockedOperations_(blockedOperations),
        recovery_(std::move(recovery)) {}
  // From the host's status reply: a fresh epoch on every build, so a view can
  // tell two snapshots apart even when their contents agree; the counts from
  // the operations; no directory values and no recovery offered.
  static GroupSyncStatus presenting(std::optional<SyncAccount> account, bool available,
                                    std::vector<GroupSubscription> subscriptions,
                                    std::vector<GroupLocalCollection> collections,
                                    std::vector<GroupOperationStatus> operations);

  const std::optional<SyncAccount>& account() const { return account_; }  // absent when signed out
  const std::string& directoryEpoch() const { return directoryEpoch_; }   // lowercase UUID text
  const std::vector<SyncJSON>& directoryMemberships() const { return directoryMemberships_; }
  const std::vector<SyncJSON>& directoryEvents() const { return directoryEvents_; }
  const std::vector<GroupSubscription>& subscriptions() const { return subscriptions_; }
  bool recoveryUnavailable() const { return recoveryUnavailable_; }
  bool available() const { return available_; }
  const std::vector<GroupLocalCollection>& collections() const { return collections_; }
  const std::vector<GroupOperationStatus>& operations() const { return operations_; }
  std::int64_t pendingOperations() const { return pendingOperations_; }
  std::int64_t blockedOperations() const { return blockedOperations_; }
  const std::vector<GroupRecoveryRecord>& recovery() const { return recovery_; }

 private:
  std::optional<SyncAccount> account_;
  std::string directoryEpoch_;
  std::vector<SyncJSON> directoryMemberships_;
  std::vector<SyncJSON> directoryEvents_;
  std::vector<GroupSubscription> subscriptions_;
  bool recoveryUnavailable_;
  bool available_;
  std::vector<GroupLocalCollection> collections_;
  std::vector<GroupOperationStatus> operations_;
  std::int64_t pendingOperations_;
  std::int64_t blockedOperations_;
  std::vector<GroupRecoveryRecord> recovery_;
};

}  // namespace ruroz
