#pragma once
// The whole cloud-sync state of one signed-in account on this device, kept
// as one JSON document per account (table `sync_partitions`), written whole
// after every change that must survive a stop and read back strictly.
//
// The engine's enrolment and the library's binding lookup read stored
// documents as generic JSON and look only at `mappings`, each entry's
// `local.localId` and `enabled`; the writer keeps those places stable.
//
// `LocalBinding.root`/`name` and `PendingApply.root`/`name` are read back
// unchecked and must be validated as a library root and a folder name
// wherever they are used.
#include <array>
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
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/groups.h"
#include "zevaved_core/sync/hosted.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core {
class Db;
}

namespace zevaved_core::sync::partition {

namespace json = zevaved_contracts::json;
using wire::ReadResult;

// --- Skill sync state -----------------------------------------------------------

enum class SkillStatus {
  Pending,
  Installed,
  Available,
  Stopped,
  RemovedLocally,
  CloudDeleted,
  Conflict,
  Failed,
  RecoveryRequired,
};

constexpr auto json_variants(SkillStatus) {
  using zevaved_contracts::json::Variant;
  using S = SkillStatus;
  return std::array{
      Variant{S::Pending, "pending"},
      Variant{S::Installed, "installed"},
      Variant{S::Available, "available"},
      Variant{S::Stopped, "stopped"},
      Variant{S::RemovedLocally, "removedLocally"},
      Variant{S::CloudDeleted, "cloudDeleted"},
      Variant{S::Conflict, "conflict"},
      Variant{S::Failed, "failed"},
      Variant{S::RecoveryRequired, "recoveryRequired"},
  };
}

// "pending", "installed", ..., "recoveryRequired".
std::string_view to_string(SkillStatus status);
std::optional<SkillStatus> skill_status_from(std::string_view name);

struct LocalBinding {
  std::string localId;  // the engine's local id of the skill
  std::string root;     // the library root folder holding the skill folder
  std::string name;     // the skill folder's name in that root
  static constexpr std::string_view json_name = "LocalBinding";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("localId", &LocalBinding::localId),
        field("root", &LocalBinding::root),
        field("name", &LocalBinding::name),
    };
  }
  bool operator==(const LocalBinding&) const = default;
};

// An approved installation that has started and is not finished.
struct PendingApply {
  std::string reviewId;
  std::optional<wire::CloudSkill> skill;  // present: a cloud skill's installation
  std::string bundleHash;
  std::string root;
  std::string name;
  std::optional<wire::Metadata> copyMetadata;  // a copy to enrol as a new skill
  static constexpr std::string_view json_name = "PendingApply";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("reviewId", &PendingApply::reviewId),
        field("skill", &PendingApply::skill),
        field("bundleHash", &PendingApply::bundleHash),
        field("root", &PendingApply::root),
        field("name", &PendingApply::name),
        field("copyMetadata", &PendingApply::copyMetadata).or_default(),
    };
  }
  bool operator==(const PendingApply&) const = default;
};

struct SkillState {
  std::string cloudID;
  std::optional<LocalBinding> local;
  bool enabled = false;
  wire::Base base;
  std::optional<std::string> localHash;
  std::optional<std::string> installedRevisionID;
  std::optional<std::string> desiredRevisionID;
  SkillStatus status = SkillStatus::Pending;
  std::optional<std::string> failureCode;
  std::optional<std::string> failureDetail;  // the one member left out when none
  std::optional<PendingApply> pendingApply;
  static constexpr std::string_view json_name = "SkillState";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("cloudID", &SkillState::cloudID),
        field("local", &SkillState::local),
        field("enabled", &SkillState::enabled),
        field("base", &SkillState::base),
        field("localHash", &SkillState::localHash),
        field("installedRevisionID", &SkillState::installedRevisionID),
        field("desiredRevisionID", &SkillState::desiredRevisionID),
        field("status", &SkillState::status),
        field("failureCode", &SkillState::failureCode),
        field("failureDetail", &SkillState::failureDetail).or_default().skip_if_none(),
        field("pendingApply", &SkillState::pendingApply).or_default(),
    };
  }
  bool operator==(const SkillState&) const = default;
};

// --- Queued operations ----------------------------------------------------------

enum class PendingOperationKind { Content, Metadata, Delete, Restore, Resolve, Discard, Ack };

constexpr auto json_variants(PendingOperationKind) {
  using zevaved_contracts::json::Variant;
  using K = PendingOperationKind;
  return std::array{
      Variant{K::Content, "content"}, Variant{K::Metadata, "metadata"}, Variant{K::Delete, "delete"},
      Variant{K::Restore, "restore"}, Variant{K::Resolve, "resolve"}, Variant{K::Discard, "discard"},
      Variant{K::Ack, "ack"},
  };
}

// "content", "metadata", "delete", "restore", "resolve", "discard", "ack".
std::string_view to_string(PendingOperationKind kind);

struct PendingOperation {
  std::string id;
  std::optional<std::string> skillID;  // none for `ack`
  PendingOperationKind kind = PendingOperationKind::Content;
  wire::Base base;
  std::optional<wire::Metadata> metadata;
  std::optional<std::string> bundleHash;
  std::optional<std::string> uploadID;
  std::optional<std::string> revisionID;
  std::optional<std::string> referenceID;
  std::vector<std::string> keys;  // one idempotency key per step
  std::uint64_t step = 0;         // finished steps; keys[step] is next
  bool uncertain = false;
  std::optional<std::string> blocked;

  // The value of a `queue` or `retained` member: a JSON array.
  static ReadResult<std::vector<PendingOperation>> deserialize(std::string_view text);
  // Appends the member `key` (with a leading comma unless `first`).
  static void serialize(std::string& out, std::string_view key, const std::vector<PendingOperation>& operations,
                        bool first = false);
  static constexpr std::string_view json_name = "PendingOperation";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("id", &PendingOperation::id),
        field("skillID", &PendingOperation::skillID),
        field("kind", &PendingOperation::kind),
        field("base", &PendingOperation::base),
        field("metadata", &PendingOperation::metadata),
        field("bundleHash", &PendingOperation::bundleHash),
        field("uploadID", &PendingOperation::uploadID),
        field("revisionID", &PendingOperation::revisionID),
        field("referenceID", &PendingOperation::referenceID),
        field("keys", &PendingOperation::keys),
        field("step", &PendingOperation::step).or_default(),
        field("uncertain", &PendingOperation::uncertain).or_default(),
        field("blocked", &PendingOperation::blocked).or_default(),
    };
  }
  bool operator==(const PendingOperation&) const = default;
};

// --- The document ---------------------------------------------------------------

struct SnapshotProgress {
  std::string id;
  std::string expiresAt;
  std::optional<std::string> next;
  std::vector<wire::CloudSkill> skills;
  std::vector<json::Value> memberships;
  std::vector<json::Value> subscriptions;
  std::vector<std::string> visited;
  static constexpr std::string_view json_name = "SnapshotProgress";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("id", &SnapshotProgress::id),
        field("expiresAt", &SnapshotProgress::expiresAt),
        field("next", &SnapshotProgress::next),
        field("skills", &SnapshotProgress::skills),
        field("memberships", &SnapshotProgress::memberships),
        field("subscriptions", &SnapshotProgress::subscriptions),
        field("visited", &SnapshotProgress::visited),
    };
  }
  bool operator==(const SnapshotProgress&) const = default;
};

// Bytes that a document holds as standard padded Base64 text; only the
// canonical form reads back.
struct Base64Bytes {
  std::string bytes;  // not necessarily text
  bool operator==(const Base64Bytes&) const = default;
};

// A kept reply: its status and its body.
struct StoredResponse {
  std::uint16_t status = 0;
  Base64Bytes body;
  static constexpr std::string_view json_name = "StoredResponse";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("status", &StoredResponse::status),
        field("body", &StoredResponse::body),
    };
  }
  bool operator==(const StoredResponse&) const = default;
};

// The document's bounds on writing.
inline constexpr std::size_t kMaxDocumentBytes = 67'108'864;  // 64 MiB
inline constexpr std::size_t kMaxQueuedOperations = 1000;

inline constexpr std::string_view kExceedsBounds = "sync state exceeds its bounds";
inline constexpr std::string_view kCannotBeRead = "sync state cannot be read: ";

struct Partition {
  std::int64_t schema = 1;
  std::string issuer;
  wire::Account account;
  std::optional<std::string> cursor;
  std::optional<std::string> lastSequence;
  bool needsSnapshot = true;
  std::optional<SnapshotProgress> snapshot;
  std::map<std::string, wire::CloudSkill> cloud;
  std::map<std::string, SkillState> mappings;
  std::vector<PendingOperation> queue;
  std::map<std::string, StoredResponse> receipts;  // by idempotency key
  std::vector<PendingOperation> retained;
  std::vector<json::Value> deferred;
  std::vector<json::Value> memberships;
  std::vector<json::Value> subscriptions;
  bool authorizationStopped = false;
  std::optional<std::int64_t> retryNotBefore;  // ms since the epoch
  std::uint32_t retryCount = 0;
  std::optional<std::int64_t> lastCompletedAt;  // ms since the epoch
  groups::GroupState groups;
  hosted::HostedState hosted;

  // A fresh partition: schema 1, needing a snapshot, everything else empty.
  static Partition create(std::string issuer, wire::Account account);

  // Reads a stored document strictly; no value is checked.
  static ReadResult<Partition> deserialize(std::string_view bytes);
  // Reads a stored document and accepts it only for this issuer (and, when
  // given, this account and device): "sync state cannot be read: ..." as
  // recovery_required, or account_mismatch.
  static std::expected<Partition, SyncError> decode(std::string_view bytes, std::string_view issuer,
                                                    const std::optional<wire::Account>& expected);

  // The whole document as compact JSON, members in field order. Fails only
  // when a path inside the group state is not UTF-8.
  std::expected<std::string, SyncError> to_document() const;
  // The document within its bounds (64 MiB of text, 1000 queued
  // operations), else recovery_required "sync state exceeds its bounds".
  std::expected<std::string, SyncError> encode() const;
  // Encodes the document and stores it as the account's row of
  // `sync_partitions` in one statement; beyond the bounds nothing is stored.
  std::expected<void, SyncError> serialize(Db& db) const;
  // The same, encoding into `buffer` (its content replaced): a caller that
  // stores often keeps one buffer and pays for its room once.
  std::expected<void, SyncError> serialize(Db& db, std::string& buffer) const;

  static constexpr std::string_view json_name = "Partition";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("schema", &Partition::schema),
        field("issuer", &Partition::issuer),
        field("account", &Partition::account),
        field("cursor", &Partition::cursor),
        field("lastSequence", &Partition::lastSequence),
        field("needsSnapshot", &Partition::needsSnapshot),
        field("snapshot", &Partition::snapshot),
        field("cloud", &Partition::cloud),
        field("mappings", &Partition::mappings),
        field("queue", &Partition::queue),
        field("receipts", &Partition::receipts),
        field("retained", &Partition::retained),
        field("deferred", &Partition::deferred),
        field("memberships", &Partition::memberships),
        field("subscriptions", &Partition::subscriptions),
        field("authorizationStopped", &Partition::authorizationStopped),
        field("retryNotBefore", &Partition::retryNotBefore),
        field("retryCount", &Partition::retryCount),
        field("lastCompletedAt", &Partition::lastCompletedAt),
        field("groups", &Partition::groups).or_default(),
        field("hosted", &Partition::hosted).or_default(),
    };
  }
  bool operator==(const Partition&) const = default;
};

}  // namespace zevaved_core::sync::partition

template <>
struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::Base64Bytes> {
  using Bytes = zevaved_core::sync::partition::Base64Bytes;
  static std::string expected() { return "a string"; }
  static Result<Bytes> read(Reader& r);
  static Result<Bytes> from_value(const Value& v);
  static void write(Writer& w, const Bytes& b);
  static Value to_value(Writer& w, const Bytes& b);
};

// These records' codecs are compiled once, in partition.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::LocalBinding>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::PendingApply>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::SkillState>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::PendingOperation>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::SnapshotProgress>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::StoredResponse>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::partition::Partition>;
