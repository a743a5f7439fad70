// Getting out of the situations the sync engine will not leave by itself,
// without losing content: holding a blocked operation back for good,
// copying an operation's content into a folder of its own, moving a
// partition made for an earlier device id over to this one, and settling an
// uncertain upload from the revision the service accepted.
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync {

namespace {

using zevaved_contracts::fill;

std::optional<partition::PendingOperation> find_in(const std::vector<partition::PendingOperation>& list,
                                                   std::string_view id) {
  for (const auto& op : list)
    if (op.id == id) return op;
  return std::nullopt;
}

}  // namespace

SyncError as_recovery_required(const Error& error) {
  return SyncError::recovery_required(fill("{}: {}", {std::string(error.kind_text()), error.message()}));
}

std::optional<partition::PendingOperation> SyncEngine::pending_operation(std::string_view operation_id) const {
  if (!partition_) return std::nullopt;
  if (auto queued = find_in(partition_->queue, operation_id)) return queued;
  return find_in(partition_->retained, operation_id);
}

std::expected<void, SyncError> SyncEngine::retain_without_retry(std::string_view operation_id) {
  ZV_TRY(begin());
  auto& queue = partition_->queue;
  const auto found =
      std::ranges::find_if(queue, [&](const auto& op) { return op.id == operation_id && op.blocked.has_value(); });
  if (found == queue.end())
    return std::unexpected(SyncError::recovery_required(std::string(ONLY_BLOCKED_RETAINED_TEXT)));
  partition::PendingOperation op = std::move(*found);
  queue.erase(found);
  op.blocked = std::string(RETAINED_BY_USER);
  if (op.skillID)
    if (partition::SkillState* state = mapping(*op.skillID)) {
      state->enabled = false;
      state->status = partition::SkillStatus::Stopped;
    }
  partition_->retained.push_back(std::move(op));
  return persist();
}

std::expected<RecoveryCopyReview, SyncError> SyncEngine::review_recovery_copy(std::string_view operation_id,
                                                                              const std::filesystem::path& root_path,
                                                                              std::string_view name,
                                                                              const wire::Metadata& metadata) {
  ZV_TRY(begin());
  ZV_TRY(require_no_incomplete_journal());
  // The user's metadata is checked as sent, before the copy's origin is
  // written into it.
  ZV_TRY(metadata.validate());
  const auto op = pending_operation(operation_id);
  if (!op || !op->bundleHash) return std::unexpected(SyncError::recovery_required(std::string(NO_BYTES_TEXT)));
  auto bundle = install::load_snapshot(engine_, *op->bundleHash);
  if (!bundle) return std::unexpected(as_recovery_required(bundle.error()));
  ZV_TRY(install::validate_destination_name(name));
  const auto root = ZV_TRY(open_library_root(root_path));
  const std::string canonical = ZV_TRY(library::utf8_path(root.path()));

  auto present = root.child_identity(name);
  if (!present) return std::unexpected(SyncError(Error(present.error())));
  if (*present || ZV_TRY(local_id_at(canonical, name)))
    return std::unexpected(SyncError::local_conflict(fill(NOT_VACANT_TEXT, {std::string(name)})));

  wire::Metadata copy = metadata;
  copy.provenance.copiedFromSkillId = op->skillID;
  return RecoveryCopyReview{ZV_TRY(partition_identity()), std::string(operation_id), std::move(*bundle),
                            std::move(copy), canonical, std::string(name)};
}

std::expected<std::string, SyncError> SyncEngine::approve_recovery_copy(const RecoveryCopyReview& review) {
  ZV_TRY(begin());
  const auto op = pending_operation(review.operation_id);
  const bool holds = op && op->bundleHash && *op->bundleHash == review.bundle.hash();
  if (!account_ || *account_ != review.account || !holds)
    return std::unexpected(SyncError::account_mismatch());
  ZV_TRY(require_no_incomplete_journal());
  const auto no_longer_vacant = [] { return SyncError::local_conflict(std::string(NO_LONGER_VACANT_TEXT)); };
  if (ZV_TRY(local_id_at(review.root, review.name))) return std::unexpected(no_longer_vacant());
  const auto planned = ZV_TRY(review_bundle_install(review.bundle, review.root, review.name));
  if (planned.prior) return std::unexpected(no_longer_vacant());

  const std::string copy_id = ZV_TRY(wire::new_id());
  const std::string root_text = ZV_TRY(library::utf8_path(review.root));
  partition::SkillState state;
  state.cloudID = copy_id;
  state.base = wire::Base{0, std::nullopt};
  state.localHash = review.bundle.hash();
  state.enabled = true;
  state.status = partition::SkillStatus::Pending;
  const partition::PendingApply pending{planned.review_id, std::nullopt, review.bundle.hash(), root_text, review.name,
                                        review.metadata};
  state.pendingApply = pending;
  partition_->mappings[copy_id] = std::move(state);
  // What the next `begin` finishes or undoes should the process stop now.
  ZV_TRY(persist());
  zevaved_platform::fault::crash_point(COPY_PENDING_STORED_POINT);

  auto installed = engine_.apply_install(planned.review_id);
  if (installed) {
    zevaved_platform::fault::crash_point(COPY_APPLIED_POINT);
    ZV_TRY(record_recovery_copy(copy_id, pending));
    ZV_TRY(persist());
    return copy_id;
  }
  partition_ = ZV_TRY(partition::load(engine_.db(), issuer_, ZV_TRY(partition_identity())));
  ZV_TRY(settle_pending_applies());
  return std::unexpected(SyncError(installed.error()));
}

std::expected<DeviceRecoveryReview, SyncError> SyncEngine::review_device_recovery(std::string_view account_id,
                                                                                  std::string_view device_id) {
  if (account_) return std::unexpected(SyncError::account_mismatch());
  auto signed_in = wire::Account::create(account_id, device_id);
  if (!signed_in) return std::unexpected(SyncError::account_mismatch());
  const auto stored = ZV_TRY(partition::read_document(engine_.db(), signed_in->accountID));
  if (!stored) return std::unexpected(SyncError::account_mismatch());
  const auto old = ZV_TRY(partition::Partition::decode(*stored, issuer_, std::nullopt));
  if (old.account.accountID != signed_in->accountID || old.account.deviceID == signed_in->deviceID)
    return std::unexpected(SyncError::account_mismatch());

  DeviceRecoveryReview review{old.account, std::move(*signed_in), old.queue, {}, zevaved_contracts::sha256_hex(*stored)};
  review.preserved_operations.insert(review.preserved_operations.end(), old.retained.begin(), old.retained.end());
  for (const auto& [id, state] : old.mappings) review.local_skills.push_back(state);
  return review;
}

std::expected<void, SyncError> SyncEngine::approve_device_recovery(const DeviceRecoveryReview& review) {
  if (account_) return std::unexpected(SyncError::busy());
  const auto stored = ZV_TRY(partition::read_document(engine_.db(), review.new_account.accountID));
  if (!stored) return std::unexpected(SyncError::account_mismatch());
  if (zevaved_contracts::sha256_hex(*stored) != review.state_digest)
    return std::unexpected(SyncError::local_conflict(std::string(OLD_PARTITION_CHANGED_TEXT)));
  ZV_TRY(engine_.recover());
  ZV_TRY(require_no_incomplete_journal());
  auto old = ZV_TRY(partition::Partition::decode(*stored, issuer_, std::nullopt));
  if (old.account != review.previous_account ||
      old.account.accountID != review.new_account.accountID)
    return std::unexpected(SyncError::account_mismatch());
  // A recovery stopped between the archive and the new document leaves the
  // old document stored and already archived; its repeat keeps that archive
  // instead of writing a second identical one.
  if (!ZV_TRY(partition::is_archived(engine_.db(), review.new_account.accountID, *stored)))
    ZV_TRY(partition::archive_document(engine_.db(), review.new_account.accountID, *stored));
  zevaved_platform::fault::crash_point(DEVICE_ARCHIVED_POINT);

  partition::Partition fresh = partition::Partition::create(issuer_, review.new_account);
  fresh.retained = std::move(old.queue);
  for (auto& op : old.retained) fresh.retained.push_back(std::move(op));
  fresh.receipts = std::move(old.receipts);
  fresh.mappings = std::move(old.mappings);
  for (auto& [id, state] : fresh.mappings) {
    state.enabled = false;
    state.status = partition::SkillStatus::RecoveryRequired;
    state.failureCode = std::string(NEW_DEVICE_REQUIRES_REVIEW);
    state.pendingApply.reset();
  }
  ZV_TRY(fresh.serialize(engine_.db(), document_));

  generation_->fetch_add(1);
  account_ = review.new_account;
  partition_ = std::move(fresh);
  sync_stopped_ = false;
  next_attempt_at_.reset();
  failure_code_.reset();
  retry_count_ = 0;
  return {};
}

std::expected<void, SyncError> SyncEngine::reconcile_content_operation(std::string_view operation_id) {
  ZV_TRY(begin());
  const std::uint64_t seen = generation();
  const auto paused = [&] { return generation() != seen; };
  const auto queued = std::ranges::find_if(partition_->queue, [&](const auto& op) {
    return op.id == operation_id && op.kind == partition::PendingOperationKind::Content;
  });
  if (queued == partition_->queue.end())
    return std::unexpected(SyncError::recovery_required(std::string(NO_CONTENT_OPERATION_TEXT)));
  const partition::PendingOperation op = *queued;
  if (!op.skillID || !op.revisionID)
    return std::unexpected(SyncError::recovery_required(std::string(INCOMPLETE_OPERATION_TEXT)));
  const wire::Account account = ZV_TRY(partition_identity());
  const std::string& skill_id = *op.skillID;

  const auto revision = ZV_TRY(fetch_json<wire::Revision>("/skills/" + skill_id + "/revisions/" + *op.revisionID));
  if (paused()) return std::unexpected(SyncError::paused());
  const bool matches = revision.skillId == skill_id && revision.revisionId == *op.revisionID &&
                       revision.baseRevisionId == op.base.revisionId && revision.state == "accepted" &&
                       revision.createdByAccountId == account.accountID && op.metadata == revision.metadata &&
                       op.bundleHash == revision.bundleHash;
  if (!matches) return std::unexpected(SyncError::recovery_required(std::string(NO_MATCHING_REVISION_TEXT)));

  const auto bundle = ZV_TRY(fetch_revision(skill_id, *op.revisionID));
  if (paused()) return std::unexpected(SyncError::paused());
  if (bundle.hash() != op.bundleHash) return std::unexpected(SyncError::protocol(std::string(REVISION_BYTES_TEXT)));

  const auto skill = ZV_TRY(fetch_json<wire::CloudSkill>("/skills/" + skill_id));
  if (paused()) return std::unexpected(SyncError::paused());
  ZV_TRY(skill.validate(account));
  if (skill.skillId != skill_id || skill.version <= op.base.version)
    return std::unexpected(SyncError::protocol(std::string(SKILL_TEXT)));

  partition_->cloud.insert_or_assign(skill_id, skill);
  record_accepted_revision(skill_id, wire::Base{op.base.version + 1, *op.revisionID}, bundle.hash(), *op.revisionID);
  // Recording the revision may have reordered nothing, but find the
  // operation again rather than trust an iterator across it.
  auto& queue = partition_->queue;
  const auto still = std::ranges::find_if(queue, [&](const auto& o) { return o.id == operation_id; });
  if (still != queue.end()) {
    partition::PendingOperation moved = std::move(*still);
    queue.erase(still);
    moved.blocked = std::string(ACCEPTED_REVISION_VERIFIED);
    moved.uncertain = false;
    partition_->retained.push_back(std::move(moved));
  }
  note_cloud_skill(skill);
  return persist();
}

}  // namespace zevaved_core::sync
