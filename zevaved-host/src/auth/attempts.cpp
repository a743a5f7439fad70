// Sign-in attempts and the device-code sign-in.
#include <algorithm>
#include <thread>

#include "zevaved_contracts/json_number.h"
#include "zevaved_contracts/text.h"
#include "zevaved_host/auth.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_host/issued.h"
#include "zevaved_host/status.h"
#include "zevaved_platform/fault.h"

namespace zevaved_host::auth {

namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;
using zevaved_core::sync::net::HttpRequest;

namespace {

constexpr std::string_view kConsonants = "BCDFGHJKLMNPQRSTVWXZ";
constexpr std::size_t kMinDeviceCode = 32;
constexpr std::int64_t kDefaultInterval = 5;
constexpr std::int64_t kMaxWait = 60;
constexpr std::int64_t kDeadlineSeconds = 600;

std::string text_member(const json::Value& reply, std::string_view key) {
  const json::Value* member = reply.find(key);
  return member && member->is_string() ? member->as_string() : std::string();
}

// A non-negative integer as 1 for 0 and at most 60; anything else 5.
std::int64_t interval_of(const json::Value& reply) {
  const json::Value* member = reply.find("interval");
  if (!member || !member->is_number()) return kDefaultInterval;
  const auto v = json::saturated_u64(member->as_number());
  if (!v) return kDefaultInterval;
  if (*v == 0) return 1;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(*v, kMaxWait));
}

bool well_formed_user_code(std::string_view code) {
  if (code.size() != 9 || code[4] != '-') return false;
  for (std::size_t i = 0; i < code.size(); ++i)
    if (i != 4 && kConsonants.find(code[i]) == std::string_view::npos) return false;
  return true;
}

std::string service_code(const json::Value& reply) {
  return credentials::reply_error_code(reply).value_or("invalid_response");
}

std::chrono::milliseconds seconds(std::int64_t count) { return count * signin_second(); }

void poll_device(std::shared_ptr<credentials::Coordinator> coordinator, std::string device_code,
                 std::int64_t interval, SharedAttempt attempt) {
  const auto deadline = std::chrono::steady_clock::now() + seconds(kDeadlineSeconds);
  std::int64_t delay = interval;
  json::Value body = json::Value::object();
  body.add("clientId", credentials::CLIENT_ID).add("deviceCode", device_code);
  zevaved_contracts::wipe(device_code);
  while (true) {
    std::this_thread::sleep_for(seconds(delay));
    if (std::chrono::steady_clock::now() > deadline) {
      AttemptState::settle(*attempt, AttemptState::failed("expired_token", CODE_EXPIRED_TEXT));
      return;
    }
    std::unique_lock lock(attempt->mutex);
    if (!attempt->state.pending()) return;
    auto reply = post_json(coordinator->api(), "/auth/device-token", body);
    delay = interval;
    if (!reply) {
      if (reply.error().code() == "transport_unavailable") continue;
      attempt->state = AttemptState::failed(reply.error().code(), reply.error().text());
      return;
    }
    if (reply->status == 200) {
      attempt->state = complete_attempt(*coordinator, reply->body, default_scopes());
      return;
    }
    if (reply->status == 429) {
      auto it = reply->headers.find("retry-after");
      auto hint = it == reply->headers.end() ? std::nullopt : retry_after_seconds(it->second);
      if (hint)
        delay = static_cast<std::int64_t>(
            std::clamp<std::uint64_t>(*hint, static_cast<std::uint64_t>(interval), kMaxWait));
      continue;
    }
    const std::string code = service_code(reply->body);
    if (code == "authorization_pending") continue;
    if (code == "access_denied") attempt->state = AttemptState::failed(code, DECLINED_TEXT);
    else if (code == "expired_token") attempt->state = AttemptState::failed(code, CODE_EXPIRED_TEXT);
    else attempt->state = AttemptState::failed(code, SIGN_IN_FAILED_TEXT);
    return;
  }
}

}  // namespace

std::chrono::milliseconds signin_second() {
  return zevaved_platform::fault::test_milliseconds("ZEVAVED_TEST_SIGNIN_SECOND_MS")
      .value_or(std::chrono::milliseconds(1000));
}

json::Value AttemptState::to_json() const {
  json::Value out = json::Value::object();
  if (std::holds_alternative<Pending>(value)) {
    out.add("state", "pending");
  } else if (const auto* complete = std::get_if<Complete>(&value)) {
    out.add("state", "complete")
        .add("account", service::identity_json(complete->account))
        .add("deviceId", complete->device_id);
  } else {
    const auto& failed = std::get<Failed>(value);
    out.add("state", "failed").add("code", failed.code).add("message", failed.message);
  }
  return out;
}

void AttemptState::settle(Cell& cell, AttemptState outcome) {
  std::lock_guard lock(cell.mutex);
  if (cell.state.pending()) cell.state = std::move(outcome);
}

json::Value Attempt::to_json() const {
  auto optional = [](const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); };
  json::Value out = json::Value::object();
  out.add("attemptId", attempt_id)
      .add("mode", mode)
      .add("authorizationUrl", optional(authorization_url))
      .add("verificationUri", optional(verification_uri))
      .add("verificationUriComplete", optional(verification_uri_complete))
      .add("userCode", optional(user_code))
      .add("expiresAt", expires_at);
  return out;
}

std::vector<std::string> default_scopes() {
  return {"account:read", "devices:read", "devices:manage", "skills:read", "skills:write", "groups:read"};
}

std::expected<PostReply, SyncError> post_json(const http::ApiClient& api, std::string_view path,
                                              const json::Value& body) {
  HttpRequest request{"POST", std::string(path), {}, json::write_canonical(body), std::nullopt};
  auto sent = api.send(request, std::nullopt);
  zevaved_contracts::wipe(*request.body);
  if (!sent) return std::unexpected(std::move(sent.error()));
  auto value = http::decode_reply(sent->body);
  zevaved_contracts::wipe(sent->body);
  if (!value) return std::unexpected(std::move(value.error()));
  return PostReply{sent->status, std::move(*value), std::move(sent->headers)};
}

std::string expires_at_of(const json::Value& reply) { return text_member(reply, "expiresAt"); }

std::optional<std::uint64_t> retry_after_seconds(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (out > (UINT64_MAX - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

std::expected<Attempt, SyncError> begin_device(const std::shared_ptr<credentials::Coordinator>& coordinator,
                                               std::string_view device_name, const SharedAttempt& attempt) {
  json::Value scopes = json::Value::array();
  for (auto& s : default_scopes()) scopes.push(std::move(s));
  json::Value body = json::Value::object();
  body.add("clientId", credentials::CLIENT_ID).add("deviceName", device_name).add("scopes", std::move(scopes));
  auto reply = post_json(coordinator->api(), "/auth/device-requests", body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status != 201)
    return std::unexpected(SyncError::protocol(fill(DEVICE_REFUSED_TEXT, {service_code(reply->body)})));

  std::string device_code = text_member(reply->body, "deviceCode");
  Attempt out;
  out.mode = "device";
  out.user_code = text_member(reply->body, "userCode");
  out.verification_uri = text_member(reply->body, "verificationUri");
  out.verification_uri_complete = text_member(reply->body, "verificationUriComplete");
  const std::int64_t interval = interval_of(reply->body);
  const bool on_issuer = well_formed_user_code(*out.user_code) &&
                         *out.verification_uri == coordinator->issuer() + "/native/device" &&
                         *out.verification_uri_complete == *out.verification_uri + "?code=" + *out.user_code &&
                         device_code.size() >= kMinDeviceCode;
  if (!on_issuer) {
    zevaved_contracts::wipe(device_code);
    return std::unexpected(SyncError::protocol(std::string(DEVICE_NOT_ON_ISSUER_TEXT)));
  }
  out.expires_at = expires_at_of(reply->body);
  try {
    std::thread(poll_device, coordinator, std::move(device_code), interval, attempt).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(SyncError::unavailable(std::string("sign-in thread: ") + e.what()));
  }
  return out;
}

AttemptState complete_attempt(credentials::Coordinator& coordinator, const json::Value& reply,
                              const std::vector<std::string>& requested) {
  std::string text = json::write(reply);
  auto issued = credentials::Issued::decode(text);
  zevaved_contracts::wipe(text);
  if (!issued) return AttemptState::failed("invalid_response", NOT_VERIFIED_TEXT);
  const std::string device_id = issued->device_id;
  auto identity = coordinator.complete_sign_in(*issued, requested);
  if (!identity) return AttemptState::failed(identity.error().code(), identity.error().text());
  return {AttemptState::Complete{std::move(*identity), device_id}};
}

}  // namespace zevaved_host::auth
