#pragma once
// A collection's exact release (each skill's cloud revision and the folder
// name it is placed under), the check a release from the host must pass
// before anything is shown or placed, and the two reviews that pair a
// release with the downloaded content of its skills.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_json.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

struct GroupReleaseEntry {
  std::string skillId;
  std::string revisionId;
  std::string installName;  // the skill's folder name on a member's computer

  JSONValue toJSONValue() const;
  static RecordResult<GroupReleaseEntry> read(const JSONValue& value);
  bool operator==(const GroupReleaseEntry& other) const;
};

struct GroupRelease {
  static constexpr std::size_t maximumEntries = 100;
  static constexpr std::size_t maximumInstallNameBytes = 64;

  std::string releaseId;
  std::string groupId;
  std::string collectionId;
  std::int64_t sequence = 0;
  std::vector<GroupReleaseEntry> entries;  // ascending by skill id
  std::string notes;                       // as the publisher wrote them
  std::string publishedAt;                 // as the service gives it
  std::string reviewId;
  std::optional<std::string> rollbackOfReleaseId;

  // Whether this is the release asked for, of the key's collection, and in
  // rule. The owner and the id are compared before any format is looked at;
  // then the ids, the sequence, the entry count and order, unique skill ids
  // and install names (letter case ignored), and each entry's ids and install
  // name. Every refusal is protocolViolation except an install name the
  // bundle path check refuses: that check's own failure comes back.
  std::expected<void, SyncFailure> validate(const GroupCollectionKey& key, std::string_view releaseID) const;
  // A release from host values, checked against its own id.
  std::expected<void, SyncFailure> validatePresented(const GroupCollectionKey& key) const {
    return validate(key, releaseId);
  }

  // An absent rollback is left out.
  JSONValue toJSONValue() const;
  static RecordResult<GroupRelease> read(const JSONValue& value);
  bool operator==(const GroupRelease& other) const;
};

// One release entry with the exact files of its revision and the host's
// validation report, kept as JSON for display.
class GroupReviewedSkill {
 public:
  GroupReviewedSkill(GroupReleaseEntry entry, SyncBundle bundle, SyncJSON validation)
      : entry_(std::move(entry)), bundle_(std::move(bundle)), validation_(std::move(validation)) {}
  static GroupReviewedSkill presenting(GroupReleaseEntry entry, SyncBundle bundle, SyncJSON validation) {
    return {std::move(entry), std::move(bundle), std::move(validation)};
  }

  const GroupReleaseEntry& entry() const { return entry_; }
  const SyncBundle& bundle() const { return bundle_; }
  const SyncJSON& validation() const { return validation_; }

 private:
  GroupReleaseEntry entry_;
  SyncBundle bundle_;
  SyncJSON validation_;
};

class GroupReleaseReview {
 public:
  GroupReleaseReview(SyncAccount account, GroupCollectionKey key, GroupRelease release,
                     std::vector<GroupReviewedSkill> skills)
      : account_(std::move(account)), key_(std::move(key)), release_(std::move(release)), skills_(std::move(skills)) {}
  static GroupReleaseReview presenting(SyncAccount account, GroupCollectionKey key, GroupRelease release,
                                       std::vector<GroupReviewedSkill> skills) {
    return {std::move(account), std::move(key), std::move(release), std::move(skills)};
  }

  const SyncAccount& account() const { return account_; }
  const GroupCollectionKey& key() const { return key_; }
  const GroupRelease& release() const { return release_; }
  const std::vector<GroupReviewedSkill>& skills() const { return skills_; }

 private:
  SyncAccount account_;
  GroupCollectionKey key_;
  GroupRelease release_;
  std::vector<GroupReviewedSkill> skills_;
};

}  // namespace ruroz
