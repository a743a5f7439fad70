#pragma once
// The personal-sync records the app reads from host replies: identifiers,
// the account, bases, metadata, cloud skills, revisions, conflicts, the cloud
// exchange records and the service's error body. Each keeps its own key
// spelling ("accountID" here, "accountId" in the cloud records). Readers take
// one JSON value by the shared record rules (required keys present and not
// null, absent and null optionals alike, unknown keys ignored, no conversion
// between JSON types) and check nothing else; the explicit checks are
// SyncMetadata::validate and SyncCloudSkill::validate. Texts compare under
// canonical equivalence.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz {

// The cloud's identifiers: lowercase UUIDs of versions 1-5 (the host's rule).
namespace SyncID {
bool valid(std::string_view id);
// A fresh version-4 identifier; always valid.
std::string create();
}  // namespace SyncID

// The signed-in account and this computer's device in it. Built in code only
// through the checking factory; the JSON reader takes the texts as they are.
class SyncAccount {
 public:
  static std::expected<SyncAccount, SyncFailure> create(std::string accountID, std::string deviceID);
  const std::string& accountID() const { return accountID_; }
  const std::string& deviceID() const { return deviceID_; }

  JSONValue toJSONValue() const;
  static RecordResult<SyncAccount> read(const JSONValue& value);
  bool operator==(const SyncAccount& other) const;

 private:
  friend class RecordReader;
  SyncAccount() = default;
  std::string accountID_;
  std::string deviceID_;
};

// The cloud state a change was made against.
class SyncBase {
 public:
  SyncBase() = default;  // the creation base
  SyncBase(std::int64_t version, std::optional<std::string> revisionId)
      : version_(version), revisionId_(std::move(revisionId)) {}
  // A skill that does not exist in the cloud yet: version 0, no revision.
  static SyncBase creation() { return {}; }

  std::int64_t version() const { return version_; }
  const std::optional<std::string>& revisionId() const { return revisionId_; }

  // "revisionId" is written as null when absent.
  JSONValue toJSONValue() const;
  static RecordResult<SyncBase> read(const JSONValue& value);
  bool operator==(const SyncBase& other) const;

 private:
  std::int64_t version_ = 0;
  std::optional<std::string> revisionId_;
};

struct SyncProvenance {
  std::optional<std::string> sourceUrl;
  std::optional<std::string> author;
  std::optional<std::string> license;
  std::optional<std::string> upstreamRevision;
  std::optional<std::string> copiedFromSkillId;

  // All five keys, null for the absent ones.
  JSONValue toJSONValue() const;
  static RecordResult<SyncProvenance> read(const JSONValue& value);
  bool operator==(const SyncProvenance& other) const;
};

struct SyncMetadata {
  std::string displayName;
  std::string description;
  SyncProvenance provenance;

  // The limits the cloud accepts, counted in user-perceived characters:
  // a name of 1-100, a description of at most 1024, present provenance texts
  // not empty and within their limits, a valid copied-from id, a source
  // address with a scheme. Any refusal is protocolViolation.
  std::expected<void, SyncFailure> validate() const;

  JSONValue toJSONValue() const;
  static RecordResult<SyncMetadata> read(const JSONValue& value);
  bool operator==(const SyncMetadata& other) const;
};

// --- Cloud skills, revisions and conflicts ----------------------------------
// Writers leave absent optionals out.

struct SyncOwner {
  std::string kind;  // "account" for the personal library
  std::optional<std::string> accountId;
  std::optional<std::string> groupId;

  JSONValue toJSONValue() const;
  static RecordResult<SyncOwner> read(const JSONValue& value);
  bool operator==(const SyncOwner& other) const;
};

struct SyncCloudSkill {
  std::string skillId;
  SyncOwner owner;
  std::int64_t version = 0;
  SyncMetadata metadata;
  std::string currentRevisionId;
  std::string state;  // "active" or "deleted"
  std::optional<std::string> deletedAt;
  std::optional<std::string> restoreUntil;
  std::string updatedAt;

  const std::string& id() const { return skillId; }
  // The base a change to the skill as it stands is made against.
  SyncBase base() const { return {version, currentRevisionId}; }
  // Whether the skill may be trusted as part of the account's personal
  // library; any refusal is protocolViolation.
  std::expected<void, SyncFailure> validate(const SyncAccount& account) const;

  JSONValue toJSONValue() const;
  static RecordResult<SyncCloudSkill> read(const JSONValue& value);
  bool operator==(const SyncCloudSkill& other) const;
};

struct SyncRevision {
  std::string revisionId;
  std::string skillId;
  std::optional<std::string> baseRevisionId;
  std::string bundleHash;
  std::string createdAt;
  std::string createdByAccountId;
  SyncMetadata metadata;
  std::string state;  // "conflict" for a preserved candidate
  std::optional<std::string> restoredFromRevisionId;

  const std::string& id() const { return revisionId; }
  JSONValue toJSONValue() const;
  static RecordResult<SyncRevision> read(const JSONValue& value);
  bool operator==(const SyncRevision& other) const;
};

struct SyncConflict {
  std::string conflictId;
  std::string skillId;
  std::string candidateRevisionId;
  std::optional<std::string> baseRevisionId;
  std::int64_t observedVersion = 0;
  std::string createdAt;
  std::string retainUntil;
  std::string status;

  const std::string& id() const { return conflictId; }
  JSONValue toJSONValue() const;
  static RecordResult<SyncConflict> read(const JSONValue& value);
  bool operator==(const SyncConflict& other) const;
};

// --- Cloud exchange records -------------------------------------------------
// Opaque texts, unchecked; no equality.

template <class T>
struct SyncPage {
  std::vector<T> items;
  std::optional<std::string> nextCursor;  // absent on the last page

  // "nextCursor" is always written, null on the last page.
  JSONValue toJSONValue() const {
    JSONValue::Array list;
    for (const auto& item : items) list.push_back(item.toJSONValue());
    return JSONValue::object({{"items", JSONValue(std::move(list))},
                              {"nextCursor", nextCursor ? JSONValue(*nextCursor) : JSONValue()}});
  }
  // "nextCursor" must be present; null leaves it absent.
  static RecordResult<SyncPage> read(const JSONValue& value) {
    RecordReader r(value);
    SyncPage page;
    page.items = r.list<T>("items", &T::read);
    r.require("nextCursor");
    page.nextCursor = r.optionalText("nextCursor");
    return r.finish(std::move(page));
  }
};

struct SyncAccepted {
  SyncCloudSkill skill;
  SyncRevision revision;

  JSONValue toJSONValue() const;
  static RecordResult<SyncAccepted> read(const JSONValue& value);
};

struct SyncUpload {
  std::string uploadId;
  std::string skillId;
  std::string revisionId;
  std::string expiresAt;
  std::vector<std::int64_t> missingFileIndices;
  std::string status;

  JSONValue toJSONValue() const;
  static RecordResult<SyncUpload> read(const JSONValue& value);
};

struct SyncSnapshot {
  std::string snapshotId;
  std::vector<SyncCloudSkill> skills;
  std::vector<SyncJSON> memberships;
  std::vector<SyncJSON> subscriptions;
  std::optional<std::string> nextPageCursor;
  std::optional<std::string> changeCursor;
  std::string expiresAt;

  static RecordResult<SyncSnapshot> read(const JSONValue& value);
};

struct SyncEvent {
  std::string sequence;
  std::string kind;
  std::string entityId;
  std::optional<std::string> groupId;
  std::optional<std::int64_t> version;

  JSONValue toJSONValue() const;
  static RecordResult<SyncEvent> read(const JSONValue& value);
};

struct SyncChanges {
  std::vector<SyncEvent> events;
  std::string nextCursor;
  bool hasMore = false;
  std::string cursorExpiresAt;

  static RecordResult<SyncChanges> read(const JSONValue& value);
};

struct SyncOperationReceipt {
  std::string operationId;
  std::string method;
  std::string path;
  std::int64_t status = 0;
  std::string completedAt;
  bool responseAvailable = false;

  JSONValue toJSONValue() const;
  static RecordResult<SyncOperationReceipt> read(const JSONValue& value);
};

// --- The service's error body -----------------------------------------------

// An error body of the cloud service; it travels as a failure (AppFailure)
// and keeps every field there. No text of its own: whoever catches it reads
// its code and message.
struct SyncRemoteError {
  std::string code;
  std::string message;
  std::string requestId;
  bool retryable = false;
  std::optional<std::int64_t> retryAfterSeconds;
  SyncJSON details;  // any value, null included; the key is required

  JSONValue toJSONValue() const;
  static RecordResult<SyncRemoteError> read(const JSONValue& value);
};

// {"error": <SyncRemoteError>}; reader only.
class SyncErrorEnvelope {
 public:
  const SyncRemoteError& error() const { return error_; }
  static RecordResult<SyncErrorEnvelope> read(const JSONValue& value);

 private:
  SyncRemoteError error_;
};

}  // namespace ruroz
