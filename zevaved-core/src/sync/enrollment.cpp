// Putting a local skill under sync and queueing changes of synced skills.
// Nothing here talks to the service: every cloud write is queued in the
// partition and sent by the push of a later sync pass.
#include <numeric>

#include "sync_detail.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync {

namespace {

using zevaved_contracts::fill;
using partition::PendingOperation;
using partition::PendingOperationKind;

constexpr std::string_view kOtherAccounts = "SELECT document FROM sync_partitions WHERE account_id <> ?1";

using detail::same_account;

// The same files in the same order with the same bytes.
bool same_bundle(const zevaved_contracts::Bundle& a, const zevaved_contracts::Bundle& b) {
  return a.manifest() == b.manifest() && a.contents() == b.contents();
}

// Whether a stored partition document binds the local skill in a mapping
// that is not disabled. Read as plain JSON: another account's document need
// not be one this engine would load.
std::expected<bool, SyncError> binds_local_skill(std::string_view document, std::string_view local_id) {
  namespace json = zevaved_contracts::json;
  auto parsed = json::parse(document);
  if (!parsed) return std::unexpected(SyncError::recovery_required(fill(SYNC_STATE_UNREADABLE_TEXT, {parsed.error().text()})));
  const json::Value* mappings = parsed->is_object() ? parsed->find("mappings") : nullptr;
  if (!mappings || !mappings->is_object()) return false;
  for (const auto& member : mappings->as_object()) {
    if (!member.value.is_object()) continue;
    const json::Value* local = member.value.find("local");
    const json::Value* id = local && local->is_object() ? local->find("localId") : nullptr;
    if (!id || !id->is_string() || id->as_string() != local_id) continue;
    const json::Value* enabled = member.value.find("enabled");
    if (!enabled || !enabled->is_bool() || enabled->as_bool()) return true;
  }
  return false;
}

}  // namespace

std::string EnrollmentReview::description() const {
  const auto& entries = bundle.manifest().entries();
  const std::uint64_t bytes =
      std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                      [](std::uint64_t sum, const zevaved_contracts::FileEntry& e) { return sum + e.size; });
  using zevaved_contracts::counted;
  const std::string files = entries.size() == 1 ? "1 file" : "all " + counted(entries.size(), "file", "files");
  std::string out = fill(UPLOAD_DESCRIPTION_TEXT, {files, counted(bytes, "byte", "bytes")});
  if (!not_synced.empty()) {
    std::string joined;
    for (const auto& entry : not_synced) {
      if (!joined.empty()) joined += ", ";
      joined += entry;
    }
    out += fill(NOT_SYNCED_TEXT, {joined});
  }
  return out;
}

std::expected<EnrollmentReview, SyncError> SyncEngine::review_enrollment(std::string_view local_id,
                                                                         const wire::Metadata& metadata) {
  ZV_TRY(begin());
  ZV_TRY(require_no_incomplete_journal());
  ZV_TRY(metadata.validate());
  auto local = ZV_TRY(local_skill_binding(local_id));
  auto report = ZV_TRY(bound_bundle_reporting(local));
  return EnrollmentReview{*account_, std::move(local), std::move(report.bundle), metadata, std::move(report.ignored),
                          clock_->now_ms()};
}

std::expected<std::string, SyncError> SyncEngine::enroll(const EnrollmentReview& review) {
  ZV_TRY(begin());
  if (!same_account(*account_, review.account)) return std::unexpected(SyncError::account_mismatch());
  ZV_TRY(require_no_incomplete_journal());

  bool mapped = false;
  for (const auto& [id, state] : partition_->mappings)
    if (state.local && state.local->localId == review.local.localId) mapped = true;

  auto others = ZV_TRY(engine_.db().prepare(kOtherAccounts));
  ZV_TRY(others.bind(1, review.account.accountID));
  while (ZV_TRY(others.step()))
    if (ZV_TRY(binds_local_skill(others.column_text(0), review.local.localId)))
      return std::unexpected(SyncError::local_conflict(std::string(SYNCS_WITH_ANOTHER_ACCOUNT_TEXT)));
  others.reset();

  if (mapped) return std::unexpected(SyncError::local_conflict(std::string(CHANGED_OR_SYNCED_TEXT)));
  const auto current = ZV_TRY(bound_bundle(review.local));
  if (!same_bundle(current, review.bundle))
    return std::unexpected(SyncError::local_conflict(std::string(CHANGED_OR_SYNCED_TEXT)));

  const std::string id = ZV_TRY(wire::new_id());
  partition::SkillState state;
  state.cloudID = id;
  state.local = review.local;
  state.enabled = true;
  state.base = wire::Base{0, std::nullopt};
  state.localHash = review.bundle.hash();
  state.status = partition::SkillStatus::Pending;
  partition_->mappings[id] = std::move(state);
  ZV_TRY(queue_content_operation(id, review.bundle, wire::Base{0, std::nullopt}, review.metadata));
  ZV_TRY(persist());
  return id;
}

std::expected<void, Error> SyncEngine::queue_content_operation(std::string_view cloud_id,
                                                               const zevaved_contracts::Bundle& bundle,
                                                               const wire::Base& base,
                                                               const wire::Metadata& metadata) {
  ZV_TRY(install::store_snapshot(engine_, bundle));
  zevaved_platform::fault::crash_point(ENROLL_SNAPSHOT_STORED_POINT);
  PendingOperation op;
  for (std::size_t i = 0; i < bundle.manifest().entries().size() + 2; ++i) op.keys.push_back(ZV_TRY(wire::new_id()));
  op.uploadID = ZV_TRY(wire::new_id());
  op.revisionID = ZV_TRY(wire::new_id());
  op.id = op.keys.back();
  op.skillID = std::string(cloud_id);
  op.kind = PendingOperationKind::Content;
  op.base = base;
  op.metadata = metadata;
  op.bundleHash = bundle.hash();
  partition_->queue.push_back(std::move(op));
  return {};
}

// --- Queued edits of cloud skills -------------------------------------------

std::expected<wire::CloudSkill, SyncError> SyncEngine::cloud_skill_for_edit(std::string_view cloud_id) {
  const auto found = partition_->cloud.find(std::string(cloud_id));
  bool busy = false;
  for (const auto& op : partition_->queue)
    if (op.skillID == cloud_id && !op.blocked) busy = true;
  if (found == partition_->cloud.end() || !wire::valid_id(cloud_id) || busy)
    return std::unexpected(SyncError::local_conflict(std::string(WORK_IN_PROGRESS_TEXT)));
  ZV_TRY(found->second.validate(*account_));
  return found->second;
}

std::expected<std::string, SyncError> SyncEngine::queue_cloud_operation(PendingOperationKind kind,
                                                                        std::string_view cloud_id,
                                                                        const wire::Base& base,
                                                                        const std::optional<wire::Metadata>& metadata,
                                                                        const std::optional<std::string>& reference) {
  if (metadata) ZV_TRY(metadata->validate());
  if (reference && !wire::valid_id(*reference))
    return std::unexpected(SyncError::protocol(std::string(INVALID_REFERENCE_TEXT)));
  PendingOperation op;
  op.id = ZV_TRY(wire::new_id());
  if (kind == PendingOperationKind::Restore || kind == PendingOperationKind::Resolve)
    op.revisionID = ZV_TRY(wire::new_id());
  op.keys = {op.id};
  op.skillID = std::string(cloud_id);
  op.kind = kind;
  op.base = base;
  op.metadata = metadata;
  op.referenceID = reference;
  std::string id = op.id;
  partition_->queue.push_back(std::move(op));
  ZV_TRY(persist());
  return id;
}

namespace {

wire::Base base_of(const wire::CloudSkill& skill) { return wire::Base{skill.version, skill.currentRevisionId}; }

}  // namespace

std::expected<std::string, SyncError> SyncEngine::resolve_conflict(std::string_view cloud_id,
                                                                   std::string_view conflict_id,
                                                                   const std::optional<wire::Metadata>& metadata) {
  ZV_TRY(begin());
  const auto skill = ZV_TRY(cloud_skill_for_edit(cloud_id));
  if (skill.state != "active")
    return std::unexpected(SyncError::local_conflict(std::string(RESTORE_BEFORE_RESOLVING_TEXT)));
  return queue_cloud_operation(PendingOperationKind::Resolve, cloud_id, base_of(skill), metadata,
                               std::string(conflict_id));
}

std::expected<std::string, SyncError> SyncEngine::restore_revision(std::string_view cloud_id,
                                                                   std::string_view revision_id,
                                                                   const std::optional<wire::Metadata>& metadata) {
  ZV_TRY(begin());
  const auto skill = ZV_TRY(cloud_skill_for_edit(cloud_id));
  return queue_cloud_operation(PendingOperationKind::Restore, cloud_id, base_of(skill), metadata,
                               std::string(revision_id));
}

std::expected<std::string, SyncError> SyncEngine::delete_from_cloud(std::string_view cloud_id) {
  ZV_TRY(begin());
  const auto skill = ZV_TRY(cloud_skill_for_edit(cloud_id));
  return queue_cloud_operation(PendingOperationKind::Delete, cloud_id, base_of(skill), std::nullopt, std::nullopt);
}

std::expected<std::string, SyncError> SyncEngine::rename_cloud_skill(std::string_view cloud_id,
                                                                     const wire::Metadata& metadata) {
  ZV_TRY(begin());
  const auto skill = ZV_TRY(cloud_skill_for_edit(cloud_id));
  if (skill.state != "active") return std::unexpected(SyncError::local_conflict(std::string(SKILL_DELETED_TEXT)));
  return queue_cloud_operation(PendingOperationKind::Metadata, cloud_id, base_of(skill), metadata, std::nullopt);
}

std::expected<std::string, SyncError> SyncEngine::discard_cloud_conflict(std::string_view cloud_id,
                                                                         std::string_view conflict_id) {
  ZV_TRY(begin());
  const auto skill = ZV_TRY(cloud_skill_for_edit(cloud_id));
  return queue_cloud_operation(PendingOperationKind::Discard, cloud_id, base_of(skill), std::nullopt,
                               std::string(conflict_id));
}

std::expected<std::string, SyncError> SyncEngine::queue_reviewed_edit(std::string_view cloud_id,
                                                                      const EnrollmentReview& review) {
  ZV_TRY(begin());
  if (!same_account(*account_, review.account)) return std::unexpected(SyncError::account_mismatch());
  ZV_TRY(require_no_incomplete_journal());
  const auto skill = ZV_TRY(cloud_skill_for_edit(cloud_id));
  const auto changed = [] { return std::unexpected(SyncError::local_conflict(std::string(SKILL_CHANGED_TEXT))); };
  partition::SkillState* state = mapping(cloud_id);
  if (skill.state != "active" || !state || !state->local || *state->local != review.local) return changed();
  const auto current = ZV_TRY(bound_bundle(review.local));
  if (!same_bundle(current, review.bundle)) return changed();

  retain_blocked_operations(cloud_id);
  ZV_TRY(queue_content_operation(cloud_id, review.bundle, base_of(skill), review.metadata));
  mapping(cloud_id)->enabled = true;
  ZV_TRY(persist());
  return partition_->queue.back().id;
}

void SyncEngine::retain_blocked_operations(std::string_view cloud_id) {
  std::vector<PendingOperation> kept;
  for (auto& op : partition_->queue) {
    if (op.skillID == cloud_id && op.blocked && !op.uncertain)
      partition_->retained.push_back(std::move(op));
    else
      kept.push_back(std::move(op));
  }
  partition_->queue = std::move(kept);
}

}  // namespace zevaved_core::sync
