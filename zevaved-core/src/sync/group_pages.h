#pragma once
// Reading a whole group listing of the account ("/account/subscriptions",
// "/account/rollouts"): object pages with `items` and an always present
// `nextCursor`, at most 100 items a page and 1,000 in all, at most 100
// pages, next cursors that are well formed and never repeat.
#include <set>
#include <string>
#include <vector>

#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_core/sync/page.h"

namespace zevaved_core::sync::groups {

template <class T>
struct GroupPageBody {
  std::vector<T> items;
  std::optional<std::string> nextCursor;
  static constexpr std::string_view json_name = "Page";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{field("items", &GroupPageBody::items), field("nextCursor", &GroupPageBody::nextCursor)};
  }
};

// Every item of the listing at `path`, in the order served; paused as soon
// as `generation` differs from `seen`.
template <class T>
std::expected<std::vector<T>, SyncError> read_group_list(SyncEngine& engine, std::string_view path,
                                                         std::uint64_t seen) {
  namespace json = zevaved_contracts::json;
  std::vector<T> all;
  std::set<std::string> cursors;
  std::optional<std::string> cursor;
  for (std::size_t pages = 1;; ++pages) {
    std::vector<std::pair<std::string, std::string>> query;
    if (cursor) query.emplace_back("cursor", *cursor);
    const std::string body = ZV_TRY(engine.get(path, query));
    const json::Value value = ZV_TRY(decode_response<json::Value>(body));
    if (!value.is_object()) return std::unexpected(SyncError::protocol("page is not an object"));
    if (!value.find("nextCursor")) return std::unexpected(SyncError::protocol("page omits nextCursor"));
    auto page = json::from_value<GroupPageBody<T>>(value);
    if (!page) return std::unexpected(SyncError::protocol("page: " + page.error().text()));
    ZV_TRY(engine.check_generation(seen));
    if (page->items.size() > MAX_PAGE_ITEMS || all.size() + page->items.size() > GROUP_LIST_LIMIT)
      return std::unexpected(SyncError::protocol(std::string(GROUP_PAGE_TEXT)));
    std::ranges::move(page->items, std::back_inserter(all));
    if (!page->nextCursor) return all;
    if (!valid_cursor(*page->nextCursor) || !cursors.insert(*page->nextCursor).second)
      return std::unexpected(SyncError::protocol(std::string(GROUP_PAGE_CURSOR_TEXT)));
    if (pages >= GROUP_PAGE_BUDGET) return std::unexpected(SyncError::unavailable(std::string(GROUP_PAGE_BUDGET_TEXT)));
    cursor = std::move(page->nextCursor);
  }
}

}  // namespace zevaved_core::sync::groups
