// The first phase of a sync pass: every bound folder is read, and content
// that differs from what was last synced, and that nothing queued already
// covers, is queued as the skill's next upload. Nothing is sent here.
#include <cassert>

#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

using partition::SkillStatus;

}  // namespace

void SyncEngine::detect_local_edits() {
  std::vector<std::string> keys;
  for (const auto& [id, state] : partition_->mappings) keys.push_back(id);

  // The error rule: the skill keeps the failure; the phase goes on.
  const auto handle = [&](const std::string& id, const SyncError& error) {
    using K = SyncError::Kind;
    if (error.kind() == K::UnsupportedEntry) {
      record_failure(id, "unsupported_entry", error.text());
      return;
    }
    partition::SkillState* state = mapping(id);
    if (!state) return;
    const Error* local = error.local_error();
    if (error.kind() == K::InvalidBundle ||
        (local && (local->kind() == ErrorKind::Busy || local->kind() == ErrorKind::Internal))) {
      state->failureCode = error.code();
      return;
    }
    state->status = SkillStatus::RecoveryRequired;
    state->failureCode = error.code();
    for (auto& op : partition_->queue)
      if (op.skillID == id) op.blocked = std::string(OWNERSHIP_CHANGED);
  };

  for (const auto& id : keys) {
    const partition::SkillState* found = mapping(id);
    if (!found) continue;
    const partition::SkillState state = *found;
    if (!state.local || !state.enabled || state.pendingApply) continue;

    auto read = bound_bundle_reporting(*state.local);
    if (!read) {
      handle(id, read.error());
      continue;
    }
    clear_failure(id, "unsupported_entry");
    const std::string hash = read->bundle.hash();

    if (state.localHash == hash) continue;
    bool covered = false;
    for (const auto& op : partition_->queue)
      if (op.skillID == id && (op.bundleHash == hash || !op.blocked)) covered = true;
    if (covered) continue;

    const auto cloud = partition_->cloud.find(id);
    if (state.base.version < 1 || cloud == partition_->cloud.end()) {
      handle(id, SyncError::recovery_required(std::string(UNSENT_FIRST_UPLOAD_TEXT)));
      continue;
    }
    if (auto queued = queue_content_operation(id, read->bundle, state.base, cloud->second.metadata); !queued) {
      handle(id, SyncError(queued.error()));
      continue;
    }
    partition::PendingOperation& op = partition_->queue.back();
    partition::SkillState* current = mapping(id);
    assert(current && "mapping");
    current->status = SkillStatus::Pending;
    if (state.status == SkillStatus::Conflict || state.status == SkillStatus::RecoveryRequired) {
      op.blocked = std::string(UNRESOLVED_LOCAL_DECISION);
      current->status = state.status;
    }
    if (cloud->second.state != "active") {
      op.blocked = std::string(CLOUD_DELETED);
      current->status = SkillStatus::CloudDeleted;
    }
  }
}

}  // namespace zevaved_core::sync
