#pragma once
// A skill of the user's personal library offered to a group: the share as
// the service reports it (its revisions and the collections it is live in),
// the state the group views show for it, and the request that creates one.
// The plain JSON forms check only presence and JSON types; the strict readers
// (fromWire) check a share in the service's own form, every key required,
// and refuse a failed check with protocolViolation.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/hosted/hosted_types.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz {

// One revision of the shared skill.
struct GroupShareRevision {
  std::int64_t number = 0;                      // 1 ... 2,147,483,647
  std::optional<std::string> sourceRevisionId;  // in the sharer's library
  std::optional<std::string> groupRevisionId;   // of the group's copy
  std::string createdAt;

  static SyncReadResult<GroupShareRevision> fromWire(const SyncJSON& value);
  JSONValue toJSONValue() const;
  static RecordResult<GroupShareRevision> read(const JSONValue& value);
  bool operator==(const GroupShareRevision& other) const;
};

// One collection in which the share is live.
struct GroupShareLive {
  std::string collectionId;
  std::string releaseId;  // the collection's release that contains the share
  std::int64_t sequence = 0;
  std::optional<std::int64_t> number;  // the share's revision in that release

  static SyncReadResult<GroupShareLive> fromWire(const SyncJSON& value);
  JSONValue toJSONValue() const;
  static RecordResult<GroupShareLive> read(const JSONValue& value);
  bool operator==(const GroupShareLive& other) const;
};

struct GroupShare {
  std::string shareId;
  std::string groupId;
  std::int64_t version = 0;  // a withdrawal names it as the expected version
  std::string status;        // "offered", "live" or "withdrawn"
  std::string groupSkillId;
  std::optional<std::string> sourceSkillId;
  std::optional<HostedAttribution> sharedBy;
  bool publicConsent = false;
  std::optional<std::string> title;
  std::string installName;
  GroupShareRevision copied;
  std::optional<GroupShareRevision> available;
  std::vector<GroupShareLive> live;
  std::string createdAt;
  std::optional<std::string> withdrawnAt;
  std::optional<std::string> withdrawnReason;

  const std::string& id() const { return shareId; }
  // Why a share may have been withdrawn.
  static std::span<const std::string_view> withdrawnReasons();

  // `groupID` is the group the caller asked about; the share must name it.
  // A nested reader's refusal (attribution, revision, live entry) is passed
  // on unchanged; the record keeps the values read with the share.
  static SyncReadResult<GroupShare> fromWire(const SyncJSON& value, std::string_view groupID);
  JSONValue toJSONValue() const;
  static RecordResult<GroupShare> read(const JSONValue& value);
  bool operator==(const GroupShare& other) const;
};

// What the group views show for a share.
struct GroupShareState {
  // Live; `release` is the highest sequence among its live entries.
  struct Live {
    std::int64_t release = 0;
    bool operator==(const Live&) const = default;
  };
  // Live, but members have revision `live` while revision `offered` waits
  // for an admin.
  struct UpdateOffered {
    std::int64_t offered = 0;
    std::int64_t live = 0;
    bool operator==(const UpdateOffered&) const = default;
  };
  struct Withdrawn {
    std::optional<std::string> reason;
    bool operator==(const Withdrawn&) const = default;
  };
  // Waiting for an admin to add it.
  struct Offered {
    bool operator==(const Offered&) const = default;
  };

  std::variant<Live, UpdateOffered, Withdrawn, Offered> state = Offered{};

  static GroupShareState of(const GroupShare& share);
  bool operator==(const GroupShareState&) const = default;
};

// The request that offers one revision of a personal skill to a group.
struct GroupShareRequest {
  std::string groupID;
  std::string skillID;
  std::string revisionID;
  bool publicConsent = false;
  std::string shareID;      // the new share's id
  std::string operationID;  // the id of the operation that creates it

  // The three ids must be canonical ids (else protocolViolation); the share
  // and operation ids are made fresh, lowercase version 4.
  static std::expected<GroupShareRequest, SyncFailure> make(std::string groupID, std::string skillID,
                                                            std::string revisionID, bool publicConsent);
  // The service body: "shareId", "skillId", "revisionId", "publicConsent";
  // the group and operation ids travel elsewhere.
  SyncJSON body() const;
  bool operator==(const GroupShareRequest&) const = default;
};

}  // namespace ruroz
