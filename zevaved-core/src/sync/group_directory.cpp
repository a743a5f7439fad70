// The group directory and one group's detail.
#include "zevaved_core/sync/group_directory.h"

#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync::groups {

namespace json = zevaved_contracts::json;

std::expected<GroupDirectoryPage, SyncError> group_directory_of(SyncEngine&, std::string_view,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&,
                                                                const std::optional<std::string>&) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::expected<std::vector<json::Value>, SyncError> group_directory_all(SyncEngine&, std::string_view,
                                                                       const std::optional<std::string>&) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

std::expected<json::Value, SyncError> group_detail(SyncEngine&, std::string_view) {
  return std::unexpected(SyncError::unavailable("not built yet"));
}

}  // namespace zevaved_core::sync::groups
