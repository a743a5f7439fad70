// The public catalogue client: its routes and caps, the reading of pauses and
// refusals, and the page, current-release and release reads.
#include <algorithm>
#include <charconv>
#include <set>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/sync/hosted_records.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_host/public_catalogue.h"

namespace zevaved_host::public_catalogue {

namespace json = zevaved_contracts::json;
namespace hosted = zevaved_core::sync::hosted;
using service::RpcError;
namespace code = service::code;

namespace {

constexpr std::uint64_t kDefaultServerPause = 5;
constexpr std::uint64_t kMaxServerPause = 300;
constexpr std::uint64_t kUnreadableRateLimitPause = 60;
constexpr std::int64_t kMaxRateLimitSeconds = 86'400;

RpcError host_error(std::string_view code, std::string_view message) { return RpcError(code, std::string(message)); }

ReadError refusal(std::string_view code, std::string_view message) {
  return ReadError::rpc(host_error(code, message));
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (true) {
    const auto slash = path.find('/', at);
    out.push_back(path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) return out;
    at = slash + 1;
  }
}

// The route's answer cap, or none when the path is not a catalogue route.
std::optional<std::size_t> route_cap(std::string_view path, bool has_query) {
  const auto parts = segments(path);
  if (parts.size() < 3 || !parts[0].empty() || parts[1] != "public" || parts[2] != "skills") return std::nullopt;
  if (parts.size() == 3) return LIST_CAP;
  if (has_query || !zevaved_core::sync::wire::valid_id(parts[3])) return std::nullopt;
  if (parts.size() == 4) return RECORD_CAP;
  if (parts.size() < 6 || parts[4] != "releases" || !zevaved_core::sync::wire::valid_id(parts[5])) return std::nullopt;
  if (parts.size() == 6) return RECORD_CAP;
  if (parts.size() == 7 && parts[6] == "manifest") return RECORD_CAP;
  if (parts.size() == 8 && parts[6] == "files" && valid_file_number(parts[7])) return FILE_CAP;
  return std::nullopt;
}

// A "retry-after" text, trimmed, as an unsigned decimal with an optional
// leading "+"; a value too large to hold reads as the largest.
std::optional<std::uint64_t> header_seconds(const std::map<std::string, std::string>& headers) {
  const auto found = headers.find("retry-after");
  if (found == headers.end()) return std::nullopt;
  std::string_view text = found->second;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t n = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), n).ec != std::errc()) return UINT64_MAX;
  return n;
}

ReadError server_pause(const std::map<std::string, std::string>& headers) {
  const auto seconds = header_seconds(headers);
  if (!seconds) return ReadError::paused(kDefaultServerPause, true);
  return ReadError::paused(std::clamp<std::uint64_t>(*seconds, 1, kMaxServerPause), true);
}

ReadError rate_limit(const zevaved_core::sync::net::HttpResponse& response) {
  auto body = http::decode_reply(response.body);
  if (!body) return ReadError::paused(kUnreadableRateLimitPause, false);
  const json::Value* error = body->is_object() ? body->find("error") : nullptr;
  const json::Value* code = error && error->is_object() ? error->find("code") : nullptr;
  const json::Value* retryable = error && error->is_object() ? error->find("retryable") : nullptr;
  if (code && code->is_string() && code->as_string() == "rate_limited") {
    const json::Value* after = error->find("retryAfterSeconds");
    const auto seconds = after && after->is_number() && after->as_number().kind != json::Number::Kind::Real
                             ? after->as_number().as_i64()
                             : std::nullopt;
    const auto header = header_seconds(response.headers);
    if (seconds && *seconds >= 1 && *seconds <= kMaxRateLimitSeconds && header &&
        *header == static_cast<std::uint64_t>(*seconds) && retryable && *retryable == json::Value(true))
      return ReadError::paused(static_cast<std::uint64_t>(*seconds), false);
  } else if (code && code->is_string() && retryable && *retryable == json::Value(false)) {
    return ReadError::quota_exceeded();
  }
  return refusal(code::PROTOCOL_VIOLATION, RATE_LIMIT_TEXT);
}

// The answer's release read strictly and matched against the ids asked for.
Read<Release> release_of(json::Value answer, std::string_view publication_id,
                         std::optional<std::string_view> release_id) {
  auto record = hosted::read_release(answer);
  if (!record) return std::unexpected(ReadError::rpc(RpcError(record.error())));
  const json::Value* pub = record->find("publicationId");
  const json::Value* rel = record->find("releaseId");
  if (pub->as_string() != publication_id || (release_id && rel->as_string() != *release_id))
    return std::unexpected(refusal(code::PROTOCOL_VIOLATION, RESPONSE_TEXT));
  return Release{std::move(*record), json::canonical(answer)};
}

}  // namespace

RpcError to_rpc_error(ReadError error) {
  return std::visit(
      [](auto&& what) -> RpcError {
        using T = std::decay_t<decltype(what)>;
        if constexpr (std::is_same_v<T, ReadError::Paused>) {
          RpcError out(code::PAUSED, zevaved_contracts::fill(PAUSED_TEXT, {std::to_string(what.seconds)}));
          out.retryable = true;
          out.data = json::Value::object();
          out.data->add("retryNotBefore", zevaved_core::unix_seconds() + what.seconds);
          return out;
        } else if constexpr (std::is_same_v<T, ReadError::Unavailable>) {
          RpcError out(code::UNAVAILABLE, std::string(UNAVAILABLE_TEXT));
          out.source = service::SOURCE_SERVICE;
          return out;
        } else if constexpr (std::is_same_v<T, ReadError::QuotaExceeded>) {
          RpcError out(code::QUOTA_EXCEEDED, std::string(QUOTA_TEXT));
          out.source = service::SOURCE_SERVICE;
          return out;
        } else {
          return std::move(what);
        }
      },
      std::move(error.what));
}

bool valid_file_number(std::string_view text) {
  if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return false;
  if (!std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return false;
  int n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n <= 255;
}

Read<json::Value> read(const http::ApiClient& api, std::string_view path, const QueryPairs& query) {
  const auto cap = route_cap(path, !query.empty());
  if (!cap) return std::unexpected(refusal(code::INVALID_INPUT, NOT_PUBLIC_ROUTE_TEXT));
  zevaved_core::sync::net::HttpRequest request;
  request.method = "GET";
  request.path = std::string(path);
  for (const auto& [name, value] : query) request.query[name] = value;
  auto response = api.send(request, std::nullopt);
  if (!response) return std::unexpected(ReadError::rpc(RpcError(response.error())));
  if (response->body.size() > *cap) return std::unexpected(refusal(code::PROTOCOL_VIOLATION, TOO_LARGE_TEXT));

  const auto status = response->status;
  if (status == 200) {
    auto value = http::decode_reply(response->body);
    if (!value) return std::unexpected(ReadError::rpc(RpcError(value.error())));
    return std::move(*value);
  }
  if (status == 404) return std::unexpected(ReadError::unavailable());
  if (status == 429) return std::unexpected(rate_limit(*response));
  if (status >= 500 && status <= 599) return std::unexpected(server_pause(response->headers));
  return std::unexpected(refusal(
      code::PROTOCOL_VIOLATION, zevaved_contracts::fill(ANSWERED_TEXT, {std::to_string(status)})));
}

Read<json::Value> discover(const http::ApiClient& api, std::optional<std::string_view> cursor) {
  if (cursor && !hosted::valid_cursor(*cursor)) return std::unexpected(refusal(code::INVALID_INPUT, CURSOR_TEXT));
  QueryPairs query{{"limit", std::string(PAGE_LIMIT)}};
  if (cursor) query.emplace_back("cursor", std::string(*cursor));
  const json::Value answer = ZV_TRY(read(api, LIST_PATH, query));

  const auto shape = [] { return std::unexpected(refusal(code::PROTOCOL_VIOLATION, RESPONSE_TEXT)); };
  const json::Value* items = answer.is_object() ? answer.find("items") : nullptr;
  if (!items || !items->is_array() || items->as_array().size() > MAX_PAGE_ITEMS) return shape();
  json::Value records = json::Value::array();
  std::set<std::string> publications;
  for (const auto& item : items->as_array()) {
    auto record = hosted::read_release(item);
    if (!record) return std::unexpected(ReadError::rpc(RpcError(record.error())));
    if (!publications.insert(record->find("publicationId")->as_string()).second) return shape();
    records.push(std::move(*record));
  }
  const json::Value* next = answer.find("nextCursor");
  if (next && !next->is_null() && !(next->is_string() && hosted::valid_cursor(next->as_string()))) return shape();

  json::Value page = json::Value::object();
  page.add("items", std::move(records)).add("nextCursor", next ? *next : json::Value());
  return page;
}

Read<Release> current(const http::ApiClient& api, std::string_view publication_id) {
  auto answer = ZV_TRY(read(api, std::string(LIST_PATH) + "/" + std::string(publication_id), {}));
  return release_of(std::move(answer), publication_id, std::nullopt);
}

Read<Release> release(const http::ApiClient& api, std::string_view publication_id, std::string_view release_id) {
  const std::string path =
      std::string(LIST_PATH) + "/" + std::string(publication_id) + "/releases/" + std::string(release_id);
  auto answer = ZV_TRY(read(api, path, {}));
  return release_of(std::move(answer), publication_id, release_id);
}

std::expected<void, RpcError> validate_availability(const http::ApiClient& api, const Release& given,
                                                    const zevaved_contracts::Bundle& bundle) {
  const json::Value* hash = given.record.find("bundleHash");
  if (!hash || !hash->is_string() ||
      hash->as_string() != zevaved_contracts::sha256_hex(bundle.manifest().canonical_bytes()))
    return std::unexpected(host_error(code::PROTOCOL_VIOLATION, BUNDLE_TEXT));
  const auto text_of = [&](std::string_view key) {
    const json::Value* v = given.record.find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  auto again = release(api, text_of("publicationId"), text_of("releaseId"));
  if (!again) return std::unexpected(to_rpc_error(std::move(again).error()));
  if (again->answer != given.answer) return std::unexpected(to_rpc_error(ReadError::unavailable()));
  return {};
}

}  // namespace zevaved_host::public_catalogue
