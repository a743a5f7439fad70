// Placement and collection reviews, and approving a placement.
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"

namespace zevaved_core::sync::groups {

namespace json = zevaved_contracts::json;

std::expected<PlacementReview, SyncError> review_placement(SyncEngine&, const CollectionKey&, std::string_view,
                                                           std::vector<json::Value>) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::expected<void, SyncError> approve_placement(SyncEngine&, const PlacementReview&) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::expected<ReleaseContent, SyncError> review_collection(SyncEngine&, const CollectionKey&) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::expected<ReleaseContent, SyncError> review_collection_release(SyncEngine&, const CollectionKey&,
                                                                   std::string_view) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

}  // namespace zevaved_core::sync::groups
