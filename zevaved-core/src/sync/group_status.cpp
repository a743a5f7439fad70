// The group state of this device for display: what the last group operation
// or sync pass left in memory, with an unfinished apply made visible.
#include <optional>
#include <string>

#include "zevaved_core/install/operation.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;

// The body member `name` when the body is an object and the member a text.
std::optional<std::string> text_member(const json::Value& body, std::string_view name) {
  if (!body.is_object()) return std::nullopt;
  const json::Value* member = body.find(name);
  if (!member || !member->is_string()) return std::nullopt;
  return member->as_string();
}

}  // namespace

groups::GroupStatus SyncEngine::group_status() {
  groups::GroupStatus out;
  out.available = groups_available_;
  if (!partition_) return out;

  // Asked once, and only when an unfinished apply needs the answer.
  std::optional<bool> library_needs_attention;
  for (const auto& [text, stored] : partition_->groups.collections) {
    groups::LocalCollection shown = stored;
    if (shown.pendingApply && shown.status != "failed" && shown.status != "conflict") {
      if (!library_needs_attention)
        library_needs_attention = !install::require_no_open_operations(engine_).has_value();
      shown.status = *library_needs_attention ? "recovery_required" : "pending";
      shown.failureCode = "interrupted";
    }
    out.collections.push_back(std::move(shown));
  }

  for (const auto& op : partition_->groups.queue) {
    groups::OperationStatus status;
    status.operationId = op.id;
    status.groupId = op.key.groupId;
    status.collectionId = op.key.collectionId;
    status.kind = op.kind;
    status.requestedReleaseId = text_member(op.body, "desiredReleaseId");
    if (!status.requestedReleaseId) status.requestedReleaseId = text_member(op.body, "acceptedReleaseId");
    status.blocked = op.blocked;
    status.uncertain = op.uncertain;
    out.operations.push_back(std::move(status));
  }

  out.memberships = partition_->memberships;
  out.subscriptions = partition_->subscriptions;
  return out;
}

}  // namespace zevaved_core::sync
