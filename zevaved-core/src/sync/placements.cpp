// The registry of placements, destination checks and update plans.
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"

namespace zevaved_core::sync::groups {

namespace json = zevaved_contracts::json;

std::expected<void, SyncError> record_managed_placement(SyncEngine&, std::string_view, std::string_view,
                                                        std::string_view, const CollectionKey&) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::expected<bool, SyncError> managed_by_other_collection(SyncEngine&, std::string_view, const wire::Account&,
                                                           const CollectionKey&) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

bool collection_placed_on_device(const std::map<std::string, LocalCollection>&, const CollectionKey&) { return false; }

std::optional<json::Value> mapping_without_separate_root(const std::vector<json::Value>&) { return std::nullopt; }

std::expected<PlacementReview, SyncError> check_placement_destination(SyncEngine&, ReleaseContent, Subscription,
                                                                      std::string, std::vector<json::Value>,
                                                                      std::optional<LocalCollection>) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::expected<PlacementPlan, SyncError> plan_placement_update(SyncEngine&, const std::vector<ReviewedSkill>&,
                                                              const LocalCollection&) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

}  // namespace zevaved_core::sync::groups
