#include "zevaved_core/sync/net.h"

#include <string_view>

#include "zevaved_contracts/text.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::net {

namespace {

constexpr std::string_view kRefusing = "refusing to send ";
constexpr std::string_view kAuthPrefix = "/auth/";

// Only letters, digits, "-" and "/" after the leading "/": no dot, percent,
// query or fragment can reach the service through a path.
bool path_allowed(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos) return false;
  for (char c : path.substr(1)) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/';
    if (!ok) return false;
  }
  return true;
}

// The body limit of a method, or none for a method that is never sent.
std::optional<std::size_t> body_limit(std::string_view method) {
  if (method == "GET" || method == "POST" || method == "PATCH") return MAX_BODY_BYTES;
  if (method == "PUT") return MAX_PUT_BODY_BYTES;
  return std::nullopt;
}

bool request_allowed(const HttpRequest& r) {
  if (!path_allowed(r.path)) return false;
  const auto limit = body_limit(r.method);
  if (!limit) return false;
  if (r.method == "GET") {
    if (r.idempotency_key) return false;
  } else if (r.idempotency_key) {
    if (!wire::valid_id(*r.idempotency_key)) return false;
  } else if (!r.path.starts_with(kAuthPrefix)) {
    // Only sign-in calls go without a key: the service answers them once.
    return false;
  }
  return !r.body || r.body->size() <= *limit;
}

}  // namespace

std::expected<void, SyncError> HttpRequest::validate() const {
  if (request_allowed(*this)) return {};
  std::string message(kRefusing);
  message += method;
  message += ' ';
  message += path;
  return std::unexpected(SyncError::protocol(std::move(message)));
}

AccessToken::~AccessToken() { zevaved_contracts::wipe(value); }

}  // namespace zevaved_core::sync::net
