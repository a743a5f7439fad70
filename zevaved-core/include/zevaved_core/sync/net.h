#pragma once
// One call to the cloud service's REST API, as the engine and the host build
// it, and the reply the host's client hands back. No request leaves the
// process unless `HttpRequest::validate` accepts it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::net {

// Largest request body of a GET, POST or PATCH, and of a PUT (not 5 MiB).
inline constexpr std::size_t MAX_BODY_BYTES = 131072;
inline constexpr std::size_t MAX_PUT_BODY_BYTES = 5'600'000;

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT" or "PATCH"
  // Below the API base path, starting with "/"; never carries a query.
  std::string path;
  // Sent percent-encoded in ascending byte order of the names.
  std::map<std::string, std::string> query;
  std::optional<std::string> body;  // the JSON text; none for reads
  std::optional<std::string> idempotency_key;

  // The path, method, idempotency key and body rules. Every refusal is the
  // same protocol violation "refusing to send {method} {path}", so a request
  // that breaks a rule fails the step that built it every time.
  std::expected<void, SyncError> validate() const;

  bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // Names lower-cased; for a repeated name the last value wins.
  std::map<std::string, std::string> headers;
  std::string body;  // at most 6 MiB

  bool operator==(const HttpResponse&) const = default;
};

// A bearer token and the account and device it was issued to. The token's
// bytes are wiped when the value is released.
struct AccessToken {
  wire::Account account;
  std::string value;

  AccessToken() = default;
  AccessToken(wire::Account a, std::string v) : account(std::move(a)), value(std::move(v)) {}
  AccessToken(const AccessToken&) = default;
  AccessToken(AccessToken&&) = default;
  AccessToken& operator=(const AccessToken&) = default;
  AccessToken& operator=(AccessToken&&) = default;
  ~AccessToken();
};

// Where the engine's requests get their bearer token. Implementations keep
// their own locks; several threads may ask at once.
class Credentials {
 public:
  virtual ~Credentials() = default;
  // The token of the expected account and device, as held now.
  virtual std::expected<AccessToken, SyncError> access_token(const wire::Account& expected) = 0;
  // A new token after the service refused the current one with 401.
  virtual std::expected<AccessToken, SyncError> refresh_after_unauthorized(const wire::Account& expected) = 0;
};

}  // namespace zevaved_core::sync::net
