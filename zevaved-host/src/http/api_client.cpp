#include "zevaved_host/api_client.h"

#include "curl_agent.h"

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_host/issuer.h"

namespace zevaved_host::http {

namespace {

using zevaved_contracts::ascii_iequals;
using zevaved_contracts::fill;
using detail::has_control_byte;

// Failure texts.
constexpr std::string_view kInvalidBearer = "invalid bearer";
constexpr std::string_view kInvalidHeaderValue = "invalid {} header value";
constexpr std::string_view kRedirected = "the service redirected; redirects are refused";
constexpr std::string_view kTooLarge = "response exceeds 6 MiB";
constexpr std::string_view kNotJson = "non-JSON response (HTTP {})";
constexpr std::string_view kHostNotFound = "host not found";
constexpr std::string_view kReadingResponse = "reading response: ";

constexpr std::string_view kAuthPrefix = "/auth/";
constexpr std::string_view kJsonType = "application/json";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Names under the reserved ".invalid" domain never resolve, so they fail
// without a lookup leaving the machine.
bool reserved_invalid_host(std::string_view issuer) {
  std::string_view host = issuer.substr(issuer.find("://") + 3);
  if (!host.starts_with('[')) host = host.substr(0, host.rfind(':'));
  while (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view suffix = ".invalid";
  return ascii_iequals(host, "invalid") ||
         (host.size() > suffix.size() && ascii_iequals(host.substr(host.size() - suffix.size()), suffix));
}

bool is_redirect(long status) { return status >= 300 && status <= 399; }

}  // namespace

struct ApiClient::Agent {
  Agent(AgentConfig config, std::string trust_pem) : curl(std::move(config), std::move(trust_pem)) {}
  std::string issuer;
  bool plain_http = false;
  bool invalid_host = false;
  detail::CurlAgent curl;
};

std::expected<zevaved_contracts::json::Value, SyncError> decode_reply(std::string_view body) {
  return zevaved_core::sync::decode_response<zevaved_contracts::json::Value>(body);
}

std::string percent_encode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

namespace detail {

std::vector<std::string> header_lines(const HttpRequest& request, std::optional<std::string_view> bearer) {
  std::vector<std::string> lines{"X-Zevaved-Protocol: 1", "Accept: application/json"};
  if (bearer) lines.push_back("Authorization: Bearer " + std::string(*bearer));
  if (request.idempotency_key) lines.push_back("Idempotency-Key: " + *request.idempotency_key);
  lines.push_back(request.body ? "Content-Type: application/json; charset=utf-8" : "Content-Type:");
  lines.push_back("Expect:");
  return lines;
}

std::string request_url(std::string_view issuer, const HttpRequest& request) {
  std::string url(issuer);
  url += API_BASE_PATH;
  url += request.path;
  // std::map iterates in ascending byte order of the names.
  char separator = '?';
  for (const auto& [name, value] : request.query) {
    url += separator;
    url += percent_encode(name);
    url += '=';
    url += percent_encode(value);
    separator = '&';
  }
  return url;
}

}  // namespace detail

std::expected<ApiClient, std::string> ApiClient::create(std::string_view issuer, bool allow_loopback,
                                                        TimeLimits limits, std::string trust_pem) {
  auto origin = ZV_TRY(validate_issuer(issuer, allow_loopback));
  const bool plain_http = origin.starts_with("http://");
  AgentConfig config;
  config.limits = limits;
  config.idle_connections = plain_http ? 0 : 3;
  auto agent = std::make_shared<Agent>(with_user_agent(std::move(config)), std::move(trust_pem));
  agent->plain_http = plain_http;
  agent->invalid_host = reserved_invalid_host(origin);
  agent->issuer = std::move(origin);
  return ApiClient(std::move(agent));
}

const std::string& ApiClient::issuer() const { return agent_->issuer; }

std::expected<HttpResponse, SyncError> ApiClient::send(const HttpRequest& request,
                                                       std::optional<std::string_view> bearer) const {
  auto delivered = deliver(request, bearer);
  if (!delivered) return std::unexpected(std::move(delivered.error().error));
  return std::move(*delivered);
}

std::expected<HttpResponse, Undelivered> ApiClient::deliver(const HttpRequest& request,
                                                            std::optional<std::string_view> bearer) const {
  auto unsent = [](SyncError error) { return std::unexpected(Undelivered{std::move(error), true}); };
  auto failed = [](SyncError error) { return std::unexpected(Undelivered{std::move(error), false}); };
  if (auto valid = request.validate(); !valid) return unsent(std::move(valid).error());
  if (bearer && bearer->find_first_of("\r\n") != std::string_view::npos)
    return unsent(SyncError::protocol(std::string(kInvalidBearer)));
  if (bearer && has_control_byte(*bearer))
    return unsent(SyncError::protocol(fill(kInvalidHeaderValue, {"Authorization"})));
  if (request.idempotency_key && has_control_byte(*request.idempotency_key))
    return unsent(SyncError::protocol(fill(kInvalidHeaderValue, {"Idempotency-Key"})));
  if (agent_->invalid_host) return unsent(SyncError::transport(std::string(kHostNotFound)));

  detail::Exchange exchange;
  exchange.url = detail::request_url(agent_->issuer, request);
  exchange.method = request.method;
  if (request.body) exchange.body = &*request.body;
  exchange.header_lines = detail::header_lines(request, bearer);
  exchange.plain_http = agent_->plain_http;
  // The library resends a request silently when a reused connection turns
  // out dead; a sign-in call has no idempotency key and must never go twice.
  exchange.fresh_connection = request.path.starts_with(kAuthPrefix);
  exchange.body_limit = MAX_RESPONSE_BYTES;
  auto outcome = agent_->curl.perform(exchange);
  const long status = outcome.status;

  if (outcome.body_skipped || (!outcome.failure && is_redirect(status)))
    return failed(SyncError::protocol(std::string(kRedirected)));
  if (outcome.too_large) return failed(SyncError::protocol(std::string(kTooLarge)));
  if (outcome.failure) {
    auto& failure = *outcome.failure;
    switch (failure.kind) {
      case detail::Failure::Kind::Request: return unsent(SyncError::protocol(std::move(failure.text)));
      case detail::Failure::Kind::Transport: {
        auto error = SyncError::transport(std::move(failure.text));
        return failure.maybe_sent ? failed(std::move(error)) : unsent(std::move(error));
      }
      case detail::Failure::Kind::Reading:
        return failed(SyncError::transport(std::string(kReadingResponse) + failure.text));
    }
  }

  HttpResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.headers = std::move(outcome.headers);
  response.body = std::move(outcome.body);
  const auto type = response.headers.find("content-type");
  const bool json = type != response.headers.end() &&
                    ascii_iequals(trim(std::string_view(type->second).substr(0, type->second.find(';'))), kJsonType);
  if (json || status == 429 || (status >= 500 && status <= 599)) return response;
  return failed(SyncError::protocol(fill(kNotJson, {std::to_string(status)})));
}

}  // namespace zevaved_host::http
