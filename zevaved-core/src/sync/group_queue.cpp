// The durable queue of group writes: adding a write, finishing one, and
// holding an uncertain one for review.
#include <algorithm>

#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync {

namespace groups {

void take_group_operation(GroupState& state, std::string_view operation_id, std::string_view reason) {
  auto it = std::ranges::find(state.queue, operation_id, &GroupOperation::id);
  if (it == state.queue.end()) return;
  GroupOperation op = std::move(*it);
  state.queue.erase(it);
  op.blocked = std::string(reason);
  op.uncertain = false;
  state.retained.push_back(std::move(op));
  if (state.retained.size() > GROUP_RETAINED_LIMIT)
    state.retained.erase(state.retained.begin(),
                         state.retained.begin() + static_cast<std::ptrdiff_t>(state.retained.size() - GROUP_RETAINED_LIMIT));
}

}  // namespace groups

namespace {
namespace json = zevaved_contracts::json;
using detail::kLoadedByBegin;
}  // namespace

std::expected<std::string, SyncError> SyncEngine::queue_group_operation(const groups::CollectionKey& key,
                                                                        std::string_view kind, json::Value body) {
  if (!partition_) return std::unexpected(SyncError::protocol(std::string(kLoadedByBegin)));
  auto& queue = partition_->groups.queue;
  if (queue.size() >= groups::GROUP_QUEUE_LIMIT) return std::unexpected(SyncError::busy());
  // A collection has at most one write waiting, of any kind.
  const bool pending = std::ranges::any_of(queue, [&](const groups::GroupOperation& op) {
    return !op.blocked && op.key.groupId == key.groupId && op.key.collectionId == key.collectionId;
  });
  if (pending) return std::unexpected(SyncError::busy());

  groups::GroupOperation op;
  op.id = ZV_TRY(wire::new_id());
  op.key = key;
  op.kind = std::string(kind);
  op.body = std::move(body);
  queue.push_back(op);
  ZV_TRY(persist());
  return op.id;
}

std::expected<void, SyncError> SyncEngine::hold_operation_for_review(std::string_view operation_id) {
  if (!partition_) return std::unexpected(SyncError::protocol(std::string(kLoadedByBegin)));
  groups::take_group_operation(partition_->groups, operation_id, "receipt_requires_review");
  return persist();
}

}  // namespace zevaved_core::sync
