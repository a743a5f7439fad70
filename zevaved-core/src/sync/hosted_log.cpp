// The verified source of a hosted publication and the log of hosted
// operations: every change asked of a publication is recorded and stored
// before it is sent, so a lost reply or a crash never leaves it unknown.
#include <algorithm>
#include <set>

#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;
using hosted::HostedOperation;

using detail::protocol;
using detail::recovery;

bool unresolved(const HostedOperation& op) { return !op.completed && !op.reconciled; }

// The review ids that logged publish operations name.
std::set<std::string> named_reviews(const std::vector<HostedOperation>& log) {
  std::set<std::string> out;
  for (const auto& op : log) {
    if (op.kind != "publish") continue;
    const json::Value body = hosted::parse_or_null(op.body);
    const json::Value& review = hosted::member_or_null(body, "reviewId");
    if (review.is_string()) out.insert(review.as_string());
  }
  return out;
}

// Settled history that may go: never an unresolved operation, never a
// completed review that a publish still names.
bool removable(const HostedOperation& op, const std::set<std::string>& named) {
  if (op.reconciled) return true;
  if (!op.completed) return false;
  if (op.kind != "review" || !op.response) return true;
  const json::Value reply = hosted::parse_or_null(*op.response);
  const json::Value& review = hosted::member_or_null(reply, "reviewId");
  return !review.is_string() || !named.contains(review.as_string());
}

// Removes settled history, oldest first, from the log's pruning size down
// to one less; false when the log is still at its bound.
bool prune(std::vector<HostedOperation>& log) {
  if (log.size() < hosted::HOSTED_LOG_PRUNE_AT) return true;
  while (log.size() > hosted::HOSTED_LOG_PRUNE_AT - 1) {
    const auto named = named_reviews(log);
    auto candidate = std::ranges::find_if(log, [&](const HostedOperation& op) { return removable(op, named); });
    if (candidate == log.end()) break;
    log.erase(candidate);
  }
  return log.size() < hosted::HOSTED_LOG_BOUND;
}

}  // namespace

// --- The verified source -------------------------------------------------------

std::expected<hosted::HostedSource, SyncError> SyncEngine::hosted_source(std::string_view skill_id,
                                                                         std::string_view revision_id) {
  ZV_TRY(begin());
  return fetch_hosted_source(skill_id, revision_id);
}

std::expected<hosted::HostedSource, SyncError> SyncEngine::fetch_hosted_source(std::string_view skill_id,
                                                                               std::string_view revision_id) {
  const std::uint64_t seen = generation_->load();
  const auto check = [&]() -> std::expected<void, SyncError> {
    if (generation_->load() != seen) return std::unexpected(SyncError::paused());
    return {};
  };
  if (!wire::valid_id(skill_id) || !wire::valid_id(revision_id)) return std::unexpected(protocol(hosted::IDENTIFIERS_TEXT));
  if (!account_) return std::unexpected(SyncError::account_required());
  const std::string skill_path = "/skills/" + std::string(skill_id);
  const std::string revision_path = skill_path + "/revisions/" + std::string(revision_id);

  wire::CloudSkill skill = ZV_TRY(fetch_json<wire::CloudSkill>(skill_path));
  ZV_TRY(check());
  ZV_TRY(skill.validate(*account_));
  if (skill.skillId != skill_id || skill.state != "active")
    return std::unexpected(SyncError::local_conflict(std::string(SKILL_NOT_ACTIVE_TEXT)));

  wire::Revision revision = ZV_TRY(fetch_json<wire::Revision>(revision_path));
  ZV_TRY(check());
  if (revision.skillId != skill_id || revision.revisionId != revision_id || revision.state != "accepted" ||
      revision.createdByAccountId != account_->accountID)
    return std::unexpected(protocol(hosted::REVISION_TEXT));

  zevaved_contracts::Bundle bundle = ZV_TRY(fetch_revision(skill_id, revision_id));
  ZV_TRY(check());
  if (bundle.hash() != revision.bundleHash) return std::unexpected(protocol(hosted::BUNDLE_TEXT));

  const json::Value reply = ZV_TRY(fetch_json<json::Value>(revision_path + "/manifest"));
  ZV_TRY(check());
  const json::Value* document = reply.is_object() ? reply.find("manifest") : nullptr;
  auto manifest = zevaved_contracts::Manifest::from_json(json::write(document ? *document : json::Value()));
  if (!manifest) return std::unexpected(invalid_bundle_error(manifest.error()));
  const json::Value* hash = reply.is_object() ? reply.find("bundleHash") : nullptr;
  if (!hash || !hash->is_string() || hash->as_string() != bundle.hash() ||
      manifest->entries() != bundle.manifest().entries())
    return std::unexpected(protocol(hosted::MANIFEST_TEXT));
  const json::Value* validation = reply.is_object() ? reply.find("validation") : nullptr;
  json::Value block = validation ? *validation : json::Value();
  ZV_TRY(hosted::read_validation(block));
  return hosted::HostedSource{std::move(skill), std::move(revision), std::move(bundle), std::move(block), seen};
}

// --- The operation log ---------------------------------------------------------

std::expected<std::string, SyncError> SyncEngine::record_hosted_operation(std::string_view kind,
                                                                          std::string_view publication_id,
                                                                          json::Value body,
                                                                          const hosted::HostedSource* source,
                                                                          const std::optional<json::Value>& draft) {
  if (!partition_) return std::unexpected(SyncError::account_required());
  std::vector<HostedOperation>& log = partition_->hosted.operations;
  if (std::ranges::any_of(log, [&](const HostedOperation& op) { return op.publicationId == publication_id && unresolved(op); }))
    return std::unexpected(recovery(hosted::UNRESOLVED_EARLIER_TEXT));
  std::vector<HostedOperation> before = log;
  if (!prune(log)) {
    log = std::move(before);
    return std::unexpected(recovery(hosted::RESOLVE_EARLIER_TEXT));
  }

  HostedOperation op;
  auto id = wire::new_id();
  if (!id) {
    log = std::move(before);
    return std::unexpected(SyncError(std::move(id).error()));
  }
  op.id = std::move(*id);
  op.publicationId = std::string(publication_id);
  op.kind = std::string(kind);
  op.method = std::string(hosted::operation_method(kind));
  op.path = "/publications/" + op.publicationId + "/" + std::string(hosted::operation_segment(kind));
  op.body = json::write_canonical(body);
  if (source) {
    op.sourceHash = source->bundle.hash();
    op.sourceManifest = source->bundle.manifest().canonical_bytes();
  }
  if (draft) op.draft = json::canonical(*draft);
  const std::string recorded = op.id;
  log.push_back(std::move(op));
  if (auto stored = persist(); !stored) {
    partition_->hosted.operations = std::move(before);
    return std::unexpected(std::move(stored).error());
  }
  zevaved_platform::fault::crash_point(hosted::HOSTED_RECORDED_POINT);
  return recorded;
}

std::expected<json::Value, SyncError> SyncEngine::fetch_current_draft(std::string_view publication_id) {
  if (!wire::valid_id(publication_id)) return std::unexpected(protocol(hosted::PUBLICATION_TEXT));
  const std::uint64_t seen = generation_->load();
  const std::string body = ZV_TRY(get("/publications/" + std::string(publication_id) + "/draft"));
  json::Value draft = ZV_TRY(decode_response<json::Value>(body));
  if (generation_->load() != seen) return std::unexpected(SyncError::paused());
  const json::Value checked = ZV_TRY(hosted::read_draft(draft));
  if (!json::equal(*checked.find("publicationId"), json::Value(publication_id)))
    return std::unexpected(protocol(hosted::DRAFT_TEXT));
  return draft;
}

std::expected<HostedOperation, SyncError> SyncEngine::find_hosted_operation(std::string_view id) const {
  if (partition_)
    for (const auto& op : partition_->hosted.operations)
      if (op.id == id) return op;
  return std::unexpected(recovery(hosted::UNKNOWN_HOSTED_OPERATION_TEXT));
}

HostedOperation* SyncEngine::logged_operation(std::string_view id) {
  if (!partition_) return nullptr;
  for (auto& op : partition_->hosted.operations)
    if (op.id == id) return &op;
  return nullptr;
}

std::expected<void, SyncError> SyncEngine::replace_hosted_operation(HostedOperation operation) {
  HostedOperation* logged = logged_operation(operation.id);
  if (!logged) return std::unexpected(protocol(hosted::HOSTED_OPERATION_TEXT));
  std::swap(*logged, operation);
  if (auto stored = persist(); !stored) {
    // `operation` now holds the previous record.
    if (HostedOperation* again = logged_operation(operation.id)) *again = std::move(operation);
    return std::unexpected(std::move(stored).error());
  }
  return {};
}

}  // namespace zevaved_core::sync
