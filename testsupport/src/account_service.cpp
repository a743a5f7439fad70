#include "account_service.h"

#include <algorithm>
#include <ctime>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/base64.h"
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

// The PKCE S256 challenge of a verifier.
std::string s256(std::string_view verifier) {
  const std::string hex = zevaved_contracts::sha256_hex(verifier);
  std::string digest;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  std::string out = zevaved_core::sync::base64::encode(digest);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

}  // namespace

Reply AccountService::unauthorized() { return error(401, "unauthorized", "the access token is not valid"); }

bool AccountService::authorized(const LoggedRequest& request) const {
  std::lock_guard lock(mutex_);
  return live_device(request).has_value();
}

std::optional<std::pair<std::string, std::string>> AccountService::identity(const LoggedRequest& request) const {
  std::lock_guard lock(mutex_);
  auto device = live_device(request);
  if (!device) return std::nullopt;
  return std::pair{sessions_.at(*device).account_id, *device};
}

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
  return start_session(std::move(scopes), std::move(account_id));
}

CloudStandIn::Minted AccountService::start_session(std::vector<std::string> scopes, std::string account_id) {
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

bool AccountService::decide_device(const std::string& user_code, CloudStandIn::DeviceDecision decision,
                                   std::string account_id) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(user_code);
  if (it == devices_.end()) return false;
  it->second.decision = decision;
  it->second.account_id = std::move(account_id);
  return true;
}

void AccountService::set_browser_decision(CloudStandIn::BrowserDecision decision, std::string account_id) {
  std::lock_guard lock(mutex_);
  browser_decision_ = decision;
  browser_account_ = std::move(account_id);
}

std::string AccountService::origin() const { return audience_.substr(0, audience_.size() - kBase.size()); }

Reply AccountService::open_browser_request(const LoggedRequest& request) {
  auto body = json::parse(request.body);
  const json::Value* scopes = body && body->is_object() ? body->find("scopes") : nullptr;
  BrowserRequest opened;
  opened.redirect_uri = text_member(request.body, "redirectUri").value_or("");
  opened.state = text_member(request.body, "state").value_or("");
  opened.challenge = text_member(request.body, "codeChallenge").value_or("");
  if (!text_member(request.body, "clientId") || opened.redirect_uri.empty() || opened.state.empty() ||
      opened.challenge.empty() || text_member(request.body, "codeChallengeMethod") != "S256" || !scopes ||
      !scopes->is_array())
    return error(400, "invalid_request", "malformed body");
  for (const auto& s : scopes->as_array())
    if (s.is_string()) opened.scopes.push_back(s.as_string());
  const std::string id = token("rq_");
  browser_requests_.emplace(id, std::move(opened));
  json::Value reply = json::Value::object();
  reply.add("authorizationUrl", origin() + "/native/authorize?request=" + id)
      .add("expiresAt", timestamp(std::time(nullptr) + 600));
  return {201, kJson, {}, json::write(reply)};
}

Reply AccountService::open_upgrade_request(const LoggedRequest& request) {
  auto device = live_device(request);
  if (!device) return unauthorized();
  auto reply = open_browser_request(request);
  if (reply.status == 201) {
    auto value = json::parse(reply.body);
    const std::string url = value->find("authorizationUrl")->as_string();
    browser_requests_[url.substr(url.find("request=") + 8)].upgrade = true;
  }
  return reply;
}

Reply AccountService::authorize_page(const LoggedRequest& request) {
  std::lock_guard lock(mutex_);
  constexpr std::string_view key = "request=";
  auto it = request.query.starts_with(key) ? browser_requests_.find(request.query.substr(key.size()))
                                           : browser_requests_.end();
  if (it == browser_requests_.end()) return {404, "text/plain", {}, "no such request"};
  std::string location = it->second.redirect_uri + "?";
  if (browser_decision_ == CloudStandIn::BrowserDecision::Deny) {
    location += "error=access_denied";
  } else {
    const std::string code = token("ac_");
    codes_[code] = it->first;
    location += "code=" + code;
  }
  location += "&iss=" + origin() + "&state=" + it->second.state;
  return {302, "text/plain", {{"Location", location}}, "redirecting"};
}

Reply AccountService::exchange_code(const LoggedRequest& request) {
  auto code = text_member(request.body, "code");
  auto verifier = text_member(request.body, "codeVerifier");
  auto redirect = text_member(request.body, "redirectUri");
  if (!code || !verifier || !redirect || !text_member(request.body, "clientId"))
    return error(400, "invalid_request", "malformed body");
  auto it = codes_.find(*code);
  if (it == codes_.end()) return error(400, "invalid_grant", "the authorization code is not valid");
  const BrowserRequest opened = browser_requests_.at(it->second);
  codes_.erase(it);
  if (opened.upgrade || *redirect != opened.redirect_uri || s256(*verifier) != opened.challenge)
    return error(400, "invalid_grant", "the code verifier does not match");
  return {200, kJson, {}, start_session(opened.scopes, browser_account_).reply};
}

Reply AccountService::open_device_request(const LoggedRequest& request) {
  auto body = json::parse(request.body);
  const json::Value* scopes = body && body->is_object() ? body->find("scopes") : nullptr;
  if (!text_member(request.body, "clientId") || !text_member(request.body, "deviceName") || !scopes ||
      !scopes->is_array())
    return error(400, "invalid_request", "malformed body");
  DeviceRequest opened;
  for (const auto& s : scopes->as_array())
    if (s.is_string()) opened.scopes.push_back(s.as_string());
  opened.device_code = token("dc_").substr(0, 40);
  constexpr std::string_view letters = "BCDFGHJKLMNPQRSTVWXZ";
  std::string user_code;
  do {
    const std::string random = uuid();
    user_code.clear();
    for (std::size_t i = 0; user_code.size() < 9; ++i) {
      if (user_code.size() == 4) user_code += '-';
      else user_code += letters[static_cast<unsigned char>(random[i]) % letters.size()];
    }
  } while (devices_.contains(user_code));
  json::Value reply = json::Value::object();
  reply.add("deviceCode", opened.device_code)
      .add("userCode", user_code)
      .add("verificationUri", origin() + "/native/device")
      .add("verificationUriComplete", origin() + "/native/device?code=" + user_code)
      .add("interval", 5)
      .add("expiresAt", timestamp(std::time(nullptr) + 600));
  devices_.emplace(user_code, std::move(opened));
  return {201, kJson, {}, json::write(reply)};
}

Reply AccountService::device_token(const LoggedRequest& request) {
  auto presented = text_member(request.body, "deviceCode");
  if (!presented || !text_member(request.body, "clientId")) return error(400, "invalid_request", "malformed body");
  auto it = std::find_if(devices_.begin(), devices_.end(),
                         [&](const auto& entry) { return entry.second.device_code == *presented; });
  if (it == devices_.end()) return error(400, "invalid_grant", "unknown device code");
  DeviceRequest& opened = it->second;
  if (!opened.decision) return error(400, "authorization_pending", "waiting for the user");
  switch (*opened.decision) {
    case CloudStandIn::DeviceDecision::Deny: return error(400, "access_denied", "the user declined");
    case CloudStandIn::DeviceDecision::Expire: return error(400, "expired_token", "the code expired");
    case CloudStandIn::DeviceDecision::Approve: break;
  }
  if (opened.redeemed) return error(400, "invalid_grant", "the code was already used");
  opened.redeemed = true;
  return {200, kJson, {}, start_session(opened.scopes, opened.account_id).reply};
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
  // A code from an upgrade approval is used once, with its verifier.
  if (auto code = codes_.find(text_member(request.body, "code").value_or("")); widen && code != codes_.end()) {
    const BrowserRequest opened = browser_requests_.at(code->second);
    codes_.erase(code);
    if (!opened.upgrade || text_member(request.body, "redirectUri") != opened.redirect_uri ||
        s256(text_member(request.body, "codeVerifier").value_or("")) != opened.challenge)
      return error(400, "invalid_grant", "the code verifier does not match");
  }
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
  if (request.method == "POST" && path == "/auth/requests") return open_browser_request(request);
  if (request.method == "POST" && path == "/auth/upgrade-requests") return open_upgrade_request(request);
  if (request.method == "POST" && path == "/auth/token") return exchange_code(request);
  if (request.method == "POST" && path == "/auth/device-requests") return open_device_request(request);
  if (request.method == "POST" && path == "/auth/device-token") return device_token(request);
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
