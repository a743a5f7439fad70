#pragma once
// Replies whose size grows with the library or the account are answered in
// pages, so that every reply fits in one frame however large the library
// grows. A request names where its page starts with `after` (the id of the
// last item of the previous page) and how many items it wants with `limit`;
// the reply's `next` is the id to pass as `after`, or null on the last page.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_host/rpc_error.h"

namespace zevaved_host::service {

inline constexpr std::size_t PAGE_LIMIT_MAX = 5000;
// Well under the 1 MiB frame: the reply's envelope, its request id and the
// members outside the page have room besides.
inline constexpr std::size_t PAGE_BUDGET_BYTES = 900000;

inline constexpr std::string_view PAGE_LIMIT_TEXT = "limit must be a whole number from 1 to 5000";
inline constexpr std::string_view PAGE_AFTER_TEXT = "after must be the id of an item of the previous page";
inline constexpr std::string_view PAGE_AFTER_UNKNOWN_TEXT = "after: no {} {}; list again from the start";

struct PageRequest {
  std::optional<std::string> after;  // none: the first page
  std::size_t limit = PAGE_LIMIT_MAX;
};

// `after` (a string; absent or null for the first page) and `limit` (an
// integer from 1 to PAGE_LIMIT_MAX; absent or null for as many as fit).
// Anything else is invalid_input, so a client never silently starts over.
std::expected<PageRequest, RpcError> page_request(const zevaved_contracts::json::Value& params);

// The items [begin, end) of one page and the `next` of its reply.
struct PageSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::optional<std::string> next;
};

// Picks the page out of items given by their ids and their written sizes
// (compact JSON bytes), for a reply whose other members take `fixed_bytes`:
// from after the item `after` names, at most `limit` items and no more than
// PAGE_BUDGET_BYTES in all, but always at least one item, so that paging
// always advances. `noun` names an item in the refusal of an unknown `after`.
std::expected<PageSpan, RpcError> page_span(const PageRequest& request, std::span<const std::string> ids,
                                            std::span<const std::size_t> sizes, std::size_t fixed_bytes,
                                            std::string_view noun);

// The written size of the longest `next` a page over these ids can carry.
std::size_t next_bytes(std::span<const std::string> ids);

// The `next` member's value.
zevaved_contracts::json::Value next_json(const std::optional<std::string>& next);

// One list of a reply that pages: the keys leading from the reply down to the
// array, and what names one of its items: its text member `id_key`, or for
// items named by more than one member, `id_of` (none: the item has no id).
struct PagedList {
  std::vector<std::string_view> path;
  std::string_view id_key;
  std::optional<std::string> (*id_of)(const zevaved_contracts::json::Value& item) = nullptr;
};

// The page `request` asks for of a whole reply built at once: each of
// `lists` keeps only the page's items, every member `first_only` names is an
// empty array on a later page, and `next` is added. The items of all lists
// that share an id are on the same page; ids follow the first list's order,
// then the ids only later lists hold. An item without an id is named by its
// own JSON text.
std::expected<zevaved_contracts::json::Value, RpcError> page_of(
    zevaved_contracts::json::Value whole, const PageRequest& request, std::span<const PagedList> lists,
    std::span<const std::vector<std::string_view>> first_only, std::string_view noun);

// A reply taken apart for its pages: what every page carries, every list's
// items with the id each is paged under, and the ids in page order with
// their written sizes. Cutting a page from it costs what the page holds.
struct SplitReply {
  zevaved_contracts::json::Value rest;  // the reply with every list emptied
  std::vector<std::string> ids;
  std::vector<std::size_t> sizes;       // the written bytes of each id's items
  std::size_t next_bytes = 0;           // the longest `next` over `ids`
  // Per list of the reply: each item and the place of its id in `ids`.
  std::vector<std::vector<std::pair<std::size_t, zevaved_contracts::json::Value>>> items;
};

// A whole reply kept from its first page while pages are left, so that the
// later pages are cut from the same reading and the work behind the reply
// (a scan, a setup check of every skill) is done once however many pages it
// takes.
struct KeptReply {
  std::string method;
  std::string asked;  // the request's parameters but `after` and `limit`, written
  std::chrono::steady_clock::time_point taken;
  SplitReply whole;
};
// A page asked for later than this after the first one builds its reply (or
// lists the library) afresh.
inline constexpr std::chrono::seconds REPLY_KEPT{60};

// Gives the memory freed since back to the system. The allocator keeps what a
// large reply used for later allocations: after the last page of a listing
// of 50,000 skills the host stayed at over 400 MiB for the rest of its run.
void return_freed_memory();

// page_of over the reply `build` makes: a first page builds it, and keeps it
// in `kept` when pages are left; a later page of the same method and
// parameters within REPLY_KEPT is cut from the kept reply, any other builds
// afresh. One reply is kept at a time.
std::expected<zevaved_contracts::json::Value, RpcError> kept_page_of(
    std::optional<KeptReply>& kept, std::string_view method, const zevaved_contracts::json::Value& params,
    const PageRequest& request,
    const std::function<std::expected<zevaved_contracts::json::Value, RpcError>()>& build,
    std::span<const PagedList> lists, std::span<const std::vector<std::string_view>> first_only,
    std::string_view noun);

}  // namespace zevaved_host::service
