// Sending a logged hosted operation and settling one that did not complete
// normally. Nothing leaves before the operation's in-doubt mark is stored;
// an in-doubt operation is sent again only when the service's receipt shows
// a reply it can replay; whatever needs a person blocks the operation, and
// only the service's own evidence settles it.
#include <algorithm>

#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;
using hosted::HostedOperation;
using hosted::integer_value;
using hosted::member_or_null;

using detail::conflict;
using detail::protocol;
using detail::recovery;

bool is_refusal_status(std::int64_t status) { return status >= 400 && status <= 499 && status != 401 && status != 403; }

bool remote_code(const SyncError& error, std::string_view code) {
  return error.remote_error() && error.remote_error()->code == code;
}

// The full request path a receipt names for the operation.
std::string receipt_path(const HostedOperation& op) { return std::string(hosted::HOSTED_API_BASE) + op.path; }

}  // namespace

std::expected<hosted::SentOperation, SyncError> SyncEngine::send_hosted_operation(std::string_view id) {
  const std::uint64_t seen = generation_->load();
  const HostedOperation op = ZV_TRY(find_hosted_operation(id));
  if (op.completed) return std::unexpected(conflict(hosted::ALREADY_COMPLETED_TEXT));
  if (op.blocked || op.reconciled) return std::unexpected(recovery(hosted::RESOLVE_INSTEAD_TEXT));
  auto sent = send_logged(op, seen);
  if (sent) return sent;
  return std::unexpected(hosted_failure_exit(op.id, std::move(sent).error(), seen));
}

std::expected<hosted::SentOperation, SyncError> SyncEngine::send_logged(const HostedOperation& op,
                                                                       std::uint64_t seen) {
  const auto check = [&]() -> std::expected<void, SyncError> {
    if (generation_->load() != seen) return std::unexpected(SyncError::paused());
    return {};
  };
  const std::uint16_t expected = hosted::expected_status(op.kind);

  // An in-doubt operation goes out again only to have its kept reply replayed.
  if (op.uncertain) {
    const auto receipt = ZV_TRY(fetch_json<wire::OperationReceipt>("/operations/" + op.id));
    ZV_TRY(check());
    if (receipt.operationId != op.id || receipt.method != op.method || receipt.path != receipt_path(op) ||
        !receipt.responseAvailable || receipt.status != expected)
      return std::unexpected(recovery(hosted::RECEIPT_DOES_NOT_ESTABLISH_TEXT));
  }

  const json::Value body = hosted::parse_or_null(op.body);
  const json::Value& expected_version = member_or_null(body, "expectedVersion");
  const bool first_draft = op.kind == "draft" && integer_value(expected_version) == 0 && !op.uncertain;
  if (!first_draft) {
    const json::Value current = ZV_TRY(fetch_current_draft(op.publicationId));
    const json::Value& base = op.draft ? member_or_null(*op.draft, "version") : expected_version;
    bool applied_hint = false;
    if (op.uncertain) {
      const auto now = integer_value(member_or_null(current, "version"));
      const auto was = integer_value(base);
      const bool next = (now && was && *was < INT64_MAX && *now == *was + 1) || (!now && !was);
      applied_hint = next && hosted::shows_applied(op, current);
    }
    if (!json::equal(member_or_null(current, "version"), base) && !applied_hint)
      return std::unexpected(conflict(hosted::PUBLICATION_CHANGED_TEXT));
    const bool changed_by_it = applied_hint && (op.kind == "withdraw" || op.kind == "publish");
    if (op.draft && !json::equal(current, *op.draft) && !changed_by_it)
      return std::unexpected(conflict(hosted::PUBLICATION_CHANGED_TEXT));
  }

  std::optional<hosted::HostedSource> source;
  if (op.kind != "withdraw") {
    const json::Value& from = op.draft ? *op.draft : body;
    const json::Value& skill = member_or_null(from, "skillId");
    const json::Value& revision = member_or_null(from, "revisionId");
    source = ZV_TRY(fetch_hosted_source(skill.is_string() ? skill.as_string() : std::string(),
                                        revision.is_string() ? revision.as_string() : std::string()));
    if (!op.sourceHash || source->bundle.hash() != *op.sourceHash)
      return std::unexpected(conflict(hosted::SOURCE_CHANGED_TEXT));
  }
  ZV_TRY(check());
  if (op.kind == "publish") ZV_TRY(hosted::find_publish_review(partition_->hosted, op));

  // Stored in doubt before the request leaves.
  HostedOperation* logged = logged_operation(op.id);
  if (!logged) return std::unexpected(protocol(hosted::HOSTED_OPERATION_TEXT));
  logged->uncertain = true;
  ZV_TRY(persist());
  zevaved_platform::fault::crash_point(hosted::HOSTED_MARKED_POINT);
  const auto sent_at = clock_->monotonic();
  auto answered = send_checked(hosted::operation_request(op), true);
  if (!answered) {
    // A service that asked to be called later (503 or 429 with Retry-After,
    // checked by send_checked) did nothing with the request: the operation
    // is no longer in doubt, and is sent again as it was never sent.
    if (service_asked_later(answered.error()) && (logged = logged_operation(op.id))) {
      logged->uncertain = false;
      ZV_TRY(persist());
    }
    return std::unexpected(std::move(answered).error());
  }
  net::HttpResponse reply = std::move(*answered);
  zevaved_platform::fault::crash_point(hosted::HOSTED_REPLIED_POINT);
  ZV_TRY(check());

  if (reply.status == expected) {
    if (reply.body.size() > hosted::MAX_HOSTED_REPLY_BYTES) return std::unexpected(protocol(hosted::HOSTED_RESPONSE_TEXT));
    json::Value value = ZV_TRY(decode_response<json::Value>(reply.body));
    if (auto verified = hosted::check_hosted_response(partition_->hosted, op, value); !verified) {
      if ((logged = logged_operation(op.id))) {
        logged->responseStatus = reply.status;
        logged->response = zevaved_contracts::utf8_lossy(reply.body);
        logged->blocked = std::string(hosted::INVALID_SUCCESS_RESPONSE);
        logged->uncertain = false;
        ZV_TRY(persist());
      }
      return std::unexpected(std::move(verified).error());
    }
    if (op.kind == "review" && source && op.draft)
      ZV_TRY(hosted::read_review_descriptor(value, *op.draft, &source->bundle.manifest()));
    if ((logged = logged_operation(op.id))) {
      logged->responseStatus = reply.status;
      logged->response = zevaved_contracts::utf8_lossy(reply.body);
      logged->uncertain = false;
      logged->completed = true;
      ZV_TRY(persist());
    }

    const json::Value current = ZV_TRY(fetch_current_draft(op.publicationId));
    ZV_TRY(check());
    bool shown = false;
    if (op.kind == "draft" || op.kind == "withdraw") {
      const json::Value saved = ZV_TRY(hosted::read_draft(value));
      shown = json::equal(saved, current);
    } else if (op.kind == "publish") {
      shown = json::equal(member_or_null(current, "status"), json::Value("published")) &&
              json::equal(member_or_null(current, "currentReleaseId"), member_or_null(value, "releaseId"));
    } else if (op.kind == "review") {
      shown = op.draft && json::equal(*op.draft, current);
    }
    if (!shown) return std::unexpected(conflict(hosted::CHANGED_MEANWHILE_TEXT));
    return hosted::SentOperation{std::move(value), sent_at};
  }

  if (!is_refusal_status(reply.status)) return std::unexpected(protocol(hosted::HOSTED_RESPONSE_TEXT));
  // A refusal is kept whole in the log, which every store rewrites; one too
  // large to keep blocks the operation for a person instead.
  if (reply.body.size() > hosted::MAX_HOSTED_REPLY_BYTES) return std::unexpected(recovery(hosted::REJECTION_BODY_TEXT));
  const std::string code = ZV_TRY(hosted::refusal_code(reply.body));
  if ((logged = logged_operation(op.id))) {
    logged->responseStatus = reply.status;
    logged->response = zevaved_contracts::utf8_lossy(reply.body);
    logged->blocked = code;
    ZV_TRY(persist());
  }
  wire::ErrorEnvelope envelope = ZV_TRY(decode_response<wire::ErrorEnvelope>(reply.body));
  return std::unexpected(SyncError::remote(std::move(envelope.error)));
}

SyncError SyncEngine::hosted_failure_exit(std::string_view id, SyncError failure, std::uint64_t seen) {
  if (generation_->load() != seen) return SyncError::paused();
  std::optional<std::string> code;
  if (failure.kind() == SyncError::Kind::LocalConflict || failure.kind() == SyncError::Kind::RecoveryRequired)
    code = std::string(hosted::CURRENT_AUTHORITY_REQUIRES_REVIEW);
  else if (const wire::RemoteError* remote = failure.remote_error(); remote && !remote->retryable)
    code = remote->code;
  if (!code || !partition_) return failure;
  auto open = std::ranges::find_if(partition_->hosted.operations,
                                   [&](const HostedOperation& op) { return op.id == id && !op.completed; });
  if (open == partition_->hosted.operations.end()) return failure;
  if (!open->blocked) open->blocked = std::move(code);
  if (auto stored = persist(); !stored) return std::move(stored).error();
  return failure;
}

// --- Settling ---------------------------------------------------------------------

std::expected<std::string, SyncError> SyncEngine::reconcile_hosted_operation(HostedOperation op) {
  const std::uint64_t seen = generation_->load();
  const auto check = [&]() -> std::expected<void, SyncError> {
    if (generation_->load() != seen) return std::unexpected(SyncError::paused());
    return {};
  };
  if (op.completed || op.reconciled) return std::unexpected(recovery(hosted::ALREADY_SETTLED_TEXT));
  const std::uint16_t expected = hosted::expected_status(op.kind);

  std::string outcome = "unknown";
  std::optional<wire::OperationReceipt> receipt;
  if (auto read = fetch_json<wire::OperationReceipt>("/operations/" + op.id)) {
    receipt = std::move(*read);
  } else if (remote_code(read.error(), "not_found")) {
    outcome = !op.uncertain || op.response ? "not_applied" : "unknown";
  } else if (!remote_code(read.error(), "operation_expired")) {
    return std::unexpected(std::move(read).error());
  }
  ZV_TRY(check());

  if (receipt) {
    if (receipt->operationId != op.id || receipt->method != op.method || receipt->path != receipt_path(op) ||
        !hosted::valid_date(receipt->completedAt) ||
        (receipt->status != expected && !is_refusal_status(receipt->status)))
      return std::unexpected(recovery(hosted::RECEIPT_MISMATCH_TEXT));
    if (!receipt->responseAvailable) {
      if (op.response && op.responseStatus != receipt->status)
        return std::unexpected(recovery(hosted::RECEIPT_STATUS_DIFFERS_TEXT));
      outcome = receipt->status == expected ? "applied" : "rejected";
    } else {
      const net::HttpResponse reply = ZV_TRY(send_checked(hosted::operation_request(op), true));
      ZV_TRY(check());
      if (reply.body.size() > hosted::MAX_HOSTED_REPLY_BYTES) return std::unexpected(recovery(hosted::REPLAY_TOO_LARGE_TEXT));
      if (reply.status != receipt->status) return std::unexpected(recovery(hosted::REPLAY_DIFFERS_TEXT));
      if (!zevaved_contracts::valid_utf8(reply.body)) return std::unexpected(protocol(hosted::RESPONSE_TEXT));
      if (reply.status == expected) {
        const json::Value value = ZV_TRY(decode_response<json::Value>(reply.body));
        const bool verified = hosted::check_hosted_response(partition_->hosted, op, value).has_value();
        op.responseStatus = reply.status;
        op.response = reply.body;
        op.uncertain = false;
        if (verified) {
          op.blocked.reset();
          op.completed = true;
        } else {
          op.blocked = std::string(hosted::INVALID_SUCCESS_RESPONSE);
          op.reconciled = hosted::Reconciliation{receipt, std::nullopt, "unknown"};
        }
        ZV_TRY(replace_hosted_operation(op));
        return std::string(verified ? "applied" : "unknown");
      }
      std::string code = ZV_TRY(hosted::refusal_code(reply.body));
      if (op.response && *op.response != reply.body)
        return std::unexpected(recovery(hosted::REPLAYED_REJECTION_DIFFERS_TEXT));
      op.responseStatus = reply.status;
      op.response = reply.body;
      op.blocked = std::move(code);
      outcome = "rejected";
    }
  }

  std::optional<json::Value> current;
  if (auto draft = fetch_current_draft(op.publicationId)) {
    current = json::canonical(*draft);
  } else if (!remote_code(draft.error(), "not_found")) {
    return std::unexpected(std::move(draft).error());
  }
  ZV_TRY(check());
  if (outcome == "not_applied" && current && hosted::shows_applied(op, *current)) outcome = "unknown";
  op.reconciled = hosted::Reconciliation{std::move(receipt), std::move(current), std::move(outcome)};
  op.uncertain = false;
  ZV_TRY(replace_hosted_operation(op));
  return op.resolution().value_or("");
}

std::expected<std::string, SyncError> SyncEngine::resolve_hosted(std::string_view id) {
  ZV_TRY(begin());
  HostedOperation op = ZV_TRY(find_hosted_operation(id));
  return reconcile_hosted_operation(std::move(op));
}

std::expected<std::string, SyncError> SyncEngine::retry_hosted(std::string_view id) {
  ZV_TRY(begin());
  HostedOperation op = ZV_TRY(find_hosted_operation(id));
  if (op.blocked) return reconcile_hosted_operation(std::move(op));
  ZV_TRY(send_hosted_operation(id));
  return std::string("applied");
}

std::expected<hosted::SettledOperation, SyncError> SyncEngine::settle_refused_hosted(
    std::string_view publication_id, std::string_view kind, const std::set<std::string>& existing) {
  ZV_TRY(begin());
  std::vector<const HostedOperation*> candidates;
  for (const auto& op : partition_->hosted.operations)
    if (!existing.contains(op.id) && op.publicationId == publication_id && op.kind == kind) candidates.push_back(&op);
  if (candidates.size() != 1) return std::unexpected(recovery(hosted::NO_SINGLE_REFUSED_TEXT));
  HostedOperation op = *candidates.front();
  if (op.completed || op.reconciled) return std::unexpected(recovery(hosted::ALREADY_SETTLED_TEXT));
  std::string resolution = ZV_TRY(reconcile_hosted_operation(op));
  const HostedOperation updated = ZV_TRY(find_hosted_operation(op.id));
  return hosted::SettledOperation{std::move(resolution), updated.rejected_fields()};
}

}  // namespace zevaved_core::sync
