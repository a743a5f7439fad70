// Release rules and the portable skill name.
#include "zevaved_core/sync/releases.h"

namespace zevaved_core::sync::groups {

std::expected<void, SyncError> check_release_entries(const Release&, const CollectionKey&, std::string_view) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::optional<std::string> front_matter_name(std::string_view) { return std::nullopt; }

}  // namespace zevaved_core::sync::groups
