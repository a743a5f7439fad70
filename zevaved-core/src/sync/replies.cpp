// Reading the reply to one pushed step: nothing of it is believed until its
// status, its record and every identifying field answer exactly the step
// that was sent; only then is the accepted cloud state recorded. Also the
// upload a refused final content step left behind as a conflict candidate.
#include <limits>
#include <set>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;
using partition::PendingOperation;
using partition::SkillStatus;
using K = partition::PendingOperationKind;

constexpr std::string_view kRecoveryRequiredCode = "recovery_required";

// Protocol "unexpected <what> for <kind> step <step>".
SyncError mismatch(std::string_view what, const PendingOperation& op) {
  return SyncError::protocol(fill(UNEXPECTED_REPLY_TEXT, {what, partition::to_string(op.kind), std::to_string(op.step)}));
}

bool last_step(const PendingOperation& op) { return op.step + 1 == op.keys.size(); }

}  // namespace

json::Value expected_base(const wire::Base& base) {
  json::Value out = json::Value::object();
  out.add("revisionId", base.revisionId ? json::Value(*base.revisionId) : json::Value());
  out.add("version", base.version);
  return out;
}

SyncError unexpected_skill(const PendingOperation& op) { return mismatch("skill", op); }

std::expected<void, SyncError> check_upload(const wire::Upload& upload, const PendingOperation& op,
                                            std::size_t file_count) {
  const auto refuse = [] { return std::unexpected(SyncError::protocol(std::string(UPLOAD_MISMATCH_TEXT))); };
  if (!op.uploadID || !op.skillID || !op.revisionID || *op.uploadID != upload.uploadId ||
      *op.skillID != upload.skillId || *op.revisionID != upload.revisionId)
    return refuse();
  if (upload.status != "pending" && upload.status != "complete" && upload.status != "finalized") return refuse();
  std::set<std::int64_t> seen;
  for (const std::int64_t index : upload.missingFileIndices)
    if (index < 0 || static_cast<std::uint64_t>(index) >= file_count || !seen.insert(index).second) return refuse();
  return {};
}

std::string remote_error_json(const wire::RemoteError& error) { return error.serialize(); }

bool bundle_hash_differs(std::string_view hash, const zevaved_contracts::Bundle& bundle) {
  return zevaved_contracts::sha256_hex(bundle.manifest().canonical_bytes()) != hash;
}

std::expected<void, SyncError> SyncEngine::read_operation_reply(const net::HttpResponse& reply,
                                                                const PendingOperation& op,
                                                                const zevaved_contracts::Bundle* bundle) {
  const bool session_step = op.kind == K::Content && !last_step(op);
  const std::uint16_t expected_status = session_step && op.step == 0 ? 201 : 200;
  if (reply.status != expected_status) return std::unexpected(mismatch("status", op));

  if (session_step) {
    const auto upload = ZV_TRY(decode_response<wire::Upload>(reply.body));
    return check_upload(upload, op, bundle ? bundle->manifest().entries().size() : 0);
  }
  if (op.kind == K::Ack) {
    const auto value = ZV_TRY(decode_response<json::Value>(reply.body));
    const json::Value* cursor = value.is_object() ? value.find("acknowledgedCursor") : nullptr;
    if (!cursor || !cursor->is_string() || cursor->as_string() != op.referenceID) return std::unexpected(mismatch("acknowledgement", op));
    return {};
  }
  if (op.kind == K::Discard) {
    const auto conflict = ZV_TRY(decode_response<wire::Conflict>(reply.body));
    if (conflict.skillId != op.skillID || conflict.conflictId != op.referenceID || conflict.status != "discarded")
      return std::unexpected(mismatch("discard", op));
    settle_conflict_upload(conflict.skillId, conflict.conflictId, std::nullopt);
    if (auto cloud = partition_->cloud.find(conflict.skillId); cloud != partition_->cloud.end())
      note_cloud_skill(wire::CloudSkill(cloud->second));
    return {};
  }

  if (!account_) return std::unexpected(SyncError::account_required());
  const bool keeps_revision = op.kind == K::Metadata || op.kind == K::Delete;
  wire::CloudSkill skill;
  std::string made_hash;
  if (keeps_revision) {
    skill = ZV_TRY(decode_response<wire::CloudSkill>(reply.body));
  } else {
    auto accepted = ZV_TRY(decode_response<wire::Accepted>(reply.body));
    const wire::Revision& revision = accepted.revision;
    bool answers = op.skillID && op.revisionID && revision.skillId == *op.skillID &&
                   revision.revisionId == *op.revisionID && revision.createdByAccountId == account_->accountID &&
                   revision.baseRevisionId == op.base.revisionId && revision.state == "accepted" &&
                   accepted.skill.currentRevisionId == revision.revisionId;
    if (op.kind == K::Content) answers = answers && bundle && !bundle_hash_differs(revision.bundleHash, *bundle);
    if (op.kind == K::Restore) answers = answers && revision.restoredFromRevisionId == op.referenceID;
    if (!answers) return std::unexpected(mismatch("accepted revision", op));
    made_hash = revision.bundleHash;
    skill = std::move(accepted.skill);
  }

  ZV_TRY(skill.validate(*account_));
  bool answers = op.skillID && skill.skillId == *op.skillID &&
                 op.base.version < std::numeric_limits<std::int64_t>::max() && skill.version == op.base.version + 1 &&
                 (!op.metadata || skill.metadata == *op.metadata) &&
                 skill.state == (op.kind == K::Delete ? "deleted" : "active");
  if (keeps_revision) answers = answers && op.base.revisionId && skill.currentRevisionId == *op.base.revisionId;
  if (!answers) return std::unexpected(unexpected_skill(op));

  // Every check passed: record.
  const wire::Base accepted_base{skill.version, skill.currentRevisionId};
  if (op.kind == K::Resolve) settle_conflict_upload(skill.skillId, *op.referenceID, std::pair(accepted_base, made_hash));
  if (auto kept = partition_->cloud.find(skill.skillId);
      kept != partition_->cloud.end() && kept->second.version > skill.version) {
    // A newer record arrived meanwhile (through the feed): it stays.
    const wire::CloudSkill newer = kept->second;
    if (op.kind == K::Content)
      record_accepted_revision(skill.skillId, accepted_base, bundle->hash(), skill.currentRevisionId);
    note_cloud_skill(newer);
    return {};
  }
  partition_->cloud[skill.skillId] = skill;
  partition::SkillState* state = mapping(skill.skillId);
  if (!state) return {};
  state->desiredRevisionID = skill.currentRevisionId;
  if (op.kind == K::Content)
    record_accepted_revision(skill.skillId, accepted_base, bundle->hash(), skill.currentRevisionId);
  else if (op.kind == K::Metadata)
    state->base = accepted_base;
  note_cloud_skill(skill);
  return {};
}

void SyncEngine::record_accepted_revision(std::string_view skill_id, const wire::Base& base,
                                          std::string_view bundle_hash, std::string_view revision_id) {
  partition::SkillState* state = mapping(skill_id);
  if (!state) return;
  state->base = base;
  state->localHash = std::string(bundle_hash);
  if (!state->local) {
    state->status = SkillStatus::RecoveryRequired;
    state->failureCode = std::string(kRecoveryRequiredCode);
    return;
  }
  auto report = bound_bundle_reporting(*state->local);
  if (report) {
    if (report->bundle.hash() == bundle_hash) {
      state->installedRevisionID = std::string(revision_id);
      state->status = SkillStatus::Installed;
    } else {
      // Edited since the upload: local edit detection picks the newer content up.
      state->status = SkillStatus::Pending;
    }
    return;
  }
  if (report.error().kind() == SyncError::Kind::UnsupportedEntry) {
    state->installedRevisionID = std::string(revision_id);
    record_failure(skill_id, "unsupported_entry", report.error().text());
    return;
  }
  state->status = SkillStatus::RecoveryRequired;
  state->failureCode = report.error().code();
}

std::optional<std::string> SyncEngine::conflict_met(const PendingOperation& op) const {
  if (op.kind != K::Content || op.uncertain || op.step >= op.keys.size() ||
      (op.blocked != "revision_conflict" && op.blocked != "skill_deleted"))
    return std::nullopt;
  const auto receipt = partition_->receipts.find(op.keys[op.step]);
  if (receipt == partition_->receipts.end()) return std::nullopt;
  const auto refusal = json::parse(receipt->second.body.bytes);
  const json::Value* details = refusal && refusal->is_object() ? refusal->find("details") : nullptr;
  const json::Value* id = details && details->is_object() ? details->find("conflictId") : nullptr;
  if (!id || !id->is_string()) return std::nullopt;
  return id->as_string();
}

// The upload that hit a conflict stays queued, blocked, until the conflict
// is settled; while it does, the skill shows as in conflict. Once the
// service accepted the conflict's resolve or discard (this computer's, or
// another's that the conflict list shows), that upload leaves the
// queue for the retained list (its content stays there and in the snapshot
// store, for a personal copy) and the skill's state follows what the service
// now holds:
// - a resolve that made the upload's content current: the folder still
//   holding that content is synced to the new revision (an edit made since
//   leaves it pending);
// - a discard, or a resolve to other content: the folder still holding the
//   upload's content is what the apply step may now bring up to the cloud's
//   current revision; a folder edited since is never replaced.
// An edit queued behind the conflict is let go to the next push, on what it
// was made on: the revision made current from its content, or else the
// upload's own base, so that the service answers it with a new conflict to
// review rather than it overwriting the version the user kept.
void SyncEngine::settle_conflict_upload(std::string_view skill_id, std::string_view conflict_id,
                                        const std::optional<std::pair<wire::Base, std::string>>& made_current) {
  auto& queue = partition_->queue;
  const auto hit = [&](const PendingOperation& op) {
    return op.skillID == skill_id && conflict_met(op) == conflict_id;
  };
  const auto found = std::ranges::find_if(queue, hit);
  if (found == queue.end()) return;
  const PendingOperation upload = std::move(*found);
  queue.erase(found);
  partition_->retained.push_back(upload);

  const bool kept = made_current && upload.bundleHash == made_current->second;
  bool newer = false;
  for (auto& op : queue) {
    if (op.skillID != skill_id || op.kind != K::Content || op.uncertain || op.step != 0 ||
        op.blocked != UNRESOLVED_LOCAL_DECISION)
      continue;
    op.blocked.reset();
    op.base = kept ? made_current->first : upload.base;
    newer = true;
  }

  partition::SkillState* state = mapping(skill_id);
  if (!state) return;
  state->failureCode.reset();
  state->failureDetail.reset();
  if (kept) {
    const wire::Base& base = made_current->first;
    record_accepted_revision(skill_id, base, made_current->second, *base.revisionId);
  } else {
    state->localHash = upload.bundleHash;
    state->installedRevisionID.reset();
    state->status = SkillStatus::Installed;
  }
  if (newer && state->status == SkillStatus::Installed) state->status = SkillStatus::Pending;
}

std::expected<void, SyncError> SyncEngine::retain_conflict_candidate(const wire::RemoteError& refusal,
                                                                     const PendingOperation& op, std::size_t index) {
  const std::uint64_t seen = generation_->load();
  const json::Value* conflict_id = refusal.details.is_object() ? refusal.details.find("conflictId") : nullptr;
  const json::Value* candidate = refusal.details.is_object() ? refusal.details.find("candidateRevisionId") : nullptr;
  if (!conflict_id || !conflict_id->is_string() || !wire::valid_id(conflict_id->as_string()) || !candidate ||
      !candidate->is_string() || !op.skillID)
    return std::unexpected(SyncError::protocol(std::string(CONFLICT_WITHOUT_CANDIDATE_TEXT)));
  if (candidate->as_string() != op.revisionID)
    return std::unexpected(SyncError::protocol(std::string(CANDIDATE_NOT_THIS_REVISION_TEXT)));

  const auto bundle = ZV_TRY(fetch_revision(*op.skillID, candidate->as_string()));
  if (generation_->load() != seen) return std::unexpected(SyncError::paused());
  if (bundle.hash() != op.bundleHash)
    return std::unexpected(SyncError::protocol(std::string(CANDIDATE_BYTES_DIFFER_TEXT)));
  ZV_TRY(install::store_snapshot(engine_, bundle));

  const auto skill = ZV_TRY(fetch_json<wire::CloudSkill>("/skills/" + *op.skillID));
  if (generation_->load() != seen) return std::unexpected(SyncError::paused());
  const auto account = ZV_TRY(partition_identity());
  ZV_TRY(skill.validate(account));
  if (skill.skillId != *op.skillID) return std::unexpected(SyncError::protocol("skill"));
  if (index >= partition_->queue.size() || op.step >= op.keys.size())
    return std::unexpected(SyncError::recovery_required(fill(QUEUED_OPERATION_INCOMPLETE_TEXT, {op.id})));

  const SkillStatus status = skill.state == "active" ? SkillStatus::Conflict : SkillStatus::CloudDeleted;
  partition_->cloud[skill.skillId] = skill;
  PendingOperation& queued = partition_->queue[index];
  queued.blocked = refusal.code;
  queued.uncertain = false;
  partition_->receipts[op.keys[op.step]] = partition::StoredResponse{409, {remote_error_json(refusal)}};
  if (partition::SkillState* state = mapping(*op.skillID)) {
    state->status = status;
    state->failureCode = refusal.code;
  }
  return persist();
}

}  // namespace zevaved_core::sync
