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

inline constexpr std::string_view DIRECTORY_RESOURCE_TEXT = "unknown directory resource";
inline constexpr std::string_view DIRECTORY_CURSOR_TEXT = "cursor";
inline constexpr std::string_view DIRECTORY_PAGE_TEXT = "directory page";
inline constexpr std::string_view DIRECTORY_LIMIT_TEXT = "directory exceeds 1,000 items";
inline constexpr std::string_view DIRECTORY_CURSOR_REPEATED_TEXT = "directory cursor repeated";
inline constexpr std::string_view DIRECTORY_BUDGET_TEXT = "directory page budget";
inline constexpr std::string_view GROUP_ID_TEXT = "group";
inline constexpr std::string_view GROUP_DETAIL_TEXT = "group detail";
inline constexpr std::string_view FOREIGN_REVIEW_TEXT = "the review belongs to another account";
// The subscription policy every subscribe request asks for.
inline constexpr std::string_view SUBSCRIBE_POLICY = "automatic_published";
// The highest expected version a subscribe request may carry.
inline constexpr std::int64_t MAX_EXPECTED_VERSION = 2147483646;

struct GroupDirectoryPage {
  std::vector<zevaved_contracts::json::Value> items;
  std::optional<std::string> nextCursor;
};

// One page of a directory list: "memberships", "groups", "collections" (of
// the group) or "releases" (of the group's collection). The page's items
// are passed through unread; only the envelope is checked. The request's
// own cursor must be a well-formed one.
std::expected<GroupDirectoryPage, SyncError> group_directory_of(SyncEngine& engine, std::string_view resource,
                                                                const std::optional<std::string>& group_id,
                                                                const std::optional<std::string>& collection_id,
                                                                const std::optional<std::string>& cursor);
// A whole directory list, at most 1,000 items read in at most 100 pages
// whose next cursors never repeat. Never "releases": it takes no
// collection id.
std::expected<std::vector<zevaved_contracts::json::Value>, SyncError> group_directory_all(
    SyncEngine& engine, std::string_view resource, const std::optional<std::string>& group_id);
// The group's detail record, whole, once its id and visibility check out.
std::expected<zevaved_contracts::json::Value, SyncError> group_detail(SyncEngine& engine, std::string_view group_id);

// Queue the write and answer its operation id. Subscribing asks for
// exactly the reviewed release, for the account and device it was reviewed
// for; unsubscribing stops the collection here first.
std::expected<std::string, SyncError> subscribe_to_collection(SyncEngine& engine, const ReleaseContent& review,
                                                              std::int64_t expected_version);
std::expected<std::string, SyncError> unsubscribe_from_collection(SyncEngine& engine, const CollectionKey& key);

}  // namespace zevaved_core::sync::groups
