// The group directory and one group's detail.
#include "sync_detail.h"
#include "zevaved_core/sync/group_directory.h"

#include <array>
#include <set>

#include "group_pages.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync::groups {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kPageLimit = "100";

// The detail members the service always sends.
constexpr std::array<std::string_view, 7> kDetailMembers = {"groupId",     "version",          "name",     "description",
                                                             "visibility", "ownerAttribution", "createdAt"};

using detail::protocol;

// The path of a directory list; ids a resource does not need are ignored.
std::expected<std::string, SyncError> directory_path(std::string_view resource,
                                                     const std::optional<std::string>& group_id,
                                                     const std::optional<std::string>& collection_id) {
  if (resource == "memberships") return std::string("/account/memberships");
  if (resource == "groups") return std::string("/groups");
  if (resource == "collections") {
    if (!group_id || !wire::valid_id(*group_id)) return std::unexpected(protocol(DIRECTORY_RESOURCE_TEXT));
    return "/groups/" + *group_id + "/collections";
  }
  if (resource == "releases") {
    if (!group_id || !collection_id) return std::unexpected(protocol(DIRECTORY_RESOURCE_TEXT));
    const CollectionKey key = ZV_TRY(CollectionKey::create(*group_id, *collection_id));
    return "/groups/" + key.groupId + "/collections/" + key.collectionId + "/releases";
  }
  return std::unexpected(protocol(DIRECTORY_RESOURCE_TEXT));
}

}  // namespace

std::expected<GroupDirectoryPage, SyncError> group_directory_of(SyncEngine& engine, std::string_view resource,
                                                                const std::optional<std::string>& group_id,
                                                                const std::optional<std::string>& collection_id,
                                                                const std::optional<std::string>& cursor) {
  ZV_TRY(engine.group_preamble());
  const std::string path = ZV_TRY(directory_path(resource, group_id, collection_id));
  // The cursor goes into the request: one that is not ours to send is
  // refused before anything leaves, whoever handed it out.
  if (cursor && !valid_cursor(*cursor)) return std::unexpected(protocol(DIRECTORY_CURSOR_TEXT));

  const std::uint64_t seen = engine.generation();
  std::vector<std::pair<std::string, std::string>> query{{"limit", std::string(kPageLimit)}};
  if (cursor) query.emplace_back("cursor", *cursor);
  const std::string body = ZV_TRY(engine.get(path, query));
  const json::Value value = ZV_TRY(decode_response<json::Value>(body));
  if (!value.is_object()) return std::unexpected(protocol("page is not an object"));
  if (!value.find("nextCursor")) return std::unexpected(protocol("page omits nextCursor"));
  auto page = json::from_value<GroupPageBody<json::Value>>(value);
  if (!page) return std::unexpected(SyncError::protocol("page: " + page.error().text()));
  ZV_TRY(engine.check_generation(seen));
  if (page->items.size() > MAX_PAGE_ITEMS) return std::unexpected(protocol(DIRECTORY_PAGE_TEXT));
  return GroupDirectoryPage{std::move(page->items), std::move(page->nextCursor)};
}

std::expected<std::vector<json::Value>, SyncError> group_directory_all(SyncEngine& engine, std::string_view resource,
                                                                       const std::optional<std::string>& group_id) {
  std::vector<json::Value> all;
  std::set<std::string> seen_cursors;
  std::optional<std::string> cursor;
  for (std::size_t budget = GROUP_PAGE_BUDGET;;) {
    GroupDirectoryPage page = ZV_TRY(group_directory_of(engine, resource, group_id, std::nullopt, cursor));
    std::ranges::move(page.items, std::back_inserter(all));
    if (all.size() > GROUP_LIST_LIMIT) return std::unexpected(protocol(DIRECTORY_LIMIT_TEXT));
    if (!page.nextCursor) return all;
    if (!seen_cursors.insert(*page.nextCursor).second)
      return std::unexpected(protocol(DIRECTORY_CURSOR_REPEATED_TEXT));
    cursor = std::move(page.nextCursor);
    if (--budget == 0) return std::unexpected(SyncError::unavailable(std::string(DIRECTORY_BUDGET_TEXT)));
  }
}

std::expected<json::Value, SyncError> group_detail(SyncEngine& engine, std::string_view group_id) {
  if (!wire::valid_id(group_id)) return std::unexpected(protocol(GROUP_ID_TEXT));
  ZV_TRY(engine.group_preamble());
  const std::uint64_t seen = engine.generation();
  const std::string body = ZV_TRY(engine.get("/groups/" + std::string(group_id)));
  json::Value detail = ZV_TRY(decode_response<json::Value>(body));
  ZV_TRY(engine.check_generation(seen));

  const bool complete = detail.is_object() && std::ranges::all_of(kDetailMembers, [&](std::string_view member) {
                          return detail.find(member) != nullptr;
                        });
  const json::Value* id = complete ? detail.find("groupId") : nullptr;
  const json::Value* visibility = complete ? detail.find("visibility") : nullptr;
  const bool valid = complete && id->is_string() && id->as_string() == group_id && visibility->is_string() &&
                     (visibility->as_string() == "private" || visibility->as_string() == "public");
  if (!valid) return std::unexpected(protocol(GROUP_DETAIL_TEXT));
  return detail;
}

}  // namespace zevaved_core::sync::groups
