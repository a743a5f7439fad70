// MINIMAL STAND-IN, TO BE REPLACED by the full stop of a collection (its
// placement row deactivated and its agent links retired). Until then only
// the group state changes: the collection is stopped and unapproved, and its
// queued writes are retired.
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_core/sync/groups.h"

namespace zevaved_core::sync::groups {

std::expected<void, SyncError> mark_collection_stopped(SyncEngine& engine, const CollectionKey& key) {
  auto& partition = engine.partition();
  if (!partition) return std::unexpected(SyncError::protocol("partition loaded by begin"));
  GroupState& state = partition->groups;
  auto found = state.collections.find(key.map_key());
  if (found == state.collections.end()) return {};
  found->second.approved = false;
  found->second.status = "stopped";
  found->second.failureCode.reset();
  found->second.pendingApply.reset();
  std::vector<std::string> retired;
  for (const GroupOperation& op : state.queue)
    if (op.key.groupId == key.groupId && op.key.collectionId == key.collectionId) retired.push_back(op.id);
  for (const std::string& id : retired) take_group_operation(state, id, "subscription_stopped");
  return engine.persist();
}

}  // namespace zevaved_core::sync::groups
