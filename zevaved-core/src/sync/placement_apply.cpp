// Applying a reviewed release into its placement folder.
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"

namespace zevaved_core::sync::groups {

std::expected<void, SyncError> apply_placement(SyncEngine&, const PlacementReview&) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

}  // namespace zevaved_core::sync::groups
