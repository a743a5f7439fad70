// The requests of logged hosted operations, the checks of the service's
// replies to them and the texts derived from a logged operation.
#include <algorithm>

#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/hosted_operations.h"

namespace zevaved_core::sync::hosted {

namespace {

const json::Value kNull;

SyncError mismatch() { return SyncError::recovery_required(std::string(HOSTED_RESPONSE_TEXT)); }

bool one_above(const json::Value& version, std::int64_t base) {
  const auto v = integer_value(version);
  return v && base < INT64_MAX && *v == base + 1;
}

}  // namespace

const json::Value& member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* found = value.is_object() ? value.find(key) : nullptr;
  return found ? *found : kNull;
}

std::optional<std::int64_t> integer_value(const json::Value& value) {
  if (!value.is_number() || value.as_number().kind == json::Number::Kind::Real) return std::nullopt;
  return value.as_number().as_i64();
}

json::Value parse_or_null(std::string_view text) {
  auto value = json::parse(text);
  return value ? std::move(*value) : json::Value();
}

std::uint16_t expected_status(std::string_view kind) { return kind == "review" || kind == "publish" ? 201 : 200; }

std::string_view operation_method(std::string_view kind) { return kind == "draft" ? "PUT" : "POST"; }

std::string_view operation_segment(std::string_view kind) {
  if (kind == "draft") return "draft";
  if (kind == "review") return "reviews";
  if (kind == "publish") return "publish";
  return "withdraw";
}

net::HttpRequest operation_request(const HostedOperation& operation) {
  net::HttpRequest request;
  request.method = operation.method == "PUT" ? "PUT" : "POST";
  request.path = operation.path;
  request.body = operation.body;
  request.idempotency_key = operation.id;
  return request;
}

std::optional<zevaved_contracts::Manifest> source_manifest(const HostedOperation& operation) {
  if (!operation.sourceManifest) return std::nullopt;
  auto manifest = zevaved_contracts::Manifest::from_json(*operation.sourceManifest);
  if (!manifest) return std::nullopt;
  return std::move(*manifest);
}

bool same_fields(std::span<const std::string_view> names, const json::Value& a, const json::Value& b) {
  return std::ranges::all_of(names, [&](std::string_view name) { return json::equal(member_or_null(a, name), member_or_null(b, name)); });
}

std::expected<ReviewDescriptor, SyncError> find_publish_review(const HostedState& log,
                                                               const HostedOperation& operation) {
  const json::Value request = parse_or_null(operation.body);
  if (!operation.draft) return std::unexpected(SyncError::recovery_required(std::string(PUBLISH_WITHOUT_DRAFT_TEXT)));
  for (auto it = log.operations.rbegin(); it != log.operations.rend(); ++it) {
    const HostedOperation& review = *it;
    if (review.kind != "review" || !review.completed || review.publicationId != operation.publicationId) continue;
    if (review.sourceHash != operation.sourceHash) continue;
    if (!review.draft || !json::equal(*review.draft, *operation.draft) || !review.response) continue;
    auto reply = json::parse(*review.response);
    if (!reply || !json::equal(member_or_null(*reply, "reviewId"), member_or_null(request, "reviewId"))) continue;
    auto manifest = source_manifest(review);
    if (!manifest) manifest = source_manifest(operation);
    return read_review_descriptor(*reply, *operation.draft, manifest ? &*manifest : nullptr);
  }
  return std::unexpected(SyncError::recovery_required(std::string(NO_COMPLETED_REVIEW_TEXT)));
}

std::expected<void, SyncError> check_hosted_response(const HostedState& log, const HostedOperation& operation,
                                                     const json::Value& reply) {
  const json::Value request = parse_or_null(operation.body);
  if (operation.kind == "publish") {
    const json::Value release = ZV_TRY(read_release(reply));
    if (!operation.draft || !operation.sourceHash) return std::unexpected(mismatch());
    if (!json::equal(member_or_null(release, "publicationId"), json::Value(operation.publicationId)) ||
        !json::equal(member_or_null(release, "releaseId"), member_or_null(request, "releaseId")) ||
        !json::equal(member_or_null(release, "bundleHash"), json::Value(*operation.sourceHash)))
      return std::unexpected(mismatch());
    constexpr std::string_view kShown[] = {"title", "summary", "license", "sourceCredit"};
    if (!same_fields(kShown, release, *operation.draft)) return std::unexpected(mismatch());
    const ReviewDescriptor review = ZV_TRY(find_publish_review(log, operation));
    if (!json::equal(member_or_null(release, "publisher"), review.ownerAttribution))
      return std::unexpected(SyncError::protocol(std::string(PUBLISHER_DIFFERS_TEXT)));
    return {};
  }
  if (operation.kind == "review") {
    if (!operation.draft) return std::unexpected(mismatch());
    const auto manifest = source_manifest(operation);
    ZV_TRY(read_review_descriptor(reply, *operation.draft, manifest ? &*manifest : nullptr));
    return {};
  }
  const json::Value draft = ZV_TRY(read_draft(reply));
  const auto expected = integer_value(member_or_null(request, "expectedVersion"));
  if (!expected || !json::equal(member_or_null(draft, "publicationId"), json::Value(operation.publicationId)) ||
      !one_above(member_or_null(draft, "version"), *expected))
    return std::unexpected(mismatch());
  if (operation.kind == "withdraw") {
    if (!operation.draft || !same_fields(DRAFT_FIELDS, draft, *operation.draft) ||
        !json::equal(member_or_null(draft, "status"), json::Value("withdrawn")))
      return std::unexpected(mismatch());
  } else if (!same_fields(DRAFT_FIELDS, draft, request)) {
    return std::unexpected(mismatch());
  }
  return {};
}

bool shows_applied(const HostedOperation& operation, const json::Value& current) {
  const json::Value request = parse_or_null(operation.body);
  const auto expected = integer_value(member_or_null(request, "expectedVersion"));
  if (!expected) return true;
  if (operation.kind == "draft")
    return one_above(member_or_null(current, "version"), *expected) && same_fields(DRAFT_FIELDS, request, current);
  if (operation.kind == "withdraw")
    return json::equal(member_or_null(current, "status"), json::Value("withdrawn")) &&
           one_above(member_or_null(current, "version"), *expected);
  if (operation.kind == "publish")
    return json::equal(member_or_null(current, "currentReleaseId"), member_or_null(request, "releaseId"));
  return false;
}

std::expected<std::string, SyncError> refusal_code(std::string_view body) {
  auto envelope = decode_response<wire::ErrorEnvelope>(body);
  if (!envelope) return std::unexpected(SyncError::recovery_required(std::string(REJECTION_BODY_TEXT)));
  const wire::RemoteError& error = envelope->error;
  if (error.retryable || error.code.empty() || error.code.size() > 100)
    return std::unexpected(SyncError::recovery_required(std::string(REJECTION_TEXT)));
  return error.code;
}

// --- Texts derived from a logged operation -----------------------------------

std::optional<std::string> HostedOperation::resolution() const {
  if (!reconciled) return std::nullopt;
  const std::string& outcome = reconciled->outcome;
  if (outcome == "applied" || outcome == "unknown") return outcome;
  if (outcome == "not_applied" && !response) return "notApplied";
  return "rejected(" + blocked.value_or("") + ")";
}

std::optional<std::string> HostedOperation::response_code() const {
  if (!responseStatus || (*responseStatus >= 200 && *responseStatus <= 299) || !response) return std::nullopt;
  const json::Value reply = parse_or_null(*response);
  const json::Value& code = member_or_null(member_or_null(reply, "error"), "code");
  if (!code.is_string()) return std::nullopt;
  return code.as_string();
}

std::vector<std::string> HostedOperation::rejected_fields() const {
  std::vector<std::string> out;
  if (!response) return out;
  const json::Value reply = parse_or_null(*response);
  const json::Value& error = member_or_null(reply, "error");
  if (!json::equal(member_or_null(error, "code"), json::Value("invalid_request"))) return out;
  const json::Value& fields = member_or_null(member_or_null(error, "details"), "fields");
  if (!fields.is_array()) return out;
  for (const auto& field : fields.as_array())
    if (field.is_string()) out.push_back(field.as_string());
  return out;
}

}  // namespace zevaved_core::sync::hosted
