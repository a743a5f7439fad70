// Personal copies of placed group skills.
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"

namespace zevaved_core::sync::groups {

std::expected<PersonalCopyReview, SyncError> review_collection_personal_copy(SyncEngine&, const CollectionKey&,
                                                                             std::string_view, std::string_view) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::expected<manage::InstalledSkill, SyncError> create_collection_personal_copy(SyncEngine&,
                                                                                 const PersonalCopyReview&,
                                                                                 const std::filesystem::path&, bool,
                                                                                 bool) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

}  // namespace zevaved_core::sync::groups
