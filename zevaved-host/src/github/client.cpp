// The GitHub client: origins, the one request, its status rules and the
// rate-limit retry time.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>

#include "../http/curl_agent.h"
#include "zevaved_contracts/text.h"
#include "zevaved_host/api_client.h"
#include "zevaved_host/github.h"
#include "zevaved_host/issuer.h"
#include "zevaved_platform/fault.h"

namespace zevaved_host::github {

namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;
namespace code = service::code;

namespace {

constexpr std::string_view kPublicApiOrigin = ZEVAVED_GITHUB_API_ORIGIN;
constexpr std::string_view kPublicRawOrigin = ZEVAVED_GITHUB_RAW_ORIGIN;
constexpr std::string_view kPublicWebOrigin = ZEVAVED_GITHUB_WEB_ORIGIN;

constexpr std::int64_t kDefaultRetrySeconds = 60;
constexpr std::size_t kIdleConnections = 6;  // one per download thread of a batch

http::TimeLimits default_limits() {
  using namespace std::chrono_literals;
  return {.connect = 15s, .per_call = 60s, .overall = 60s};
}

std::string_view without_trailing_slashes(std::string_view origin) {
  while (origin.ends_with('/')) origin.remove_suffix(1);
  return origin;
}

// The scheme and authority of an absolute URL: everything before the first
// "/" after "://".
std::string_view origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const auto path = url.find('/', scheme_end + 3);
  return url.substr(0, path);
}

// A URL the library will read as one: visible ASCII without spaces.
bool sendable_url(std::string_view url) {
  if (url.empty()) return false;
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 32 || b >= 127) return false;
  }
  return true;
}

std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// An optional "+" and digits only, at most 2^32 - 1.
std::optional<std::uint32_t> parse_retry_after(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// An optional sign and digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range is one wider.
  std::int64_t value = 0;
  constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (lowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == lowest) return std::nullopt;
  return -value;
}

RpcError retryable(RpcError error) {
  error.retryable = true;
  return error;
}

RpcError rate_limited(std::int64_t retry_at) {
  RpcError error = retryable({code::RATE_LIMITED, std::string(text::RATE_LIMITED)});
  error.data = json::Value::object();
  error.data->add("retryNotBefore", retry_at);
  return error;
}

}  // namespace

struct GitHub::Agent {
  Agent(http::TimeLimits limits, bool plain_loopback)
      : plain_loopback(plain_loopback),
        curl(http::with_user_agent({.limits = limits, .idle_connections = kIdleConnections, .user_agent = {}}), {}) {}
  // Plain http is allowed for a loopback origin, and only when one of the
  // client's origins is one.
  bool plain_loopback;
  http::detail::CurlAgent curl;
};

std::string_view web_origin() { return kPublicWebOrigin; }

std::expected<GitHub, std::string> GitHub::with_origins(std::string_view api, std::string_view raw,
                                                        http::TimeLimits limits) {
  api = without_trailing_slashes(api);
  raw = without_trailing_slashes(raw);
  bool loopback = false;
  for (std::string_view origin : {api, raw}) {
    if (http::is_loopback_origin(origin)) {
      loopback = true;
      continue;
    }
    if (auto checked = http::validate_issuer(origin, false); !checked) return std::unexpected(checked.error());
  }
  auto agent = std::make_shared<const Agent>(limits, loopback);
  return GitHub(std::string(api), std::string(raw), std::move(agent));
}

GitHub GitHub::create() {
  auto origin = [](std::string_view variable, std::string_view public_origin) -> std::string_view {
    if (!http::loopback_issuer_allowed()) return public_origin;
    const char* value = std::getenv(std::string(variable).c_str());
    if (!value) return public_origin;
    const std::string_view given = without_trailing_slashes(value);
    return http::is_loopback_origin(given) ? given : public_origin;
  };
  http::TimeLimits limits = default_limits();
  if (const char* v = zevaved_platform::fault::test_variable(TIMEOUT_ENV); v && *v) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end && *end == '\0' && ms > 0) {
      limits.per_call = limits.overall = std::chrono::milliseconds(ms);
      limits.connect = std::min(limits.connect, limits.per_call);
    }
  }
  // The public origins are https and any other origin here is a loopback one,
  // so the client can always be made.
  return *with_origins(origin(API_URL_ENV, kPublicApiOrigin), origin(RAW_URL_ENV, kPublicRawOrigin), limits);
}

std::expected<std::string, RpcError> fetch_file(const GitHub& client, std::string_view url,
                                                std::optional<std::string_view> token, bool raw) {
  // No text of the request, and so no token, ever enters the message.
  const RpcError not_built(code::INTERNAL, std::string(text::REQUEST_NOT_BUILT));
  if (!sendable_url(url) || (token && !http::detail::visible_ascii(*token))) return std::unexpected(not_built);

  http::detail::Exchange exchange;
  exchange.url = std::string(url);
  exchange.header_lines.push_back("Accept: " + std::string(raw ? RAW_MEDIA_TYPE : API_MEDIA_TYPE));
  if (token) exchange.header_lines.push_back("Authorization: Bearer " + std::string(*token));
  exchange.plain_http = client.agent_->plain_loopback && http::is_loopback_origin(origin_of(url));
  exchange.body_limit = MAX_BODY_BYTES;
  exchange.body_only_for_ok = true;
  auto outcome = client.agent_->curl.perform(exchange);

  using Kind = http::detail::Failure::Kind;
  if (outcome.failure && outcome.failure->kind == Kind::Request) return std::unexpected(not_built);
  if (outcome.status == 0 && outcome.failure)
    return std::unexpected(retryable({code::TRANSPORT_UNAVAILABLE, fill(text::UNREACHABLE, {outcome.failure->text})}));

  HttpResponse response;
  response.status = static_cast<std::uint16_t>(outcome.status);
  response.headers = std::move(outcome.headers);
  const std::int64_t retry_at = retry_time(response, now_seconds());
  const bool has_retry_after = header_text(response, "retry-after").and_then(parse_retry_after).has_value();
  const bool exhausted = header_text(response, "x-ratelimit-remaining") == "0";

  switch (outcome.status) {
    case 200: break;
    case 401: return std::unexpected(RpcError(code::UNAUTHORIZED, std::string(text::REJECTED_TOKEN)));
    case 403:
      if (has_retry_after || exhausted) return std::unexpected(rate_limited(retry_at));
      return std::unexpected(RpcError(code::FORBIDDEN, std::string(text::FORBIDDEN)));
    case 404: return std::unexpected(RpcError(code::NOT_FOUND, std::string(text::NOT_FOUND)));
    case 429: return std::unexpected(rate_limited(retry_at));
    default:
      return std::unexpected(
          retryable({code::UNAVAILABLE, fill(text::FAILED_STATUS, {std::to_string(outcome.status)})}));
  }
  if (outcome.too_large) return std::unexpected(RpcError(code::INVALID_INPUT, std::string(text::TOO_LARGE)));
  if (outcome.failure)
    return std::unexpected(retryable({code::TRANSPORT_UNAVAILABLE, fill(text::READING, {outcome.failure->text})}));
  return std::move(outcome.body);
}

std::expected<json::Value, RpcError> fetch_json(const GitHub& client, std::string_view path,
                                                std::optional<std::string_view> token) {
  auto body = fetch_file(client, client.api_origin() + std::string(path), token, false);
  if (!body) return std::unexpected(std::move(body).error());
  auto value = json::parse(*body);
  if (!value) return std::unexpected(RpcError(code::PROTOCOL_VIOLATION, std::string(text::UNREADABLE)));
  return std::move(*value);
}

std::expected<std::string, RpcError> GitHub::login(std::string_view token) const {
  auto account = fetch_json(*this, "/user", token);
  if (!account) return std::unexpected(std::move(account).error());
  const json::Value* login = account->find("login");
  if (!login || !login->is_string()) return std::unexpected(RpcError(code::PROTOCOL_VIOLATION, std::string(text::NO_ACCOUNT)));
  return login->as_string();
}

std::optional<std::string> header_text(const HttpResponse& response, std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (!zevaved_contracts::ascii_iequals(key, name)) continue;
    if (!http::detail::visible_ascii(value)) return std::nullopt;
    std::string_view v = value;
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return std::string(v);
  }
  return std::nullopt;
}

std::int64_t retry_time(const HttpResponse& response, std::int64_t now) {
  constexpr auto largest = std::numeric_limits<std::int64_t>::max();
  std::int64_t at = now > largest - kDefaultRetrySeconds ? largest : now + kDefaultRetrySeconds;
  if (auto after = header_text(response, "retry-after").and_then(parse_retry_after)) {
    at = now > largest - static_cast<std::int64_t>(*after) ? largest : now + static_cast<std::int64_t>(*after);
  } else if (auto reset = header_text(response, "x-ratelimit-reset").and_then(parse_i64); reset && *reset >= 1) {
    at = *reset;
  }
  const std::int64_t latest = now > largest - MAX_RETRY_WAIT_SECONDS ? largest : now + MAX_RETRY_WAIT_SECONDS;
  return std::min(at, latest);
}

std::string encode_segment(std::string_view segment) { return http::percent_encode(segment); }

std::string encode_path(std::string_view path) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto slash = path.find('/', start);
    out += encode_segment(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) return out;
    out += '/';
    start = slash + 1;
  }
}

std::expected<std::string, RpcError> GitHub::download(std::string_view url,
                                                      std::optional<std::string_view> token) const {
  return fetch_file(*this, url, token, true);
}

}  // namespace zevaved_host::github
