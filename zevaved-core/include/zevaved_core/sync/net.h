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

}  // namespace zevaved_core::sync::net
