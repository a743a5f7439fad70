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
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/groups.h"
#include "zevaved_core/sync/hosted.h"
#include "zevaved_core/sync/wire.h"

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

// "pending", "installed", ..., "recoveryRequired".
std::string_view to_string(SkillStatus status);
std::optional<SkillStatus> skill_status_from(std::string_view name);

struct LocalBinding {
  std::string localId;  // the engine's local id of the skill
  std::string root;     // the library root folder holding the skill folder
  std::string name;     // the skill folder's name in that root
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
  bool operator==(const SkillState&) const = default;
};

// --- Queued operations ----------------------------------------------------------

enum class PendingOperationKind { Content, Metadata, Delete, Restore, Resolve, Discard, Ack };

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
  bool operator==(const SnapshotProgress&) const = default;
};

// A kept reply: its status and its body bytes (stored as padded Base64).
struct StoredResponse {
  std::uint16_t status = 0;
  std::string body;  // bytes, not necessarily text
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

  bool operator==(const Partition&) const = default;
};

}  // namespace zevaved_core::sync::partition
