#pragma once
// Hosted publication operations around the log: the verified source a
// publication is made from, the request of a logged operation, the checks
// of the service's replies to it and the texts derived from a logged
// operation. Pure functions over records and parsed JSON; the engine's
// methods that record, send and settle operations use them.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/hosted.h"
#include "zevaved_core/sync/hosted_records.h"
#include "zevaved_core/sync/net.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::hosted {

// The verified source of a publication: one accepted revision of one of the
// account's own active skills, downloaded and checked end to end. Valid only
// while the sync generation still reads `generation`.
struct HostedSource {
  wire::CloudSkill skill;
  wire::Revision revision;
  zevaved_contracts::Bundle bundle;
  json::Value validation;  // the manifest reply's validation block, as received
  std::uint64_t generation = 0;
};

// A sent operation's verified reply and the monotonic instant just before
// its request left.
struct SentOperation {
  json::Value reply;
  std::chrono::steady_clock::time_point sentAt;
};

// What settling the refused operation of an attempt answers.
struct SettledOperation {
  std::string resolution;
  std::vector<std::string> rejectedFields;
};

// A completed publish review: usable until `deadline` on the monotonic
// clock, while the sync generation is unchanged and the service's draft
// still equals `draft`.
struct PublishReview {
  HostedSource source;
  ReviewDescriptor review;
  std::chrono::steady_clock::time_point deadline;  // the review request's send instant plus 600 s
  json::Value draft;                               // the reviewed draft, as the caller passed it
};

// How long a publish review may be published after its request was sent.
inline constexpr std::chrono::seconds PUBLISH_REVIEW_LIFETIME{600};
// The most publications one listing of the account may hold.
inline constexpr std::size_t MAX_PUBLICATIONS = 200;
// The longest canonical address accepted, in bytes.
inline constexpr std::size_t MAX_ADDRESS_BYTES = 2048;

// The draft members a draft or withdraw reply must carry unchanged (the
// slug is not among them).
inline constexpr std::string_view DRAFT_FIELDS[] = {"skillId", "revisionId", "title",
                                                    "summary", "license",    "sourceCredit"};

// The editable public metadata of a publication, as the user typed it.
struct DraftInput {
  std::string title;
  std::string summary;
  std::string license;
  std::optional<std::string> sourceCredit;
  std::optional<std::string> slug;  // the requested address segment

  // The metadata lengths (in characters) and the slug: 1 to 64 bytes of
  // lowercase letters and digits in groups joined by single hyphens.
  std::expected<void, SyncError> validate() const;
};

// The highest expected version a draft save may send.
inline constexpr std::uint64_t MAX_EXPECTED_VERSION = 2147483646;

// Success and refusal bodies larger than this are never parsed or kept.
inline constexpr std::size_t MAX_HOSTED_REPLY_BYTES = 131072;
// The log is pruned from this size down to one less, and refuses to grow
// past its bound.
inline constexpr std::size_t HOSTED_LOG_PRUNE_AT = 128;
inline constexpr std::size_t HOSTED_LOG_BOUND = 256;

inline constexpr std::string_view HOSTED_API_BASE = "/api/native/v1";
inline constexpr std::string_view INVALID_SUCCESS_RESPONSE = "invalid_success_response";
inline constexpr std::string_view CURRENT_AUTHORITY_REQUIRES_REVIEW = "current_authority_requires_review";

inline constexpr std::string_view UNRESOLVED_EARLIER_TEXT =
    "an earlier operation on this publication is unresolved; resolve it first";
inline constexpr std::string_view RESOLVE_EARLIER_TEXT = "resolve earlier publication operations first";
inline constexpr std::string_view DRAFT_INPUT_TEXT =
    "check the title (1–100), summary (≤1024), license (1–500), credit and address";
inline constexpr std::string_view REVIEW_SOURCE_AGAIN_TEXT = "review the source again";
inline constexpr std::string_view UNKNOWN_HOSTED_OPERATION_TEXT = "unknown hosted operation";
inline constexpr std::string_view HOSTED_OPERATION_TEXT = "hosted operation";
inline constexpr std::string_view PUBLICATION_TEXT = "publication";
inline constexpr std::string_view DRAFT_TEXT = "draft";
inline constexpr std::string_view IDENTIFIERS_TEXT = "identifiers";
inline constexpr std::string_view REVISION_TEXT = "revision";
inline constexpr std::string_view BUNDLE_TEXT = "bundle";
inline constexpr std::string_view MANIFEST_TEXT = "manifest";
inline constexpr std::string_view HOSTED_RESPONSE_TEXT = "hosted response";
inline constexpr std::string_view PUBLISH_WITHOUT_DRAFT_TEXT = "publish without a draft";
inline constexpr std::string_view NO_COMPLETED_REVIEW_TEXT = "no completed review for this publish";
inline constexpr std::string_view PUBLISHER_DIFFERS_TEXT = "publisher differs from the reviewed attribution";
inline constexpr std::string_view ALREADY_COMPLETED_TEXT = "this operation already completed";
inline constexpr std::string_view RESOLVE_INSTEAD_TEXT = "resolve this operation instead of resending it";
inline constexpr std::string_view RECEIPT_DOES_NOT_ESTABLISH_TEXT = "the receipt does not establish this operation";
inline constexpr std::string_view PUBLICATION_CHANGED_TEXT = "the publication changed; review again";
inline constexpr std::string_view SOURCE_CHANGED_TEXT = "the source changed; review again";
inline constexpr std::string_view CHANGED_MEANWHILE_TEXT = "the publication changed meanwhile; check it again";
inline constexpr std::string_view REJECTION_BODY_TEXT = "rejection body";
inline constexpr std::string_view REJECTION_TEXT = "rejection";
inline constexpr std::string_view ALREADY_SETTLED_TEXT = "that operation is already settled";
inline constexpr std::string_view RECEIPT_MISMATCH_TEXT = "receipt does not match the operation";
inline constexpr std::string_view RECEIPT_STATUS_DIFFERS_TEXT = "receipt status differs";
inline constexpr std::string_view REPLAY_TOO_LARGE_TEXT = "replayed result exceeds 128 KiB";
inline constexpr std::string_view REPLAY_DIFFERS_TEXT = "replayed result differs from the receipt";
inline constexpr std::string_view RESPONSE_TEXT = "response";
inline constexpr std::string_view REPLAYED_REJECTION_DIFFERS_TEXT = "replayed rejection differs";
inline constexpr std::string_view NO_SINGLE_REFUSED_TEXT = "no single refused operation";
inline constexpr std::string_view DRAFT_OR_SOURCE_CHANGED_TEXT = "the draft or source changed; review again";
inline constexpr std::string_view REVIEW_EXPIRED_TEXT = "the review expired or the draft changed; review again";
inline constexpr std::string_view ADDRESS_TEXT = "address";
inline constexpr std::string_view PUBLICATIONS_TEXT = "publications";
inline constexpr std::string_view PUBLICATION_SUMMARY_TEXT = "publication summary";

// Kill points of crash tests: the operation is stored and not sent; its
// in-doubt mark is stored and the request not sent; the reply is in hand and
// not recorded.
inline constexpr std::string_view HOSTED_RECORDED_POINT = "hosted-recorded";
inline constexpr std::string_view HOSTED_MARKED_POINT = "hosted-marked";
inline constexpr std::string_view HOSTED_REPLIED_POINT = "hosted-replied";

// 1 to 64 bytes of lowercase letters and digits in groups joined by single
// hyphens.
bool valid_slug(std::string_view slug);
// Whether the object's `slug` and `draftSlug` are null, missing or in slug
// form and its `canonicalUrl` is null, missing, or `origin` + "/u/" + a
// handle without "/" + "/skills/" + the slug, at most 2048 bytes in all.
bool valid_address(std::string_view origin, const json::Value& value);

// The member of an object; null when it is missing or the value is no
// object (how the operations read requests, replies and drafts).
const json::Value& member_or_null(const json::Value& value, std::string_view key);
// An integer (written without fraction or exponent) that fits 64 signed bits.
std::optional<std::int64_t> integer_value(const json::Value& value);
// The text read as JSON; null when it is not JSON.
json::Value parse_or_null(std::string_view text);

// 201 for "review" and "publish", 200 for every other kind.
std::uint16_t expected_status(std::string_view kind);
// "PUT" for "draft", "POST" for the others.
std::string_view operation_method(std::string_view kind);
// The path segment of a kind below "/publications/{id}/".
std::string_view operation_segment(std::string_view kind);
// The request that sends the operation, and sends it again, keyed by its id.
net::HttpRequest operation_request(const HostedOperation& operation);
// The operation's stored manifest read back; none when absent or unreadable.
std::optional<zevaved_contracts::Manifest> source_manifest(const HostedOperation& operation);

// Whether every named member of `a` equals that of `b` as JSON; a missing
// member, or any member of a value that is not an object, counts as null.
bool same_fields(std::span<const std::string_view> names, const json::Value& a, const json::Value& b);
// Verifies a success reply of the operation against what it asked for.
std::expected<void, SyncError> check_hosted_response(const HostedState& log, const HostedOperation& operation,
                                                     const json::Value& reply);
// The descriptor of the newest completed review that the publish names.
std::expected<ReviewDescriptor, SyncError> find_publish_review(const HostedState& log,
                                                               const HostedOperation& operation);
// Whether the publication's current draft already shows the operation's
// effect (true whenever the request's version cannot rule it out).
bool shows_applied(const HostedOperation& operation, const json::Value& current);
// The service's code from a refusal body: recovery_required "rejection
// body" when it is no error envelope, "rejection" when the refusal is
// retryable or its code is not 1 to 100 bytes.
std::expected<std::string, SyncError> refusal_code(std::string_view body);

}  // namespace zevaved_core::sync::hosted
