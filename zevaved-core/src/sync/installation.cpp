// Writing cloud content into a local folder: reviewing where a cloud skill's
// current revision would go, writing it through the engine's journaled
// install, and finishing (or forgetting) a write that a crash or a failure
// interrupted.
//
// A write is recorded as the mapping's `pendingApply` and stored before the
// engine touches the disk, so that the next `begin` can tell from the
// engine's own review and operation rows whether it happened.
#include "sync_detail.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/names/fold.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync {

namespace {

using zevaved_contracts::fill;

constexpr std::string_view kReviewState = "SELECT state FROM reviews WHERE review_id = ?1";
constexpr std::string_view kOperationPhases = "SELECT phase FROM operations WHERE review_id = ?1";

using detail::conflict;
using detail::same_account;

// The destination's name as an entry on disk spells it when one matches it
// ignoring letter case, else as requested. Also where the volume tells such
// names apart: the library must stay valid where it does not.
std::expected<std::string, SyncError> spelling_on_disk(const zevaved_platform::Root& root, std::string_view name) {
  auto reached = root.existing_spelling(name);
  if (!reached) return std::unexpected(SyncError(Error(reached.error())));
  if (*reached) return std::move(**reached);
  auto entries = root.list("");
  if (!entries) return std::unexpected(SyncError(Error(entries.error())));
  const std::string key = manage::updates::fold(name);
  for (const auto& entry : *entries)
    if (manage::updates::fold(entry.name) == key) return entry.name;
  return std::string(name);
}

}  // namespace

std::expected<InstallationReview, SyncError> SyncEngine::review_installation(std::string_view skill_id,
                                                                             const std::filesystem::path& root,
                                                                             std::string_view name) {
  ZV_TRY(begin());
  const std::uint64_t generation = this->generation();
  ZV_TRY(require_known_skill(skill_id));
  auto skill = ZV_TRY(fetch_json<wire::CloudSkill>("/skills/" + std::string(skill_id)));
  if (this->generation() != generation) return std::unexpected(SyncError::paused());
  ZV_TRY(skill.validate(*account_));
  if (skill.skillId != skill_id || skill.state != "active") return std::unexpected(conflict(SKILL_NOT_ACTIVE_TEXT));
  auto bundle = ZV_TRY(fetch_revision(skill_id, skill.currentRevisionId));
  if (this->generation() != generation) return std::unexpected(SyncError::paused());
  return installation_review(std::move(skill), std::move(bundle), root, name);
}

std::expected<InstallationReview, SyncError> SyncEngine::installation_review(wire::CloudSkill skill,
                                                                             zevaved_contracts::Bundle bundle,
                                                                             const std::filesystem::path& root_path,
                                                                             std::string_view name) {
  ZV_TRY(require_no_incomplete_journal());
  ZV_TRY(install::validate_destination_name(name));
  const auto root = ZV_TRY(open_library_root(root_path));
  const std::string canonical = ZV_TRY(library::utf8_path(root.path()));

  const std::string spelled = ZV_TRY(spelling_on_disk(root, name));
  auto present = root.child_identity(spelled);
  if (!present) return std::unexpected(SyncError(Error(present.error())));

  InstallationReview review{ZV_TRY(partition_identity()), std::move(skill), std::move(bundle), canonical, spelled,
                            std::nullopt, std::nullopt, std::nullopt};
  if (!*present) {
    bool claimed = ZV_TRY(local_id_at(canonical, spelled)).has_value();
    for (const auto& [id, state] : partition_->mappings)
      if (state.local && state.local->root == canonical && state.local->name == spelled) claimed = true;
    if (claimed) return std::unexpected(conflict(fill(RESERVED_NAME_TEXT, {spelled})));
    return review;
  }
  const partition::SkillState* own = mapping(review.skill.skillId);
  if (!own || !own->local || own->local->root != canonical || own->local->name != spelled)
    return std::unexpected(conflict(fill(NOT_OWN_FOLDER_TEXT, {spelled})));
  auto current = ZV_TRY(bound_bundle(*own->local));
  review.expected_local = own->local;
  review.expected_local_hash = current.hash();
  review.replaced_bundle = std::move(current);
  return review;
}

std::expected<void, SyncError> SyncEngine::approve_installation(const InstallationReview& review) {
  ZV_TRY(begin());
  if (!same_account(*account_, review.account)) return std::unexpected(SyncError::account_mismatch());
  for (const auto& op : partition_->queue)
    if (op.skillID == review.skill.skillId && !op.blocked) return std::unexpected(conflict(UNSENT_CHANGES_TEXT));
  return apply_installation(review);
}

std::expected<void, SyncError> SyncEngine::apply_installation(const InstallationReview& review) {
  if (!account_ || !partition_ || !same_account(*account_, review.account))
    return std::unexpected(SyncError::account_mismatch());
  const std::string& skill_id = review.skill.skillId;
  if (auto cached = partition_->cloud.find(skill_id);
      cached != partition_->cloud.end() && cached->second.version > review.skill.version)
    return std::unexpected(conflict(NEWER_REVISION_TEXT));
  ZV_TRY(require_no_incomplete_journal());

  const auto planned = ZV_TRY(review_bundle_install(review.bundle, review.root, review.name));
  if (!review.expected_local) {
    if (ZV_TRY(local_id_at(review.root, review.name))) return std::unexpected(conflict(NO_LONGER_VACANT_TEXT));
  } else {
    const auto now = ZV_TRY(bound_bundle_reporting(*review.expected_local));
    if (now.bundle.hash() != review.expected_local_hash) return std::unexpected(conflict(LOCAL_FOLDER_CHANGED_TEXT));
  }
  if (planned.prior.has_value() != review.replaced_bundle.has_value())
    return std::unexpected(conflict(DESTINATION_CHANGED_TEXT));
  const std::string root_text = ZV_TRY(library::utf8_path(review.root));

  auto [entry, inserted] = partition_->mappings.try_emplace(skill_id);
  partition::SkillState& state = entry->second;
  if (inserted) {
    state.cloudID = skill_id;
    state.local = review.expected_local;
    state.enabled = true;
    state.base = wire::Base{review.skill.version, review.skill.currentRevisionId};
    state.localHash = review.expected_local_hash;
    state.desiredRevisionID = review.skill.currentRevisionId;
    state.status = partition::SkillStatus::Pending;
  }
  const partition::PendingApply pending{planned.review_id, review.skill, review.bundle.hash(), root_text, review.name,
                                        std::nullopt};
  state.pendingApply = pending;
  ZV_TRY(persist());
  zevaved_platform::fault::crash_point(INSTALL_PENDING_STORED_POINT);

  auto installed = engine_.apply_install(planned.review_id);
  if (installed) {
    zevaved_platform::fault::crash_point(INSTALL_APPLIED_POINT);
    ZV_TRY(record_installed_apply(pending));
    return persist();
  }
  // Whether the install took effect is the engine's to say: the reloaded
  // partition is settled from its rows before the failure is returned.
  partition_ = ZV_TRY(partition::load(engine_.db(), issuer_, *account_));
  ZV_TRY(settle_pending_applies());
  return std::unexpected(SyncError(installed.error()));
}

std::expected<void, SyncError> SyncEngine::record_installed_apply(const partition::PendingApply& pending) {
  auto local_id = ZV_TRY(local_id_at(pending.root, pending.name));
  if (!local_id) return std::unexpected(SyncError::recovery_required(std::string(INSTALLED_NO_IDENTITY_TEXT)));
  if (!pending.skill) return std::unexpected(SyncError::recovery_required(std::string(APPLY_WITHOUT_SKILL_TEXT)));
  const wire::CloudSkill& skill = *pending.skill;
  auto cached = partition_->cloud.find(skill.skillId);
  if (cached == partition_->cloud.end() || cached->second.version <= skill.version)
    cached = partition_->cloud.insert_or_assign(skill.skillId, skill).first;
  const std::string& revision = cached->second.currentRevisionId;

  partition::SkillState state;
  state.cloudID = skill.skillId;
  state.local = partition::LocalBinding{std::move(*local_id), pending.root, pending.name};
  state.enabled = true;
  state.base = wire::Base{skill.version, revision};
  state.localHash = pending.bundleHash;
  state.installedRevisionID = revision;
  state.desiredRevisionID = revision;
  state.status = partition::SkillStatus::Installed;
  partition_->mappings[skill.skillId] = std::move(state);
  retain_blocked_operations(skill.skillId);
  return {};
}

std::expected<void, SyncError> SyncEngine::record_recovery_copy(std::string_view copy_id,
                                                                const partition::PendingApply& pending) {
  auto local_id = ZV_TRY(local_id_at(pending.root, pending.name));
  if (!local_id) return std::unexpected(SyncError::recovery_required(std::string(COPY_NO_IDENTITY_TEXT)));
  if (!pending.copyMetadata)
    return std::unexpected(SyncError::recovery_required(std::string(COPY_WITHOUT_METADATA_TEXT)));
  auto bundle = install::load_snapshot(engine_, pending.bundleHash);
  if (!bundle) return std::unexpected(SyncError::recovery_required(bundle.error().text()));
  if (partition::SkillState* state = mapping(copy_id)) {
    state->local = partition::LocalBinding{std::move(*local_id), pending.root, pending.name};
    state->pendingApply.reset();
    state->status = partition::SkillStatus::Pending;
  }
  ZV_TRY(queue_content_operation(copy_id, *bundle, wire::Base{0, std::nullopt}, *pending.copyMetadata));
  return {};
}

std::expected<void, SyncError> SyncEngine::settle_pending_applies() {
  std::vector<std::pair<std::string, partition::PendingApply>> pending;
  for (const auto& [id, state] : partition_->mappings)
    if (state.pendingApply) pending.emplace_back(id, *state.pendingApply);
  if (pending.empty()) return {};

  ZV_TRY(engine_.recover());
  for (const auto& [id, apply] : pending) {
    auto review = ZV_TRY(engine_.db().prepare(kReviewState));
    ZV_TRY(review.bind(1, apply.reviewId));
    const bool applied = ZV_TRY(review.step()) && review.column_text(0) == "applied";
    review.reset();
    if (applied) {
      if (apply.skill)
        ZV_TRY(record_installed_apply(apply));
      else
        ZV_TRY(record_recovery_copy(id, apply));
      continue;
    }
    auto phases = ZV_TRY(engine_.db().prepare(kOperationPhases));
    ZV_TRY(phases.bind(1, apply.reviewId));
    bool unsettled = false;
    while (ZV_TRY(phases.step())) {
      const std::string phase = phases.column_text(0);
      if (phase != "complete" && phase != "rolled_back") unsettled = true;
    }
    phases.reset();
    if (unsettled) {
      // Interrupted for good: a person decides; the pending apply stays.
      if (partition::SkillState* state = mapping(id)) {
        state->status = partition::SkillStatus::RecoveryRequired;
        state->failureCode = "recovery_required";
      }
    } else if (apply.skill) {
      if (partition::SkillState* state = mapping(id)) state->pendingApply.reset();
    } else {
      partition_->mappings.erase(id);
    }
  }
  return persist();
}

std::expected<install::InstallReview, Error> SyncEngine::review_bundle_install(zevaved_contracts::Bundle bundle,
                                                                               const std::filesystem::path& root,
                                                                               std::string_view name) {
  return engine_.review_install(install::ReviewSource::bundle(std::move(bundle)), root, std::string(name),
                                std::nullopt);
}

}  // namespace zevaved_core::sync
