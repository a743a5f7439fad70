#pragma once
// The records in which the cloud service describes skills and answers the
// sync engine's requests, with their exact JSON forms.
//
// Readers are strict: a repeated known key, a missing required key or a value
// of the wrong kind is refused with the codec's message (and, read from text,
// its line and column); unknown keys are skipped; every record is also read
// from a JSON array of its fields in field order. Writers emit compact JSON
// with the keys in field order. Readers never check the form of ids, times or
// hashes: the validations below do that where the engine relies on it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/remote_error.h"

namespace zevaved_core::sync::wire {

namespace json = zevaved_contracts::json;
using json::field;

template <class T>
using ReadResult = std::expected<T, json::Error>;

// A canonical lowercase UUID: 36 characters, hyphens at 8, 13, 18 and 23
// (from 0), version digit 1-5 at 14, variant digit 8, 9, a or b at 19, and
// lowercase hexadecimal digits everywhere else.
bool valid_id(std::string_view id);

// A fresh version-4 identifier in that form, for idempotency keys and the
// other identifiers the host makes. A failing entropy source is an internal
// error: there is no weaker fallback.
std::expected<std::string, Error> new_id();

// --- Cloud skill and revision records ---------------------------------------

struct Provenance {
  std::optional<std::string> sourceUrl;
  std::optional<std::string> author;
  std::optional<std::string> license;
  std::optional<std::string> upstreamRevision;
  std::optional<std::string> copiedFromSkillId;

  static ReadResult<Provenance> deserialize(std::string_view text);
  static ReadResult<Provenance> from_value(const json::Value& value);
  // The field's position in declaration order; any other key gives 5.
  static std::size_t field_of(std::string_view key);
  static constexpr std::string_view json_name = "Provenance";
  static constexpr auto json_fields() {
    return std::tuple{
        field("sourceUrl", &Provenance::sourceUrl).or_default(),
        field("author", &Provenance::author).or_default(),
        field("license", &Provenance::license).or_default(),
        field("upstreamRevision", &Provenance::upstreamRevision).or_default(),
        field("copiedFromSkillId", &Provenance::copiedFromSkillId).or_default(),
    };
  }
  bool operator==(const Provenance&) const = default;
};

struct Metadata {
  std::string displayName;
  std::string description;
  Provenance provenance;

  static ReadResult<Metadata> deserialize(std::string_view text);
  static ReadResult<Metadata> from_value(const json::Value& value);
  void serialize(std::string& out) const;

  // Lengths (in characters) and forms the service accepts; a refusal is a
  // protocol violation "metadata: <reason>".
  std::expected<void, SyncError> validate() const;
  // The object value put into request bodies: all three members, provenance
  // with all five keys (none as null), keys in ascending byte order.
  json::Value to_value() const;
  static constexpr std::string_view json_name = "Metadata";
  static constexpr auto json_fields() {
    return std::tuple{
        field("displayName", &Metadata::displayName),
        field("description", &Metadata::description),
        field("provenance", &Metadata::provenance),
    };
  }
  bool operator==(const Metadata&) const = default;
};

struct Owner {
  std::string kind;
  std::optional<std::string> accountId;
  std::optional<std::string> groupId;

  static ReadResult<Owner> deserialize(std::string_view text);
  static constexpr std::string_view json_name = "Owner";
  static constexpr auto json_fields() {
    return std::tuple{
        field("kind", &Owner::kind),
        field("accountId", &Owner::accountId).or_default(),
        field("groupId", &Owner::groupId).or_default(),
    };
  }
  bool operator==(const Owner&) const = default;
};

// The signed-in account and this device's id under it.
struct Account {
  std::string accountID;
  std::string deviceID;

  // The only way the engine makes an Account from outside text: both ids
  // must be canonical lowercase UUIDs ("account and device must be UUIDs").
  static std::expected<Account, SyncError> create(std::string_view account_id, std::string_view device_id);

  // A stored document's bytes or a text string.
  static ReadResult<Account> deserialize(std::string_view text);
  // Appends the member `account` (with a leading comma unless `first`).
  void serialize(std::string& out, bool first = false) const;
  static constexpr std::string_view json_name = "Account";
  static constexpr auto json_fields() {
    return std::tuple{
        field("accountID", &Account::accountID),
        field("deviceID", &Account::deviceID),
    };
  }
  bool operator==(const Account&) const = default;
};

struct CloudSkill {
  std::string skillId;
  Owner owner;
  std::int64_t version = 0;
  Metadata metadata;
  std::string currentRevisionId;
  std::string state;  // the engine acts on "active" and "deleted"
  std::optional<std::string> deletedAt;
  std::optional<std::string> restoreUntil;
  std::string updatedAt;

  static ReadResult<CloudSkill> deserialize(std::string_view text);
  void serialize(std::string& out) const;
  // A well-formed personal skill of this account, with valid metadata;
  // otherwise "skill <skillId> is not a valid personal skill" (or the
  // metadata's own refusal).
  std::expected<void, SyncError> validate(const Account& account) const;
  static constexpr std::string_view json_name = "CloudSkill";
  static constexpr auto json_fields() {
    return std::tuple{
        field("skillId", &CloudSkill::skillId),
        field("owner", &CloudSkill::owner),
        field("version", &CloudSkill::version),
        field("metadata", &CloudSkill::metadata),
        field("currentRevisionId", &CloudSkill::currentRevisionId),
        field("state", &CloudSkill::state),
        field("deletedAt", &CloudSkill::deletedAt).or_default(),
        field("restoreUntil", &CloudSkill::restoreUntil).or_default(),
        field("updatedAt", &CloudSkill::updatedAt),
    };
  }
  bool operator==(const CloudSkill&) const = default;
};

struct Revision {
  std::string revisionId;
  std::string skillId;
  std::optional<std::string> baseRevisionId;
  std::string bundleHash;
  std::string createdAt;
  std::string createdByAccountId;
  Metadata metadata;
  std::string state;  // the engine takes a revision as accepted only when "accepted"
  std::optional<std::string> restoredFromRevisionId;

  static ReadResult<Revision> deserialize(std::string_view text);
  static ReadResult<Revision> from_value(const json::Value& value);
  static std::size_t field_of(std::string_view key);  // any other key gives 9
  static constexpr std::string_view json_name = "Revision";
  static constexpr auto json_fields() {
    return std::tuple{
        field("revisionId", &Revision::revisionId),
        field("skillId", &Revision::skillId),
        field("baseRevisionId", &Revision::baseRevisionId).or_default(),
        field("bundleHash", &Revision::bundleHash),
        field("createdAt", &Revision::createdAt),
        field("createdByAccountId", &Revision::createdByAccountId),
        field("metadata", &Revision::metadata),
        field("state", &Revision::state),
        field("restoredFromRevisionId", &Revision::restoredFromRevisionId).or_default(),
    };
  }
  bool operator==(const Revision&) const = default;
};

struct Conflict {
  std::string conflictId;
  std::string skillId;
  std::string candidateRevisionId;
  std::optional<std::string> baseRevisionId;
  std::int64_t observedVersion = 0;
  std::string createdAt;
  std::string retainUntil;
  std::string status;

  static ReadResult<Conflict> deserialize(std::string_view text);
  static ReadResult<Conflict> from_value(const json::Value& value);
  static std::size_t field_of(std::string_view key);  // any other key gives 8
  static constexpr std::string_view json_name = "Conflict";
  static constexpr auto json_fields() {
    return std::tuple{
        field("conflictId", &Conflict::conflictId),
        field("skillId", &Conflict::skillId),
        field("candidateRevisionId", &Conflict::candidateRevisionId),
        field("baseRevisionId", &Conflict::baseRevisionId).or_default(),
        field("observedVersion", &Conflict::observedVersion),
        field("createdAt", &Conflict::createdAt),
        field("retainUntil", &Conflict::retainUntil),
        field("status", &Conflict::status),
    };
  }
  bool operator==(const Conflict&) const = default;
};

struct Accepted {
  CloudSkill skill;
  Revision revision;

  static ReadResult<Accepted> deserialize(std::string_view text);
  static constexpr std::string_view json_name = "Accepted";
  static constexpr auto json_fields() {
    return std::tuple{
        field("skill", &Accepted::skill),
        field("revision", &Accepted::revision),
    };
  }
  bool operator==(const Accepted&) const = default;
};

// The cloud state against which a local change was made.
struct Base {
  std::int64_t version = 0;
  std::optional<std::string> revisionId;

  static ReadResult<Base> deserialize(std::string_view text);
  // Appends the member `base` (with a leading comma unless `first`).
  void serialize(std::string& out, bool first = false) const;
  static constexpr std::string_view json_name = "Base";
  static constexpr auto json_fields() {
    return std::tuple{
        field("version", &Base::version),
        field("revisionId", &Base::revisionId),
    };
  }
  bool operator==(const Base&) const = default;
};

// --- Exchange records ---------------------------------------------------------

struct Upload {
  std::string uploadId;
  std::string skillId;
  std::string revisionId;
  std::string expiresAt;
  std::vector<std::int64_t> missingFileIndices;
  std::string status;

  static ReadResult<Upload> deserialize(std::string_view text);
  static constexpr std::string_view json_name = "Upload";
  static constexpr auto json_fields() {
    return std::tuple{
        field("uploadId", &Upload::uploadId),
        field("skillId", &Upload::skillId),
        field("revisionId", &Upload::revisionId),
        field("expiresAt", &Upload::expiresAt),
        field("missingFileIndices", &Upload::missingFileIndices),
        field("status", &Upload::status),
    };
  }
  bool operator==(const Upload&) const = default;
};

struct Snapshot {
  std::string snapshotId;
  std::vector<CloudSkill> skills;
  std::vector<json::Value> memberships;    // kept as read, objects sorted
  std::vector<json::Value> subscriptions;  // kept as read, objects sorted
  std::optional<std::string> nextPageCursor;
  std::optional<std::string> changeCursor;
  std::string expiresAt;

  static ReadResult<Snapshot> deserialize(std::string_view text);
  static constexpr std::string_view json_name = "Snapshot";
  static constexpr auto json_fields() {
    return std::tuple{
        field("snapshotId", &Snapshot::snapshotId),
        field("skills", &Snapshot::skills),
        field("memberships", &Snapshot::memberships),
        field("subscriptions", &Snapshot::subscriptions),
        field("nextPageCursor", &Snapshot::nextPageCursor),
        field("changeCursor", &Snapshot::changeCursor),
        field("expiresAt", &Snapshot::expiresAt),
    };
  }
  bool operator==(const Snapshot&) const = default;
};

struct Event {
  std::string sequence;  // a string, not a number
  std::string kind;
  std::string entityId;
  std::optional<std::string> groupId;
  std::optional<std::int64_t> version;

  static ReadResult<Event> deserialize(std::string_view text);
  static ReadResult<Event> from_value(const json::Value& value);
  static std::size_t field_of(std::string_view key);  // any other key gives 5
  // The object value kept in the partition's `deferred` list: all five
  // members, none as null.
  json::Value serialize() const;
  static constexpr std::string_view json_name = "Event";
  static constexpr auto json_fields() {
    return std::tuple{
        field("sequence", &Event::sequence),
        field("kind", &Event::kind),
        field("entityId", &Event::entityId),
        field("groupId", &Event::groupId).or_default(),
        field("version", &Event::version).or_default(),
    };
  }
  bool operator==(const Event&) const = default;
};

struct Changes {
  std::vector<Event> events;
  std::string nextCursor;
  bool hasMore = false;
  std::string cursorExpiresAt;

  static ReadResult<Changes> deserialize(std::string_view text);
  static constexpr std::string_view json_name = "Changes";
  static constexpr auto json_fields() {
    return std::tuple{
        field("events", &Changes::events),
        field("nextCursor", &Changes::nextCursor),
        field("hasMore", &Changes::hasMore),
        field("cursorExpiresAt", &Changes::cursorExpiresAt),
    };
  }
  bool operator==(const Changes&) const = default;
};

struct OperationReceipt {
  std::string operationId;
  std::string method;
  std::string path;
  std::int64_t status = 0;
  std::string completedAt;
  bool responseAvailable = false;

  static ReadResult<OperationReceipt> deserialize(std::string_view text);
  void serialize(std::string& out) const;
  static constexpr std::string_view json_name = "OperationReceipt";
  static constexpr auto json_fields() {
    return std::tuple{
        field("operationId", &OperationReceipt::operationId),
        field("method", &OperationReceipt::method),
        field("path", &OperationReceipt::path),
        field("status", &OperationReceipt::status),
        field("completedAt", &OperationReceipt::completedAt),
        field("responseAvailable", &OperationReceipt::responseAvailable),
    };
  }
  bool operator==(const OperationReceipt&) const = default;
};

struct ErrorEnvelope {
  RemoteError error;

  static ReadResult<ErrorEnvelope> deserialize(std::string_view text);
  static constexpr std::string_view json_name = "ErrorEnvelope";
  static constexpr auto json_fields() {
    return std::tuple{
        field("error", &ErrorEnvelope::error),
    };
  }
  bool operator==(const ErrorEnvelope&) const = default;
};

}  // namespace zevaved_core::sync::wire

// These records' codecs are compiled once, in wire.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Provenance>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Metadata>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Owner>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Account>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::CloudSkill>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Revision>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Conflict>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Accepted>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Base>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Upload>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Snapshot>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Event>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::Changes>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::OperationReceipt>;
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::wire::ErrorEnvelope>;
