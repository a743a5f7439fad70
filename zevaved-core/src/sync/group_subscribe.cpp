// Subscribing to a collection and ending a subscription: both queued.
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_directory.h"

namespace zevaved_core::sync::groups {

std::expected<std::string, SyncError> subscribe_to_collection(SyncEngine&, const ReleaseContent&, std::int64_t) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::expected<std::string, SyncError> unsubscribe_from_collection(SyncEngine&, const CollectionKey&) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

}  // namespace zevaved_core::sync::groups
