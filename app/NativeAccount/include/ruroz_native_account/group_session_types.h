#pragma once
// The group side of the session's state as it passes from host replies to
// the group views: the groups the account sees, its membership in each, the
// one group review on screen with where an installation will place files, and
// the strict readers every directory value passes before it is shown.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/group_sync/group_installation_review.h"
#include "ruroz_skill_core/group_sync/group_recovery.h"
#include "ruroz_skill_core/group_sync/group_release.h"
#include "ruroz_skill_core/group_sync/group_shares.h"
#include "ruroz_skill_core/group_sync/group_sync_status.h"
#include "ruroz_skill_core/hosted/hosted_installation.h"
#include "ruroz_skill_core/hosted/hosted_reviews.h"
#include "ruroz_skill_core/sync/sync_json.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

// Why a directory value is out of rule: the kind of record ("group",
// "membership", "collection", "release") and the rule it broke, for the
// app's log. The user is told invalidResponse, and nothing more.
struct GroupRecordRefusal {
  std::string_view record;
  std::string rule;

  AccountFailure failure() const { return AccountFailure::invalidResponse; }
  // "<record>: <rule>".
  std::string text() const;
  bool operator==(const GroupRecordRefusal&) const = default;
};
// A directory value out of rule is refused; one whose member has the wrong
// JSON type fails with the JSON reader's own error instead.
using GroupDirectoryFailure = std::variant<GroupRecordRefusal, RecordError>;
template <class T>
using GroupDirectoryResult = std::expected<T, GroupDirectoryFailure>;

struct NativeGroup {
  std::string groupId;
  std::int64_t version = 0;
  std::string name;
  std::string description;
  std::string visibility;  // "public" or "private"
  // Absent, or {"displayName", "profileUrl"}; left out of the form when absent.
  std::optional<SyncJSON> ownerAttribution;
  std::string createdAt;

  const std::string& id() const { return groupId; }

  JSONValue toJSONValue() const;
  // The plain form: every key but "ownerAttribution" required (that one reads
  // absent when missing or null); other keys ignored.
  static RecordResult<NativeGroup> read(const JSONValue& value);
  // The strict reader of a directory group: exactly its seven keys, then a
  // canonical id, a version in 1 ... 2^31-1, a name of 1 to 100 characters,
  // a description of at most 2,000, "public" or "private", a directory date
  // and an owner attribution in rule.
  static GroupDirectoryResult<NativeGroup> strict(const SyncJSON& json);
  bool operator==(const NativeGroup&) const = default;
};

// One membership per group: its identity is the group's.
struct NativeMembership {
  std::string groupId;
  std::string accountId;
  std::string role;  // "owner", "publisher" or "member"
  std::int64_t version = 0;
  std::string joinedAt;

  const std::string& id() const { return groupId; }

  JSONValue toJSONValue() const;
  static RecordResult<NativeMembership> read(const JSONValue& value);
  // Exactly its five keys; a canonical group id, the signed-in account's own,
  // one of the three roles, a version in 1 ... 2^31-1, a directory date.
  static GroupDirectoryResult<NativeMembership> strict(const SyncJSON& json, std::string_view account);
  bool operator==(const NativeMembership&) const = default;
};

// Where a reviewed installation places files, and what the review says of it.
struct HostPlacement {
  static constexpr std::string_view filesOnly = "Files only \u00b7 not connected to your agents";

  std::string destination;
  bool update = false;  // replaces a placement already approved here
  std::vector<std::string> install;
  std::vector<std::string> unmanaged;  // leave the release, stay on disk
  std::optional<std::string> previousDestination;
  bool connectsClaude = false;
  bool connectsCodex = false;

  // "Connects 2 skills to Claude and Codex", or the files-only line when no
  // agent is connected.
  std::string agentLine() const;
  // The update, install and unmanaged lines, each only when it applies.
  std::vector<std::string> notes() const;
  bool operator==(const HostPlacement&) const = default;
};

// The one group review the views show at a time.
struct NativeCollectionReview {
  // View only.
  struct Release {
    GroupReleaseReview review;
  };
  struct Subscription {
    GroupReleaseReview review;
    std::int64_t expectedVersion = 0;  // carried to the approval
  };
  struct Installation {
    GroupInstallationReview review;
  };
  struct PersonalCopy {
    GroupPersonalCopyReview review;
  };
  // View only: two releases side by side.
  struct Comparison {
    GroupReleaseReview first;
    GroupReleaseReview second;
  };
  // Approved locally: stops the collection on this computer only.
  struct Stop {
    GroupCollectionKey key;
  };
  struct Unsubscribe {
    GroupCollectionKey key;
  };
  // Approved locally.
  struct Recovery {
    GroupRecoveryRecord record;
    GroupRecoveryReview review;
  };
  using Content =
      std::variant<Release, Subscription, Installation, PersonalCopy, Comparison, Stop, Unsubscribe, Recovery>;

  std::string id;  // fresh per review; approval and cancellation name it
  Content content;
  // The session's group generation when the review was made: a review of an
  // older generation is never approved.
  std::string generation;
  SyncAccount account;
  std::optional<std::string> hostToken;  // echoed back on approval
  std::optional<HostPlacement> hostPlacement;

  // The collection the review is about; a comparison's is its first
  // release's. Absent only for a recovery.
  std::optional<GroupCollectionKey> key() const;
};

// A group the account can share a skill with, and its role there.
struct NativeShareTarget {
  NativeGroup group;
  std::string role;

  const std::string& id() const { return group.groupId; }
  bool operator==(const NativeShareTarget&) const = default;
};

// The share of one synced skill with one group, as the user reviews it.
struct NativeShareReview {
  std::string id;     // fresh per review
  NativeGroup group;  // as the host described it when the review was made
  HostedSourceReview source;
  std::optional<GroupShareRequest> request;  // none until the first approval
  SyncAccount account;

  // A skill shared with a public group becomes public: the user must say so.
  bool requiresPublicConsent() const { return group.visibility == "public"; }
};

// The progress of one inspection of a public release on the host. Only a
// complete step holds the inspection: the release, its verified bundle and
// the validation report.
struct HostInspectionStep {
  std::string inspectionID;
  std::int64_t verifiedFiles = 0;
  std::optional<std::int64_t> totalFiles;
  std::optional<std::chrono::system_clock::time_point> retryNotBefore;
  std::optional<HostedInspection> inspection;
};

// The strict readers of the group directory. The same frame as the group and
// membership readers: exactly the record's keys (null counts as present),
// then its plain form, then the checks in order; the first refusal ends the
// read and nothing of the value is kept.
struct GroupDirectoryValidation {
  // Exactly "YYYY-MM-DDTHH:MM:SSZ" naming a real instant.
  static bool date(std::string_view text);
  // A collection of that group (compared exactly).
  static GroupDirectoryResult<GroupCollection> collection(const SyncJSON& json, std::string_view groupID);
  // A release of that collection, entries ascending by skill id without
  // repeats, each install name a slug of at most 64 bytes.
  static GroupDirectoryResult<GroupRelease> release(const SyncJSON& json, const GroupCollectionKey& key);
};

}  // namespace ruroz
