#pragma once
// The personal-sync state the app shows, rebuilt from every status snapshot:
// each synced skill's state, the queued and preserved cloud operations and
// the engine's state as a whole; and the four reviews a change is shown as
// before it is applied. Nothing here is stored or sent. The JSON forms of the
// skill state and the operation are the app's own spellings ("cloudID",
// "installedRevisionID"), which the host-sync mapping fills from the host's.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/hosted/hosted_operations.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/skill_records.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

enum class SyncSkillStatus {
  pending,
  installed,
  available,
  stopped,
  removedLocally,
  cloudDeleted,
  conflict,
  failed,
  recoveryRequired,
};

std::string_view name(SyncSkillStatus status);
// Exactly one of the nine names (case-sensitive); anything else is none.
std::optional<SyncSkillStatus> syncSkillStatusFrom(std::string_view name);

class SyncSkillState {
 public:
  SyncSkillState(std::string cloudID, std::optional<SkillIdentity> localIdentity, bool enabled, SyncBase base,
                 std::optional<std::string> localHash = std::nullopt,
                 std::optional<std::string> installedRevisionID = std::nullopt,
                 std::optional<std::string> desiredRevisionID = std::nullopt,
                 SyncSkillStatus status = SyncSkillStatus::pending,
                 std::optional<std::string> failureCode = std::nullopt,
                 std::optional<std::string> failureDetail = std::nullopt)
      : localIdentity(std::move(localIdentity)),
        enabled(enabled),
        base(std::move(base)),
        localHash(std::move(localHash)),
        installedRevisionID(std::move(installedRevisionID)),
        desiredRevisionID(std::move(desiredRevisionID)),
        status(status),
        failureCode(std::move(failureCode)),
        failureDetail(std::move(failureDetail)),
        cloudID_(std::move(cloudID)) {}

  const std::string& cloudID() const { return cloudID_; }
  const std::string& id() const { return cloudID_; }

  std::optional<SkillIdentity> localIdentity;
  bool enabled;
  SyncBase base;
  std::optional<std::string> localHash;
  std::optional<std::string> installedRevisionID;
  std::optional<std::string> desiredRevisionID;
  SyncSkillStatus status;
  std::optional<std::string> failureCode;
  std::optional<std::string> failureDetail;

  // Absent optionals are left out.
  JSONValue toJSONValue() const;
  static RecordResult<SyncSkillState> read(const JSONValue& value);

 private:
  std::string cloudID_;
};

class SyncPendingOperation {
 public:
  enum class Kind { content, metadata, remove, restore, resolve, discard, ack };
  static std::string_view name(Kind kind);
  // Exactly one of the seven names (case-sensitive); anything else is none.
  static std::optional<Kind> kindFrom(std::string_view name);

  SyncPendingOperation(std::string id, std::optional<std::string> skillID, Kind kind, SyncBase base,
                       std::optional<SyncMetadata> metadata, std::optional<std::string> snapshotID,
                       std::optional<std::string> bundleHash, std::optional<std::string> uploadID,
                       std::optional<std::string> revisionID, std::optional<std::string> referenceID,
                       std::vector<std::string> keys, std::int64_t step = 0, bool uncertain = false,
                       std::optional<std::string> blocked = std::nullopt)
      : id(std::move(id)),
        step(step),
        uncertain(uncertain),
        blocked(std::move(blocked)),
        skillID_(std::move(skillID)),
        kind_(kind),
        base_(std::move(base)),
        metadata_(std::move(metadata)),
        snapshotID_(std::move(snapshotID)),
        bundleHash_(std::move(bundleHash)),
        uploadID_(std::move(uploadID)),
        revisionID_(std::move(revisionID)),
        referenceID_(std::move(referenceID)),
        keys_(std::move(keys)) {}

  std::string id;
  std::int64_t step;
  bool uncertain;
  std::optional<std::string> blocked;  // stopped for review: the host's reason

  const std::optional<std::string>& skillID() const { return skillID_; }
  Kind kind() const { return kind_; }
  const SyncBase& base() const { return base_; }
  const std::optional<SyncMetadata>& metadata() const { return metadata_; }
  const std::optional<std::string>& snapshotID() const { return snapshotID_; }
  const std::optional<std::string>& bundleHash() const { return bundleHash_; }
  const std::optional<std::string>& uploadID() const { return uploadID_; }
  const std::optional<std::string>& revisionID() const { return revisionID_; }
  const std::optional<std::string>& referenceID() const { return referenceID_; }
  const std::vector<std::string>& keys() const { return keys_; }

  // Absent optionals are left out.
  JSONValue toJSONValue() const;
  // "keys", "step" and "uncertain" are required here, defaults or not.
  static RecordResult<SyncPendingOperation> read(const JSONValue& value);

 private:
  std::optional<std::string> skillID_;
  Kind kind_;
  SyncBase base_;
  std::optional<SyncMetadata> metadata_;
  std::optional<std::string> snapshotID_;
  std::optional<std::string> bundleHash_;
  std::optional<std::string> uploadID_;
  std::optional<std::string> revisionID_;
  std::optional<std::string> referenceID_;
  std::vector<std::string> keys_;
};

// One status snapshot's sync state, as the host reports it; built only by
// the host-sync mapping and fixed once built.
class SyncEngineStatus {
 public:
  SyncEngineStatus(std::optional<SyncAccount> account, bool paused, bool running, std::vector<SyncSkillState> skills,
                   std::vector<SyncCloudSkill> cloudLibrary, std::vector<SyncPendingOperation> pending,
                   std::vector<SyncPendingOperation> retained, std::optional<Date> lastCompletedAt,
                   std::optional<std::string> failureCode, std::optional<Date> nextAttemptAt)
      : account_(std::move(account)),
        paused_(paused),
        running_(running),
        skills_(std::move(skills)),
        cloudLibrary_(std::move(cloudLibrary)),
        pending_(std::move(pending)),
        retained_(std::move(retained)),
        lastCompletedAt_(lastCompletedAt),
        failureCode_(std::move(failureCode)),
        nextAttemptAt_(nextAttemptAt) {}
  // The host-value entry point: the same ten values, stored unchanged.
  static SyncEngineStatus presenting(std::optional<SyncAccount> account, bool paused, bool running,
                                     std::vector<SyncSkillState> skills, std::vector<SyncCloudSkill> cloudLibrary,
                                     std::vector<SyncPendingOperation> pending,
                                     std::vector<SyncPendingOperation> retained, std::optional<Date> lastCompletedAt,
                                     std::optional<std::string> failureCode, std::optional<Date> nextAttemptAt) {
    return {std::move(account), paused,          running,         std::move(skills), std::move(cloudLibrary),
            std::move(pending), std::move(retained), lastCompletedAt, std::move(failureCode), nextAttemptAt};
  }

  const std::optional<SyncAccount>& account() const { return account_; }
  bool paused() const { return paused_; }
  bool running() const { return running_; }
  const std::vector<SyncSkillState>& skills() const { return skills_; }
  const std::vector<SyncCloudSkill>& cloudLibrary() const { return cloudLibrary_; }
  const std::vector<SyncPendingOperation>& pending() const { return pending_; }
  const std::vector<SyncPendingOperation>& retained() const { return retained_; }
  const std::optional<Date>& lastCompletedAt() const { return lastCompletedAt_; }
  const std::optional<std::string>& failureCode() const { return failureCode_; }
  const std::optional<Date>& nextAttemptAt() const { return nextAttemptAt_; }

 private:
  std::optional<SyncAccount> account_;
  bool paused_;
  bool running_;
  std::vector<SyncSkillState> skills_;
  std::vector<SyncCloudSkill> cloudLibrary_;
  std::vector<SyncPendingOperation> pending_;
  std::vector<SyncPendingOperation> retained_;
  std::optional<Date> lastCompletedAt_;
  std::optional<std::string> failureCode_;
  std::optional<Date> nextAttemptAt_;
};

// --- Reviews ----------------------------------------------------------------
// What a review holds while it is shown; the host applies it by its token.

class SyncEnrollmentReview {
 public:
  SyncEnrollmentReview(SyncAccount account, SkillIdentity localIdentity, SyncBundle bundle, SyncMetadata metadata,
                       Date reviewedAt, std::vector<std::string> notSynced = {})
      : notSynced(std::move(notSynced)),
        account_(std::move(account)),
        localIdentity_(std::move(localIdentity)),
        bundle_(std::move(bundle)),
        metadata_(std::move(metadata)),
        reviewedAt_(reviewedAt) {}
  static SyncEnrollmentReview presenting(SyncAccount account, SkillIdentity localIdentity, SyncBundle bundle,
                                         SyncMetadata metadata, Date reviewedAt, std::vector<std::string> notSynced) {
    return {std::move(account), std::move(localIdentity), std::move(bundle), std::move(metadata), reviewedAt,
            std::move(notSynced)};
  }

  const SyncAccount& account() const { return account_; }
  const SkillIdentity& localIdentity() const { return localIdentity_; }
  const SyncBundle& bundle() const { return bundle_; }
  const SyncMetadata& metadata() const { return metadata_; }
  Date reviewedAt() const { return reviewedAt_; }

  // The approval sentence: file count and byte total as bare digits, always
  // "files", then the paths left out. English only.
  std::string description() const;

  std::vector<std::string> notSynced;  // paths left out of the upload, in order

 private:
  SyncAccount account_;
  SkillIdentity localIdentity_;
  SyncBundle bundle_;
  SyncMetadata metadata_;
  Date reviewedAt_;
};

class SyncInstallReview {
 public:
  SyncInstallReview(SyncAccount account, SyncCloudSkill skill, SyncBundle bundle, std::filesystem::path destination,
                    std::optional<SkillIdentity> expectedIdentity, std::optional<std::string> expectedLocalHash,
                    std::optional<SyncBundle> replacedBundle, std::string parentInstance)
      : account_(std::move(account)),
        skill_(std::move(skill)),
        bundle_(std::move(bundle)),
        destination_(std::move(destination)),
        expectedIdentity_(std::move(expectedIdentity)),
        expectedLocalHash_(std::move(expectedLocalHash)),
        replacedBundle_(std::move(replacedBundle)),
        parentInstance_(std::move(parentInstance)) {}
  // From host values: no expected identity or hash, parent instance unknown.
  static SyncInstallReview presenting(SyncAccount account, SyncCloudSkill skill, SyncBundle bundle,
                                      std::filesystem::path destination, std::optional<SyncBundle> replacedBundle) {
    return {std::move(account), std::move(skill), std::move(bundle), std::move(destination),
            std::nullopt,       std::nullopt,     std::move(replacedBundle), std::string()};
  }

  const SyncAccount& account() const { return account_; }
  const SyncCloudSkill& skill() const { return skill_; }
  const SyncBundle& bundle() const { return bundle_; }
  const std::filesystem::path& destination() const { return destination_; }
  const std::optional<SkillIdentity>& expectedIdentity() const { return expectedIdentity_; }
  const std::optional<std::string>& expectedLocalHash() const { return expectedLocalHash_; }
  const std::optional<SyncBundle>& replacedBundle() const { return replacedBundle_; }
  const std::string& parentInstance() const { return parentInstance_; }

 private:
  SyncAccount account_;
  SyncCloudSkill skill_;
  SyncBundle bundle_;
  std::filesystem::path destination_;
  std::optional<SkillIdentity> expectedIdentity_;
  std::optional<std::string> expectedLocalHash_;
  std::optional<SyncBundle> replacedBundle_;
  std::string parentInstance_;
};

class SyncRecoveryCopyReview {
 public:
  SyncRecoveryCopyReview(SyncAccount account, std::string operationID, SyncBundle bundle, SyncMetadata metadata,
                         std::filesystem::path destination, std::string parentInstance)
      : account_(std::move(account)),
        operationID_(std::move(operationID)),
        bundle_(std::move(bundle)),
        metadata_(std::move(metadata)),
        destination_(std::move(destination)),
        parentInstance_(std::move(parentInstance)) {}
  // From host values: parent instance unknown.
  static SyncRecoveryCopyReview presenting(SyncAccount account, std::string operationID, SyncBundle bundle,
                                           SyncMetadata metadata, std::filesystem::path destination) {
    return {std::move(account),     std::move(operationID), std::move(bundle), std::move(metadata),
            std::move(destination), std::string()};
  }

  const SyncAccount& account() const { return account_; }
  const std::string& operationID() const { return operationID_; }
  const SyncBundle& bundle() const { return bundle_; }
  const SyncMetadata& metadata() const { return metadata_; }
  const std::filesystem::path& destination() const { return destination_; }
  const std::string& parentInstance() const { return parentInstance_; }

 private:
  SyncAccount account_;
  std::string operationID_;
  SyncBundle bundle_;
  SyncMetadata metadata_;
  std::filesystem::path destination_;
  std::string parentInstance_;
};

// The preserved work an earlier sign-in left on this computer.
class SyncDeviceRecoveryReview {
 public:
  SyncDeviceRecoveryReview(SyncAccount previousAccount, SyncAccount newAccount,
                           std::vector<HostedOperation> preservedHostedOperations,
                           std::vector<SyncPendingOperation> preservedOperations,
                           std::vector<SyncSkillState> localSkills, std::string stateDigest)
      : previousAccount_(std::move(previousAccount)),
        newAccount_(std::move(newAccount)),
        preservedHostedOperations_(std::move(preservedHostedOperations)),
        preservedOperations_(std::move(preservedOperations)),
        localSkills_(std::move(localSkills)),
        stateDigest_(std::move(stateDigest)) {}
  // From host values: no hosted operations, the state digest unknown.
  static SyncDeviceRecoveryReview presenting(SyncAccount previousAccount, SyncAccount newAccount,
                                             std::vector<SyncPendingOperation> preservedOperations,
                                             std::vector<SyncSkillState> localSkills) {
    return {std::move(previousAccount), std::move(newAccount), {}, std::move(preservedOperations),
            std::move(localSkills), std::string()};
  }

  const SyncAccount& previousAccount() const { return previousAccount_; }
  const SyncAccount& newAccount() const { return newAccount_; }
  const std::vector<HostedOperation>& preservedHostedOperations() const { return preservedHostedOperations_; }
  const std::vector<SyncPendingOperation>& preservedOperations() const { return preservedOperations_; }
  const std::vector<SyncSkillState>& localSkills() const { return localSkills_; }
  const std::string& stateDigest() const { return stateDigest_; }

 private:
  SyncAccount previousAccount_;
  SyncAccount newAccount_;
  std::vector<HostedOperation> preservedHostedOperations_;
  std::vector<SyncPendingOperation> preservedOperations_;
  std::vector<SyncSkillState> localSkills_;
  std::string stateDigest_;
};

}  // namespace ruroz
