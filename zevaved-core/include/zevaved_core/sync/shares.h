#pragma once
// Shares of a skill revision with a group: the outstanding request kept in
// the group state until it settles, the strict reading of the service's
// share records and sharer attributions, and the texts the host shows for
// them. The readers are pure: no I/O and no engine state.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::shares {

namespace json = zevaved_contracts::json;
using wire::ReadResult;

// Refusals, each a protocol violation.
inline constexpr std::string_view GROUP_SHARE_TEXT = "group share";
inline constexpr std::string_view ATTRIBUTION_TEXT = "attribution";
inline constexpr std::string_view GROUP_SHARE_TITLE_TEXT = "group share title";
inline constexpr std::string_view INVALID_IDENTIFIERS_TEXT = "invalid identifiers";
inline constexpr std::string_view SHARE_STATUS_TEXT = "share status";
inline constexpr std::string_view SHARE_REPLY_TEXT = "share reply";
inline constexpr std::string_view GROUP_TEXT = "group";
inline constexpr std::string_view SHARE_LIST_TEXT = "share list";
inline constexpr std::string_view DUPLICATE_SHARE_TEXT = "duplicate share";
inline constexpr std::string_view WITHDRAW_STATUS_TEXT = "withdraw status";
inline constexpr std::string_view WITHDRAW_REPLY_TEXT = "withdraw reply";
inline constexpr std::string_view RELEASE_TEXT = "release";
inline constexpr std::string_view ATTRIBUTION_ENTRY_TEXT = "attribution entry";
inline constexpr std::string_view ATTRIBUTION_OWNER_TEXT = "attribution owner";

// Readable states and labels.
inline constexpr std::string_view LIVE_STATE_TEXT = "live(release: {})";
inline constexpr std::string_view UPDATE_OFFERED_STATE_TEXT = "updateOffered(offered: {}, live: {})";
inline constexpr std::string_view WITHDRAWN_STATE_TEXT = "withdrawn(reason: {})";
inline constexpr std::string_view OFFERED_STATE_TEXT = "offered";
inline constexpr std::string_view UNKNOWN_REASON_TEXT = "unknown";
inline constexpr std::string_view SHARED_BY_HANDLE_TEXT = "Shared by @{}";
inline constexpr std::string_view SHARED_BY_NAME_TEXT = "Shared by {}";
inline constexpr std::string_view OWNED_BY_GROUP_TEXT = "Owned by group";

// Kill points of crash tests: the pending request is stored and nothing is
// sent; the reply is in hand and the pending request not yet removed.
inline constexpr std::string_view SHARE_PENDING_STORED_POINT = "share-pending-stored";
inline constexpr std::string_view SHARE_REPLIED_POINT = "share-replied";

// At most this many share requests wait unsettled in one partition.
inline constexpr std::size_t MAX_PENDING_SHARES = 100;
// At most this many shares in one listing reply.
inline constexpr std::size_t MAX_LISTED_SHARES = 200;

// One request to share one revision of the member's synced skill with one
// group, with the ids the host chose for it. Two requests are the same
// request when group, skill, revision and consent agree.
struct ShareRequest {
  std::string groupId;
  std::string skillId;
  std::string revisionId;
  bool publicConsent = false;
  std::string shareId;
  std::string operationId;

  // Missing share and operation ids are made fresh; every id must be
  // canonical, else the protocol violation "invalid identifiers".
  static std::expected<ShareRequest, SyncError> create(std::string_view group_id, std::string_view skill_id,
                                                       std::string_view revision_id, bool public_consent,
                                                       std::optional<std::string_view> share_id,
                                                       std::optional<std::string_view> operation_id);
  bool same_request(const ShareRequest& other) const {
    return groupId == other.groupId && skillId == other.skillId && revisionId == other.revisionId &&
           publicConsent == other.publicConsent;
  }

  // A JSON array of requests (the group state's `pendingShares`).
  static ReadResult<std::vector<ShareRequest>> deserialize(std::string_view text);
  void serialize(std::string& out) const;
  static constexpr std::string_view json_name = "ShareRequest";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("groupId", &ShareRequest::groupId),
        field("skillId", &ShareRequest::skillId),
        field("revisionId", &ShareRequest::revisionId),
        field("publicConsent", &ShareRequest::publicConsent),
        field("shareId", &ShareRequest::shareId),
        field("operationId", &ShareRequest::operationId),
    };
  }
  bool operator==(const ShareRequest&) const = default;
};

// For each element of a share record's `live` array, in order, a new object
// with exactly `collectionId`, `releaseId`, `sequence` and `number`: copies
// of the element's members, or null where the element lacks one or is no
// object. A null array yields nothing. The array must outlive the sequence.
class ShareTargets {
 public:
  explicit ShareTargets(const json::Array* live) : live_(live) {}
  std::optional<json::Value> next();

 private:
  const json::Array* live_;
  std::size_t index_ = 0;
};

inline ShareTargets read_share_target(const json::Array* live) { return ShareTargets(live); }

// What a share that the service accepted answers: the share object and the
// idempotency key the create request was sent with.
struct SharedSkill {
  json::Value share;
  std::string operationId;
};

// The structural rules of a share record from the service, for the group
// the request concerned; else "group share".
std::expected<void, SyncError> validate_share(const json::Value& record, std::string_view group_id);
// A sharer's attribution reduced to {"displayName", "profileUrl"}: no
// private key at any depth, nesting of at most 32 levels, and a profile
// link that is null or the issuer's "/u/" page of a handle; else
// "attribution".
std::expected<json::Value, SyncError> attribution(const json::Value& value, std::string_view issuer);
// The share object of a record: its sixteen keys, absent ones null, the
// attribution, revisions and live entries reduced to their own keys.
std::expected<json::Value, SyncError> read_share(const json::Value& record, std::string_view group_id,
                                                 std::string_view issuer);
// The four keys of a revision reference, null where it lacks one.
json::Value read_revision(const json::Value& reference);
// "Shared by @handle" when a link is known, "Shared by name" otherwise;
// none without a display name.
std::optional<std::string> shared_by_label(const json::Value& attribution);
// The one-line state of a share object: live, update offered, withdrawn or
// offered.
std::string share_state(const json::Value& share);

// The rule pieces of validate_share.
bool invalid_install_name(std::string_view name);
bool invalid_handle(std::string_view handle);
bool valid_revision(const json::Value& reference);
bool valid_live_entries(const json::Array& live);
std::vector<std::string> live_collection_ids(const json::Array& live);
// True when a private key occurs at or below `depth`, or the value nests
// past level 32.
bool contains_private_keys(const json::Value& value, std::size_t depth);

}  // namespace zevaved_core::sync::shares

// These records' codecs are compiled once, in shares.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::sync::shares::ShareRequest>;
