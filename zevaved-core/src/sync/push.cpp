// Pushing the queue: every queued cloud write goes out step by step, one
// request per step with its own idempotency key. A step is marked uncertain
// and stored before it leaves, so after any interruption it is settled
// through the service's receipt for its key before anything is sent again.
#include <set>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;
using partition::PendingOperation;
using partition::SkillStatus;
using K = partition::PendingOperationKind;

constexpr std::string_view kApiBase = "/api/native/v1";

SyncError incomplete(const PendingOperation& op) {
  return SyncError::recovery_required(fill(QUEUED_OPERATION_INCOMPLETE_TEXT, {op.id}));
}

bool is_file_step(const PendingOperation& op) {
  return op.kind == K::Content && op.step > 0 && op.step + 1 < op.keys.size();
}

// The queue position of the unblocked operation with this id.
std::optional<std::size_t> open_operation(const partition::Partition& p, std::string_view id) {
  for (std::size_t i = 0; i < p.queue.size(); ++i)
    if (p.queue[i].id == id && !p.queue[i].blocked) return i;
  return std::nullopt;
}

std::optional<std::size_t> operation_at(const partition::Partition& p, std::string_view id) {
  for (std::size_t i = 0; i < p.queue.size(); ++i)
    if (p.queue[i].id == id) return i;
  return std::nullopt;
}

// A step's request: method, path and body, keyed by the step's key.
std::expected<net::HttpRequest, SyncError> build_step(const PendingOperation& op,
                                                      const zevaved_contracts::Bundle* bundle) {
  net::HttpRequest request;
  request.method = "POST";
  request.idempotency_key = op.keys[op.step];
  const std::string skill = op.skillID.value_or("");
  json::Value body = json::Value::object();  // members in ascending key order
  switch (op.kind) {
    case K::Content: {
      if (!op.bundleHash || !bundle || !op.uploadID || !op.revisionID || !op.metadata) return std::unexpected(incomplete(op));
      const std::size_t files = bundle->manifest().entries().size();
      if (op.keys.size() != files + 2) return std::unexpected(incomplete(op));
      if (op.step == 0) {
        auto manifest = json::parse(bundle->manifest().canonical_bytes());
        if (!manifest) return std::unexpected(incomplete(op));
        request.path = "/uploads";
        body.add("baseRevisionId", op.base.revisionId ? json::Value(*op.base.revisionId) : json::Value())
            .add("bundleHash", bundle->hash())
            .add("groupId", json::Value())
            .add("manifest", std::move(*manifest))
            .add("revisionId", *op.revisionID)
            .add("skillId", skill)
            .add("uploadId", *op.uploadID);
      } else if (op.step <= files) {
        // Written directly: a file's Base64 text needs no escaping, and
        // files are large.
        const std::size_t index = op.step - 1;
        request.method = "PUT";
        request.path = "/uploads/" + *op.uploadID + "/files/" + std::to_string(index);
        std::string text = "{\"dataBase64\":\"";
        text.reserve(bundle->contents()[index].size() / 3 * 4 + 24);
        base64::encode_to(text, bundle->contents()[index]);
        text += "\"}";
        request.body = std::move(text);
        return request;
      } else {
        request.path = "/uploads/" + *op.uploadID + "/finalize";
        body.add("expectedBase", expected_base(op.base)).add("metadata", op.metadata->to_value());
      }
      break;
    }
    case K::Metadata:
      if (!op.metadata) return std::unexpected(incomplete(op));
      request.method = "PATCH";
      request.path = "/skills/" + skill;
      body.add("expectedVersion", op.base.version).add("metadata", op.metadata->to_value());
      break;
    case K::Delete:
      request.path = "/skills/" + skill + "/delete";
      body.add("expectedBase", expected_base(op.base));
      break;
    case K::Restore:
    case K::Resolve: {
      if (!op.referenceID || !op.revisionID || !op.metadata) return std::unexpected(incomplete(op));
      const bool restore = op.kind == K::Restore;
      request.path = "/skills/" + skill + (restore ? "/restore" : "/resolve");
      if (!restore) body.add("conflictId", *op.referenceID);
      body.add("expectedBase", expected_base(op.base));
      if (restore) body.add("fromRevisionId", *op.referenceID);
      body.add("metadata", op.metadata->to_value()).add("newRevisionId", *op.revisionID);
      break;
    }
    case K::Discard:
      if (!op.referenceID) return std::unexpected(incomplete(op));
      request.path = "/skills/" + skill + "/conflicts/" + *op.referenceID + "/discard";
      body.add("expectedStatus", "unresolved");
      break;
    case K::Ack:
      if (!op.referenceID || !valid_cursor(*op.referenceID)) return std::unexpected(incomplete(op));
      request.path = "/sync/ack";
      body.add("cursor", *op.referenceID);
      break;
  }
  request.body = json::write(body);
  return request;
}

// Whether a receipt's path names this step's request.
bool receipt_path_matches(std::string_view receipt_path, std::string_view step_path, std::string_view device) {
  const std::string full = std::string(kApiBase) + std::string(step_path);
  if (receipt_path == full || receipt_path == step_path) return true;
  if (step_path == "/sync/ack")
    return receipt_path == std::string(kApiBase) + "/sync/devices/" + std::string(device) + "/ack";
  if (step_path == "/uploads") return receipt_path == full + "?creatorDeviceId=" + std::string(device);
  return false;
}

// Leaves only the receipts of operations still queued or retained.
void prune_receipts(partition::Partition& p) {
  std::set<std::string_view> live;
  for (const auto* list : {&p.queue, &p.retained})
    for (const auto& op : *list)
      for (const auto& key : op.keys) live.insert(key);
  std::erase_if(p.receipts, [&](const auto& entry) { return !live.contains(entry.first); });
}

}  // namespace

std::expected<void, SyncError> SyncEngine::push_operations(bool acknowledgements_only) {
  const std::uint64_t seen = generation_->load();
  const auto moved = [&] { return generation_->load() != seen; };
  if (moved()) return std::unexpected(SyncError::paused());
  if (!partition_) return std::unexpected(SyncError::account_required());

  std::vector<std::string> visit;
  for (const auto& op : partition_->queue)
    if (!op.blocked && (!acknowledgements_only || op.kind == K::Ack)) visit.push_back(op.id);

  std::size_t steps = 0;
  for (const std::string& id : visit) {
    auto index = open_operation(*partition_, id);
    if (!index) continue;
    std::optional<zevaved_contracts::Bundle> bundle;
    if (const auto& hash = partition_->queue[*index].bundleHash) {
      const std::string wanted = *hash;
      auto loaded = install::load_snapshot(engine_, wanted);
      if (!loaded)
        return std::unexpected(SyncError::recovery_required(fill(QUEUED_SNAPSHOT_TEXT, {wanted, loaded.error().text()})));
      if (bundle_hash_differs(wanted, *loaded))
        return std::unexpected(SyncError::recovery_required(fill(QUEUED_SNAPSHOT_DAMAGED_TEXT, {wanted})));
      bundle = std::move(*loaded);
    }
    const zevaved_contracts::Bundle* files = bundle ? &*bundle : nullptr;

    while ((index = open_operation(*partition_, id))) {
      if (steps >= QUEUE_STEP_BUDGET)
        return std::unexpected(SyncError::unavailable(std::string(QUEUE_STEP_BUDGET_TEXT)));
      const PendingOperation op = partition_->queue[*index];
      auto built = op.step < op.keys.size() ? build_step(op, files) : std::unexpected(incomplete(op));
      if (!built) {
        // Stored as it is, the operation can never be sent: it is held back
        // for the user, so that it neither stops every later push at the
        // same place nor keeps its skill from being edited, and can be
        // retained like any other blocked operation.
        partition_->queue[*index].blocked = std::string(INCOMPLETE_OPERATION);
        ZV_TRY(persist());
        return std::unexpected(std::move(built).error());
      }
      const std::string& key = op.keys[op.step];
      const net::HttpRequest request = std::move(*built);
      ++steps;

      if (op.uncertain) {
        const bool resend = ZV_TRY(settle_step(op, *index, request, seen));
        if (!resend) break;
        if (is_file_step(op)) {
          const std::string body = ZV_TRY(get("/uploads/" + *op.uploadID));
          // Decoded before the generation is compared: a session record the
          // service damaged is reported as that, even when the push would
          // otherwise pause.
          const auto upload = ZV_TRY(decode_response<wire::Upload>(body));
          if (moved()) return std::unexpected(SyncError::paused());
          ZV_TRY(check_upload(upload, op, files->manifest().entries().size()));
        }
      }

      partition_->queue[*index].uncertain = true;
      ZV_TRY(persist());
      zevaved_platform::fault::crash_point(PUSH_UNCERTAIN_STORED_POINT);

      auto reply = send_checked(request, false);
      if (!reply) {
        if (reply.error().kind() != SyncError::Kind::Remote) return std::unexpected(std::move(reply).error());
        const bool go_on = ZV_TRY(handle_refusal(reply.error(), op, *index, seen));
        if (go_on) break;
        return std::unexpected(std::move(reply).error());
      }
      zevaved_platform::fault::crash_point(PUSH_REPLIED_POINT);
      if (moved()) return std::unexpected(SyncError::paused());
      ZV_TRY(read_operation_reply(*reply, op, files));

      index = operation_at(*partition_, id);
      if (op.kind != K::Ack) partition_->receipts[key] = partition::StoredResponse{reply->status, {std::move(reply->body)}};
      if (index && op.step + 1 == op.keys.size()) {
        partition_->queue.erase(partition_->queue.begin() + static_cast<std::ptrdiff_t>(*index));
        prune_receipts(*partition_);
      } else if (index) {
        partition_->queue[*index].step += 1;
        partition_->queue[*index].uncertain = false;
      }
      zevaved_platform::fault::crash_point(PUSH_RECORDED_POINT);
      ZV_TRY(persist());
    }
  }
  return {};
}

std::expected<bool, SyncError> SyncEngine::settle_step(const PendingOperation& op, std::size_t index,
                                                       const net::HttpRequest& request, std::uint64_t seen) {
  if (!account_) return std::unexpected(SyncError::account_required());
  const std::string& key = op.keys[op.step];
  auto receipt = fetch_json<wire::OperationReceipt>("/operations/" + key);
  if (generation_->load() != seen) return std::unexpected(SyncError::paused());
  if (receipt) {
    if (receipt->operationId == key && receipt->method == request.method && receipt->responseAvailable &&
        receipt_path_matches(receipt->path, request.path, account_->deviceID))
      return true;
    return std::unexpected(SyncError::recovery_required(std::string(RECEIPT_MISMATCH_TEXT)));
  }
  const SyncError& error = receipt.error();
  if (error.remote_error() && error.remote_error()->code == "not_found") {
    // The service holds no receipt: sent again only while the cloud record
    // still shows the base, so that a change that did land is never repeated.
    if (!op.skillID) return true;
    const auto cloud = partition_->cloud.find(*op.skillID);
    const bool unchanged = cloud == partition_->cloud.end()
                               ? !op.base.revisionId && op.base.version == 0
                               : cloud->second.version == op.base.version && op.base.revisionId == cloud->second.currentRevisionId;
    if (unchanged) return true;
    partition_->queue[index].blocked = std::string(AMBIGUOUS_OPERATION);
    if (partition::SkillState* state = mapping(*op.skillID)) {
      state->status = SkillStatus::Conflict;
      state->failureCode = std::string(AMBIGUOUS_OPERATION);
    }
    ZV_TRY(persist());
    return false;
  }
  if (is_retryable(true, partition_->needsSnapshot, error)) return std::unexpected(error);
  partition_->queue[index].blocked = std::string(OPERATION_RECEIPT_REVIEW);
  ZV_TRY(persist());
  return std::unexpected(error);
}

std::expected<bool, SyncError> SyncEngine::handle_refusal(const SyncError& error, const PendingOperation& op,
                                                          std::size_t index, std::uint64_t seen) {
  if (generation_->load() != seen) return std::unexpected(SyncError::paused());
  const wire::RemoteError& refusal = *error.remote_error();
  const bool last = op.step + 1 == op.keys.size();
  if (op.kind == K::Content && last && (refusal.code == "revision_conflict" || refusal.code == "skill_deleted")) {
    ZV_TRY(retain_conflict_candidate(refusal, op, index));
    if (generation_->load() != seen) return std::unexpected(SyncError::paused());
    return true;
  }
  const bool base_mismatch = refusal.code == "base_mismatch";
  if (base_mismatch) {
    const json::Value* candidate = refusal.details.is_object() ? refusal.details.find("candidateRevisionId") : nullptr;
    const json::Value* conflict = refusal.details.is_object() ? refusal.details.find("conflictId") : nullptr;
    if (!candidate || !candidate->is_null() || !conflict || !conflict->is_null())
      return std::unexpected(SyncError::protocol(std::string(BASE_MISMATCH_WITH_CANDIDATE_TEXT)));
  }
  if (is_retryable(true, partition_->needsSnapshot, error)) return std::unexpected(error);

  PendingOperation& queued = partition_->queue[index];
  queued.blocked = refusal.code;
  queued.uncertain = false;
  if (op.skillID)
    if (partition::SkillState* state = mapping(*op.skillID)) {
      state->status = base_mismatch ? SkillStatus::Conflict : SkillStatus::Failed;
      state->failureCode = refusal.code;
    }
  partition_->receipts[op.keys[op.step]] =
      partition::StoredResponse{static_cast<std::uint16_t>(base_mismatch ? 409 : 0), {remote_error_json(refusal)}};
  ZV_TRY(persist());
  return base_mismatch || refusal.code == "forbidden";
}

}  // namespace zevaved_core::sync
