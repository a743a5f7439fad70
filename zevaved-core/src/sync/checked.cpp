// Requests under the engine's guards, and the classification of replies:
// a refusal counts as retryable only when the reply proves it.
#include <charconv>

#include "zevaved_contracts/text.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

using zevaved_contracts::fill;

// A Retry-After value as a signed decimal, surrounding white space
// removed; none when it is anything else (dates included).
std::optional<std::int64_t> retry_after_seconds(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(kSpace) - first + 1);
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  // Read with the sign so that the smallest value still fits.
  std::string digits = negative ? "-" : "";
  digits += text;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<net::HttpResponse, SyncError> SyncEngine::send_checked(const net::HttpRequest& request,
                                                                     bool accept_refusals) {
  if (!account_ || !partition_ || sync_stopped_ || partition_->authorizationStopped)
    return std::unexpected(SyncError::paused());
  const net::Guard guard{*generation_, generation_->load()};
  auto reply = connection_.send(request, *account_, guard);
  if (!reply) {
    if (guard.changed()) return std::unexpected(SyncError::paused());
    if (reply.error().kind() != SyncError::Kind::SignInRequired) return std::unexpected(std::move(reply).error());
    // Stored, so that no later request of this document is even tried.
    partition_->authorizationStopped = true;
    sync_stopped_ = true;
    if (auto stored = persist(); !stored) return std::unexpected(std::move(stored).error());
    return std::unexpected(SyncError::sign_in_required());
  }
  if (guard.changed() || sync_stopped_) return std::unexpected(SyncError::paused());

  const std::uint16_t status = reply->status;
  if (status >= 200 && status <= 299) return reply;
  if (accept_refusals && status >= 400 && status <= 499 && status != 401 && status != 403 && status != 429) {
    auto envelope = decode_response<wire::ErrorEnvelope>(reply->body);
    if (envelope && !envelope->error.retryable) return reply;
  }
  auto envelope = decode_response<wire::ErrorEnvelope>(reply->body);
  if (!envelope) {
    if (status == 429 || status >= 500)
      return std::unexpected(SyncError::unavailable(fill(SERVICE_ANSWERED_TEXT, {std::to_string(status)})));
    return std::unexpected(std::move(envelope).error());
  }
  wire::RemoteError& error = envelope->error;
  if (!error.retryable) return std::unexpected(SyncError::remote(std::move(error)));

  if ((status != 503 && status != 429) || !error.retryAfterSeconds || *error.retryAfterSeconds <= 0)
    return std::unexpected(SyncError::protocol(std::string(RETRYABLE_WITHOUT_RETRY_AFTER_TEXT)));
  if (auto header = reply->headers.find("retry-after"); header != reply->headers.end()) {
    const auto seconds = retry_after_seconds(header->second);
    if (seconds != error.retryAfterSeconds)
      return std::unexpected(SyncError::protocol(std::string(RETRY_AFTER_DISAGREES_TEXT)));
  }
  if (error.code != "temporarily_unavailable" && error.code != "rate_limited")
    return std::unexpected(SyncError::protocol(fill(UNEXPECTED_RETRYABLE_CODE_TEXT, {error.code})));
  return std::unexpected(SyncError::remote(std::move(error)));
}

std::expected<std::string, SyncError> SyncEngine::get(std::string_view path,
                                                      const std::vector<std::pair<std::string, std::string>>& query) {
  const std::uint64_t seen = generation_->load();
  net::HttpRequest request;
  request.method = "GET";
  request.path = std::string(path);
  for (const auto& [name, value] : query) request.query[name] = value;
  auto reply = send_checked(request, false);
  if (!reply) return std::unexpected(std::move(reply).error());
  if (generation_->load() != seen) return std::unexpected(SyncError::paused());
  if (reply->status != 200)
    return std::unexpected(SyncError::protocol(fill(GET_RETURNED_TEXT, {path, std::to_string(reply->status)})));
  return std::move(reply->body);
}

template <class T>
std::expected<T, SyncError> SyncEngine::fetch_json(std::string_view path) {
  auto body = get(path);
  if (!body) return std::unexpected(std::move(body).error());
  return decode_response<T>(*body);
}

template std::expected<wire::CloudSkill, SyncError> SyncEngine::fetch_json<wire::CloudSkill>(std::string_view);
template std::expected<wire::OperationReceipt, SyncError> SyncEngine::fetch_json<wire::OperationReceipt>(
    std::string_view);
template std::expected<wire::Revision, SyncError> SyncEngine::fetch_json<wire::Revision>(std::string_view);
template std::expected<zevaved_contracts::json::Value, SyncError> SyncEngine::fetch_json<zevaved_contracts::json::Value>(
    std::string_view);

}  // namespace zevaved_core::sync
