// Choosing one page of a reply that could outgrow a frame.
#include "zevaved_host/pages.h"

#include <algorithm>

#include "zevaved_contracts/text.h"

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

}  // namespace zevaved_host::service
