// Choosing one page of a reply that could outgrow a frame.
#include "zevaved_host/pages.h"

#include <algorithm>
#include <unordered_map>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_platform/memory.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;

std::expected<PageRequest, RpcError> page_request(const json::Value& params) {
  PageRequest out;
  const json::Value* after = params.is_object() ? params.find("after") : nullptr;
  if (after && !after->is_null()) {
    if (!after->is_string() || after->as_string().empty())
      return std::unexpected(RpcError::invalid_input(PAGE_AFTER_TEXT));
    out.after = after->as_string();
  }
  const json::Value* limit = params.is_object() ? params.find("limit") : nullptr;
  if (limit && !limit->is_null()) {
    // 5.0 and "5" are refused like 0: the limit is an integer literal.
    const auto n = limit->is_number() && limit->as_number().kind == json::Number::Kind::Unsigned
                       ? limit->as_number().as_u64()
                       : std::nullopt;
    if (!n || *n < 1 || *n > PAGE_LIMIT_MAX) return std::unexpected(RpcError::invalid_input(PAGE_LIMIT_TEXT));
    out.limit = static_cast<std::size_t>(*n);
  }
  return out;
}

std::expected<PageSpan, RpcError> page_span(const PageRequest& request, std::span<const std::string> ids,
                                            std::span<const std::size_t> sizes, std::size_t fixed_bytes,
                                            std::string_view noun) {
  PageSpan span;
  if (request.after) {
    const auto found = std::ranges::find(ids, *request.after);
    if (found == ids.end())
      return std::unexpected(
          RpcError::invalid_input(zevaved_contracts::fill(PAGE_AFTER_UNKNOWN_TEXT, {noun, *request.after})));
    span.begin = static_cast<std::size_t>(found - ids.begin()) + 1;
  }
  std::size_t bytes = fixed_bytes;
  span.end = span.begin;
  while (span.end < ids.size() && span.end - span.begin < request.limit) {
    // Each item after the first costs its separating comma too.
    const std::size_t cost = sizes[span.end] + 1;
    if (span.end > span.begin && bytes + cost > PAGE_BUDGET_BYTES) break;
    bytes += cost;
    ++span.end;
  }
  if (span.end < ids.size()) span.next = ids[span.end - 1];
  return span;
}

std::size_t next_bytes(std::span<const std::string> ids) {
  std::size_t longest = 4;  // null
  for (const auto& id : ids) longest = std::max(longest, json::write(json::Value(id)).size());
  return longest;
}

json::Value next_json(const std::optional<std::string>& next) { return next ? json::Value(*next) : json::Value(); }

namespace {

json::Value* member_at(json::Value& reply, std::span<const std::string_view> path) {
  json::Value* at = &reply;
  for (const auto key : path) {
    if (!at->is_object()) return nullptr;
    auto& members = at->as_object();
    const auto found = std::ranges::find(members, key, &json::Member::key);
    if (found == members.end()) return nullptr;
    at = &found->value;
  }
  return at;
}

std::string item_id(const PagedList& list, const json::Value& item) {
  std::optional<std::string> id;
  if (list.id_of) {
    id = list.id_of(item);
  } else if (const json::Value* text = item.is_object() ? item.find(list.id_key) : nullptr; text && text->is_string()) {
    id = text->as_string();
  }
  return id ? std::move(*id) : json::write(item);
}

}  // namespace

namespace {

// Takes every list's items out of the reply and names each by its id.
SplitReply split(json::Value whole, std::span<const PagedList> lists) {
  SplitReply out;
  std::unordered_map<std::string, std::size_t> index;
  out.items.resize(lists.size());
  for (std::size_t l = 0; l < lists.size(); ++l) {
    json::Value* array = member_at(whole, lists[l].path);
    if (!array || !array->is_array()) continue;
    json::Array taken = std::move(array->as_array());
    array->as_array().clear();
    out.items[l].reserve(taken.size());
    for (auto& item : taken) {
      std::string id = item_id(lists[l], item);
      auto [at, added] = index.try_emplace(id, out.ids.size());
      if (added) {
        out.ids.push_back(std::move(id));
        out.sizes.push_back(0);
      }
      // Its separating comma too.
      out.sizes[at->second] += json::written_size(item) + 1;
      out.items[l].emplace_back(at->second, std::move(item));
    }
  }
  out.rest = std::move(whole);
  out.next_bytes = next_bytes(out.ids);
  return out;
}

// The page `request` asks for, cut from `reply`: its items are copied when
// the reply is kept for later pages, and moved out when it is not.
std::expected<json::Value, RpcError> cut(SplitReply& reply, bool keep, const PageRequest& request,
                                         std::span<const PagedList> lists,
                                         std::span<const std::vector<std::string_view>> first_only,
                                         std::string_view noun) {
  json::Value page = keep ? reply.rest : std::move(reply.rest);
  if (request.after)
    for (const auto& path : first_only)
      if (json::Value* array = member_at(page, path); array && array->is_array()) array->as_array().clear();

  // What every page carries counts against the budget only beside items:
  // with none, it is not measured.
  const std::size_t fixed =
      reply.ids.empty() ? 0
                        : json::written_size(page) + std::string_view(R"(,"next":)").size() + reply.next_bytes;
  const PageSpan span = ZV_TRY(page_span(request, reply.ids, reply.sizes, fixed, noun));
  for (std::size_t l = 0; l < lists.size() && l < reply.items.size(); ++l) {
    json::Value* array = member_at(page, lists[l].path);
    if (!array || !array->is_array()) continue;
    for (auto& [owner, item] : reply.items[l])
      if (owner >= span.begin && owner < span.end) array->push(keep ? item : std::move(item));
  }
  if (page.is_object()) {
    // Among the keys in their ascending order, like every member of a reply.
    auto& members = page.as_object();
    const auto at = std::ranges::find_if(members, [](const json::Member& m) { return m.key > "next"; });
    members.insert(at, json::Member{"next", next_json(span.next)});
  }
  return page;
}

}  // namespace

std::expected<json::Value, RpcError> page_of(json::Value whole, const PageRequest& request,
                                             std::span<const PagedList> lists,
                                             std::span<const std::vector<std::string_view>> first_only,
                                             std::string_view noun) {
  // The items of all lists that share an id go on the same page.
  SplitReply reply = split(std::move(whole), lists);
  return cut(reply, false, request, lists, first_only, noun);
}

void return_freed_memory() { zevaved_platform::return_free_heap_memory(); }

std::expected<json::Value, RpcError> kept_page_of(std::optional<KeptReply>& kept, std::string_view method,
                                                  const json::Value& params, const PageRequest& request,
                                                  const std::function<std::expected<json::Value, RpcError>()>& build,
                                                  std::span<const PagedList> lists,
                                                  std::span<const std::vector<std::string_view>> first_only,
                                                  std::string_view noun) {
  json::Value others = params.is_object() ? params : json::Value::object();
  std::erase_if(others.as_object(), [](const json::Member& m) { return m.key == "after" || m.key == "limit"; });
  std::string asked = json::write(others);
  const auto now = std::chrono::steady_clock::now();

  std::optional<KeptReply> reply;
  if (request.after && kept && kept->method == method && kept->asked == asked && now - kept->taken < REPLY_KEPT)
    reply = std::move(kept);
  kept.reset();
  if (!reply) reply = KeptReply{std::string(method), std::move(asked), now, split(ZV_TRY(build()), lists)};

  auto page = ZV_TRY(cut(reply->whole, true, request, lists, first_only, noun));
  const json::Value* next = page.is_object() ? page.find("next") : nullptr;
  if (next && next->is_string()) {
    kept = std::move(reply);
  } else if (request.after) {
    // The last of several pages: the reply is done with.
    reply.reset();
    return_freed_memory();
  }
  return page;
}

}  // namespace zevaved_host::service
