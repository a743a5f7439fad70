#pragma once
// The account's view of groups on the service (memberships, groups, a
// group's collections, a collection's releases, one group's detail) and the
// subscribe and unsubscribe requests, which are queued, not sent.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/collection_key.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/releases.h"

namespace zevaved_core::sync {
class SyncEngine;
}

namespace zevaved_core::sync::groups {

struct GroupDirectoryPage {
  std::vector<zevaved_contracts::json::Value> items;
  std::optional<std::string> nextCursor;
};

std::expected<GroupDirectoryPage, SyncError> group_directory_of(SyncEngine& engine, std::string_view resource,
                                                                const std::optional<std::string>& group_id,
                                                                const std::optional<std::string>& collection_id,
                                                                const std::optional<std::string>& cursor);
std::expected<std::vector<zevaved_contracts::json::Value>, SyncError> group_directory_all(
    SyncEngine& engine, std::string_view resource, const std::optional<std::string>& group_id);
std::expected<zevaved_contracts::json::Value, SyncError> group_detail(SyncEngine& engine, std::string_view group_id);

// Queue the write and answer its operation id.
std::expected<std::string, SyncError> subscribe_to_collection(SyncEngine& engine, const ReleaseContent& review,
                                                              std::int64_t expected_version);
std::expected<std::string, SyncError> unsubscribe_from_collection(SyncEngine& engine, const CollectionKey& key);

}  // namespace zevaved_core::sync::groups
