// Downloading one collection release and verifying it in memory.
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

std::expected<groups::ReleaseContent, SyncError> SyncEngine::fetch_collection_release(const groups::CollectionKey&,
                                                                                      std::string_view) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

}  // namespace zevaved_core::sync
