#pragma once
// The host's only road to the cloud service's REST API: one validated request
// in, one exchange, the reply or a protocol or transport error out. It follows
// no redirect, uses no proxy, reads at most 6 MiB of body and passes on only
// JSON answers, except 429 and 5xx whose retry hints the caller reads.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/net.h"
#include "zevaved_host/http_agent.h"

namespace zevaved_host::http {

using zevaved_core::sync::SyncError;
using zevaved_core::sync::net::HttpRequest;
using zevaved_core::sync::net::HttpResponse;

inline constexpr std::string_view API_BASE_PATH = "/api/native/v1";
// Largest response body accepted: 6 MiB.
inline constexpr std::size_t MAX_RESPONSE_BYTES = 6 * 1024 * 1024;

// A service reply body as a JSON value: the strict gate first (its refusal
// comes back unchanged), then the JSON reader, whose refusal becomes the
// protocol violation "response shape: {}".
std::expected<zevaved_contracts::json::Value, SyncError> decode_reply(std::string_view body);

// Letters, digits and "-" "." "_" "~" as they are; every other byte as "%XX"
// with uppercase hexadecimal digits.
std::string percent_encode(std::string_view bytes);

// A failed exchange, and whether its request provably never reached the
// service: refused before sending, or no connection could be made (name not
// resolved, connection refused, connect time-out). Otherwise the service may
// have acted on it.
struct Undelivered {
  SyncError error;
  bool never_sent = false;
};

class ApiClient {
 public:
  // Checks the issuer with `validate_issuer` and returns its refusal text
  // unchanged; otherwise builds the agent: https only (plain http only for a
  // permitted loopback issuer), 3 idle connections for https and none for
  // http. `trust_pem` holds certificates trusted besides the system's; only
  // tests pass one, together with shortened limits.
  static std::expected<ApiClient, std::string> create(std::string_view issuer, bool allow_loopback,
                                                      TimeLimits limits = {}, std::string trust_pem = {});

  // One exchange. Many threads may send at once; copies share one agent and
  // its idle connections.
  std::expected<HttpResponse, SyncError> send(const HttpRequest& request,
                                              std::optional<std::string_view> bearer) const;
  // The same exchange, telling a request that never left from one that may
  // have reached the service.
  std::expected<HttpResponse, Undelivered> deliver(const HttpRequest& request,
                                                   std::optional<std::string_view> bearer) const;

  // The origin as `validate_issuer` returned it.
  const std::string& issuer() const;

  struct Agent;

 private:
  explicit ApiClient(std::shared_ptr<Agent> agent) : agent_(std::move(agent)) {}
  std::shared_ptr<Agent> agent_;
};

namespace detail {
// The request's header lines in the order they are sent; the agent adds the
// user agent. A request without a body still names an empty Content-Type so
// that the HTTP library adds no form type of its own, and "Expect:" stops it
// from asking for a 100-continue.
std::vector<std::string> header_lines(const HttpRequest& request, std::optional<std::string_view> bearer);
// The issuer, the base path, the path and the query string.
std::string request_url(std::string_view issuer, const HttpRequest& request);
}  // namespace detail

}  // namespace zevaved_host::http
