#include "account_service.h"

#include <algorithm>
#include <ctime>

#include "zevaved_contracts/json.h"
#include "zevaved_core/uuid.h"

namespace zevaved_testsupport::detail {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kBase = "/api/native/v1";
constexpr const char* kJson = "application/json";
constexpr std::time_t kRefreshLifetime = 30 * 86'400;
constexpr std::time_t kFamilyLifetime = 90 * 86'400;

std::string uuid() {
  auto id = zevaved_core::random_uuid();
  return id ? *id : std::string();
}

// 64 random hexadecimal digits behind a prefix: the token alphabet allows it.
std::string token(std::string_view prefix) {
  std::string out(prefix);
  for (int i = 0; i < 2; ++i)
    for (char c : uuid())
      if (c != '-') out += c;
  return out;
}

std::string timestamp(std::time_t at) {
  std::tm tm{};
  ::gmtime_r(&at, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

Reply error(int status, std::string_view code, std::string_view message) {
  return {status, kJson, {}, CloudStandIn::error_envelope(code, message)};
}

Reply unauthorized() { return error(401, "unauthorized", "the access token is not valid"); }

std::optional<std::string> bearer_of(const LoggedRequest& request) {
  auto header = request.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  if (!header || !header->starts_with(prefix)) return std::nullopt;
  return header->substr(prefix.size());
}

std::optional<std::string> text_member(const std::string& body, std::string_view key) {
  auto value = json::parse(body);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* member = value->find(key);
  if (!member || !member->is_string()) return std::nullopt;
  return member->as_string();
}

}  // namespace

void AccountService::set_audience(std::string audience) {
  std::lock_guard lock(mutex_);
  audience_ = std::move(audience);
}

CloudStandIn::Minted AccountService::issue(const std::string& device_id, bool rotation) {
  Session& session = sessions_[device_id];
  CloudStandIn::Minted out;
  out.account_id = session.account_id;
  out.device_id = device_id;
  out.access_token = token("at_");
  out.refresh_token = token("rt_");
  access_[out.access_token] = device_id;
  refresh_[out.refresh_token] = device_id;

  std::vector<std::string> scopes = session.scopes;
  std::string family = session.family_expires_at;
  std::string reply_device = device_id;
  if (rotation && wrong_) {
    switch (*wrong_) {
      case CloudStandIn::WrongRotation::SameRefreshToken: break;  // the caller puts the spent token back
      case CloudStandIn::WrongRotation::OtherFamily: family = timestamp(std::time(nullptr) + kFamilyLifetime - 7); break;
      case CloudStandIn::WrongRotation::OtherDevice: reply_device = uuid(); break;
      case CloudStandIn::WrongRotation::OtherScopes: scopes.push_back("extra:scope"); break;
    }
  }
  json::Value scope_list = json::Value::array();
  for (const auto& s : scopes) scope_list.push(s);
  json::Value reply = json::Value::object();
  reply.add("accountId", out.account_id)
      .add("deviceId", reply_device)
      .add("accessToken", out.access_token)
      .add("refreshToken", out.refresh_token)
      .add("tokenType", "Bearer")
      .add("expiresIn", 600)
      .add("refreshExpiresAt", timestamp(std::time(nullptr) + kRefreshLifetime))
      .add("familyExpiresAt", family)
      .add("scopes", std::move(scope_list))
      .add("audience", audience_);
  out.reply = json::write(reply);
  return out;
}

CloudStandIn::Minted AccountService::mint(std::vector<std::string> scopes, std::string account_id) {
  std::lock_guard lock(mutex_);
  if (account_id.empty()) account_id = uuid();
  accounts_.try_emplace(account_id, Account{"Stand-in User", "active"});
  const std::string device_id = uuid();
  sessions_[device_id] = Session{account_id, std::move(scopes), timestamp(std::time(nullptr) + kFamilyLifetime), false};
  return issue(device_id, false);
}

void AccountService::set_account_status(const std::string& account_id, std::string status) {
  std::lock_guard lock(mutex_);
  accounts_[account_id].status = std::move(status);
}

void AccountService::expire(const std::string& access_token) {
  std::lock_guard lock(mutex_);
  expired_.insert(access_token);
}

void AccountService::rotate_wrongly(CloudStandIn::WrongRotation how) {
  std::lock_guard lock(mutex_);
  wrong_ = how;
}

bool AccountService::ended(const std::string& device_id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(device_id);
  return it != sessions_.end() && it->second.ended;
}

std::optional<std::string> AccountService::live_device(const LoggedRequest& request) const {
  auto bearer = bearer_of(request);
  if (!bearer || expired_.contains(*bearer)) return std::nullopt;
  auto it = access_.find(*bearer);
  if (it == access_.end()) return std::nullopt;
  auto session = sessions_.find(it->second);
  if (session == sessions_.end() || session->second.ended) return std::nullopt;
  return it->second;
}

Reply AccountService::rotate(const LoggedRequest& request, bool widen) {
  auto presented = text_member(request.body, "refreshToken");
  if (!presented || !text_member(request.body, "clientId")) return error(400, "invalid_request", "malformed body");
  if (widen && text_member(request.body, "code").value_or("").empty())
    return error(400, "invalid_grant", "the authorization code is not valid");
  auto it = refresh_.find(*presented);
  if (it == refresh_.end()) return error(400, "invalid_grant", "unknown refresh token");
  Session& session = sessions_[it->second];
  if (spent_.contains(*presented)) {
    session.ended = true;
    return error(400, "refresh_reused", "the refresh token was already used; the session has ended");
  }
  if (session.ended) return error(400, "invalid_grant", "the session has ended");
  spent_.insert(*presented);
  if (widen && std::find(session.scopes.begin(), session.scopes.end(), "skills:publish") == session.scopes.end())
    session.scopes.push_back("skills:publish");
  auto minted = issue(it->second, true);
  if (wrong_ == CloudStandIn::WrongRotation::SameRefreshToken) {
    const std::string fresh = minted.refresh_token;
    minted.reply.replace(minted.reply.find(fresh), fresh.size(), *presented);
  }
  wrong_.reset();
  return {200, kJson, {}, std::move(minted.reply)};
}

std::optional<Reply> AccountService::answer(const LoggedRequest& request) {
  if (!request.path.starts_with(kBase)) return std::nullopt;
  const std::string path = request.path.substr(kBase.size());
  std::lock_guard lock(mutex_);
  if (request.method == "GET" && path == "/account") {
    auto device = live_device(request);
    if (!device) return unauthorized();
    const std::string& account_id = sessions_.at(*device).account_id;
    const Account& account = accounts_[account_id];
    json::Value identity = json::Value::object();
    identity.add("accountId", account_id).add("displayName", account.display_name).add("status", account.status);
    json::Value reply = json::Value::object();
    reply.add("account", std::move(identity));
    return Reply{200, kJson, {}, json::write(reply)};
  }
  if (request.method == "POST" && path == "/auth/refresh") return rotate(request, false);
  if (request.method == "POST" && path == "/auth/upgrade") return rotate(request, true);
  constexpr std::string_view devices = "/devices/", revoke = "/revoke";
  if (request.method == "POST" && path.starts_with(devices) && path.ends_with(revoke)) {
    const std::string target = path.substr(devices.size(), path.size() - devices.size() - revoke.size());
    auto device = live_device(request);
    if (!device || *device != target) return unauthorized();
    sessions_[target].ended = true;
    json::Value reply = json::Value::object();
    reply.add("deviceId", target).add("status", "revoked");
    return Reply{200, kJson, {}, json::write(reply)};
  }
  return std::nullopt;
}

}  // namespace zevaved_testsupport::detail
