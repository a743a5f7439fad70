// The phase of a sync pass that brings each synced skill's folder up to its
// current cloud revision. A git checkout and a folder edited since the last
// sync are never overwritten; what goes wrong with one skill stays with it.
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

using partition::SkillStatus;

// Whether the bound folder holds git metadata. Any failure to tell counts as
// no: the binding's own problems surface when the folder is written.
bool is_git_checkout(SyncEngine& engine, const partition::LocalBinding& binding) {
  auto root = engine.check_binding(binding);
  if (!root) return false;
  auto fingerprint = root->fingerprint(binding.name);
  return fingerprint && *fingerprint && (*fingerprint)->holds_git();
}

}  // namespace

std::expected<void, SyncError> SyncEngine::apply_cloud_revisions() {
  const std::uint64_t generation = this->generation();
  std::vector<std::string> keys;
  for (const auto& [id, state] : partition_->mappings) keys.push_back(id);

  // The error rule: interruptions, the service and the network end the
  // phase; anything else is recorded on the skill and the phase goes on.
  const auto handle = [&](const std::string& id, SyncError error) -> std::expected<void, SyncError> {
    using K = SyncError::Kind;
    if (error.kind() == K::Paused || error.kind() == K::Remote || error.kind() == K::Transport)
      return std::unexpected(std::move(error));
    if (this->generation() != generation) return std::unexpected(SyncError::paused());
    ZV_TRY(require_no_incomplete_journal());
    if (error.kind() == K::UnsupportedEntry) {
      record_failure(id, "unsupported_entry", error.text());
    } else if (error.code() == "git_checkout") {
      record_failure(id, "git_checkout", GIT_CHECKOUT_DETAIL_TEXT);
    } else if (partition::SkillState* state = mapping(id)) {
      if (!state->pendingApply) state->status = SkillStatus::Conflict;
      state->failureCode = error.code();
    }
    return persist();
  };

  for (const auto& id : keys) {
    const partition::SkillState* found = mapping(id);
    const auto cloud = partition_->cloud.find(id);
    if (!found || cloud == partition_->cloud.end()) continue;
    const partition::SkillState state = *found;
    const wire::CloudSkill skill = cloud->second;
    if (!state.local || !state.enabled || skill.state != "active") continue;
    bool queued = false;
    for (const auto& op : partition_->queue)
      if (op.skillID == id) queued = true;
    if (queued) continue;
    if (state.status == SkillStatus::Pending || state.status == SkillStatus::RecoveryRequired || state.pendingApply ||
        state.failureCode == "unsupported_entry")
      continue;

    const bool git = is_git_checkout(*this, *state.local);
    if (!git) clear_failure(id, "git_checkout");

    if (state.installedRevisionID == skill.currentRevisionId) {
      partition::SkillState& current = *mapping(id);
      current.base = wire::Base{skill.version, skill.currentRevisionId};
      current.desiredRevisionID = skill.currentRevisionId;
      ZV_TRY(persist());
      continue;
    }
    if (git) {
      record_failure(id, "git_checkout", GIT_CHECKOUT_DETAIL_TEXT);
      ZV_TRY(persist());
      continue;
    }

    auto bundle = fetch_revision(id, skill.currentRevisionId);
    if (!bundle) {
      ZV_TRY(handle(id, std::move(bundle.error())));
      continue;
    }
    if (this->generation() != generation) return std::unexpected(SyncError::paused());
    auto plan = installation_review(skill, std::move(*bundle), state.local->root, state.local->name);
    if (!plan) {
      ZV_TRY(handle(id, std::move(plan.error())));
      continue;
    }
    if (plan->expected_local_hash != state.localHash) {
      ZV_TRY(handle(id, SyncError::local_conflict(std::string(EDITED_LOCALLY_TEXT))));
      continue;
    }
    if (auto applied = apply_installation(*plan); !applied) ZV_TRY(handle(id, std::move(applied.error())));
  }
  return {};
}

}  // namespace zevaved_core::sync
