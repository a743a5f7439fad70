// Browser sign-in: a loopback listener receives the authorization code, which
// is exchanged with a PKCE proof.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/auth.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_host/issued.h"

namespace zevaved_host::auth {

namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;

namespace {

constexpr std::string_view kCallbackPrefix = "/oauth/callback?";
constexpr std::size_t kHeadLimit = 8192;
constexpr auto kAcceptPoll = std::chrono::milliseconds(100);
constexpr std::int64_t kBrowserDeadlineSeconds = 600;
constexpr std::int64_t kReadLimitSeconds = 5;
constexpr std::size_t kMinCode = 32, kMaxCode = 2048, kMaxRequestId = 2048;

std::string system_text(int error) { return std::strerror(error); }

bool token_chars(std::string_view text) {
  for (unsigned char c : text)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

std::string base64url(std::string_view bytes) {
  std::string out = zevaved_core::sync::base64::encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  return out;
}

std::expected<std::string, SyncError> random_token() {
  std::string bytes(32, '\0');
  if (::getentropy(bytes.data(), bytes.size()) != 0)
    return std::unexpected(SyncError::unavailable("random source: " + system_text(errno)));
  std::string out = base64url(bytes);
  zevaved_contracts::wipe(bytes);
  return out;
}

// Equal over all bytes, without stopping at the first difference.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

constexpr std::string_view kSuccessPage =
    "<!doctype html><meta charset=utf-8><title>zevaved</title><p>You can close this tab and return to "
    "Zevaved.</p>";
constexpr std::string_view kCancelledPage =
    "<!doctype html><meta charset=utf-8><title>zevaved</title><p>Sign-in was cancelled. You can close this tab.</p>";

// What one callback request asks: a code, a decline, or nothing acceptable.
enum class Verdict { NotFound, BadRequest, Code, Declined };

Verdict judge(std::string_view head, std::string_view state, std::string_view issuer, std::string& code) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto space = line.find(' ');
  if (space == std::string_view::npos || line.substr(0, space) != "GET") return Verdict::NotFound;
  std::string_view target = line.substr(space + 1);
  target = target.substr(0, target.find(' '));
  if (target.size() < kCallbackPrefix.size() || !target.starts_with(kCallbackPrefix)) return Verdict::NotFound;

  std::map<std::string, std::string> query;
  std::string_view rest = target.substr(kCallbackPrefix.size());
  while (true) {
    const auto amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) return Verdict::BadRequest;
    auto key = zevaved_contracts::percent_decode(piece.substr(0, eq), zevaved_contracts::PlusSign::Refused);
    auto value = zevaved_contracts::percent_decode(piece.substr(eq + 1), zevaved_contracts::PlusSign::Refused);
    if (!key || !value || query.contains(*key)) return Verdict::BadRequest;
    query.emplace(std::move(*key), std::move(*value));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  auto given = query.find("state");
  if (given == query.end() || !same_bytes(given->second, state)) return Verdict::BadRequest;
  if (query.size() != 3) return Verdict::BadRequest;
  auto iss = query.find("iss");
  if (iss == query.end() || iss->second != issuer) return Verdict::BadRequest;
  if (auto c = query.find("code"); c != query.end()) {
    if (c->second.size() < kMinCode || c->second.size() > kMaxCode || !token_chars(c->second))
      return Verdict::BadRequest;
    code = c->second;
    return Verdict::Code;
  }
  if (auto e = query.find("error"); e != query.end() && e->second == "access_denied") return Verdict::Declined;
  return Verdict::BadRequest;
}

void finish_browser(std::shared_ptr<LoopbackListener> listener, std::string state, std::string issuer,
                    std::string redirect_uri, std::string verifier, std::vector<std::string> scopes,
                    SharedAttempt attempt, std::shared_ptr<credentials::Coordinator> coordinator) {
  auto served = serve_callback(listener->fd, state, issuer);
  if (!served) {
    zevaved_contracts::wipe(verifier);
    AttemptState::settle(*attempt, std::move(served.error()));
    return;
  }
  std::string code = std::move(*served);
  {
    std::lock_guard lock(attempt->mutex);
    if (attempt->state.pending()) {
      json::Value body = json::Value::object();
      body.add("clientId", credentials::CLIENT_ID)
          .add("redirectUri", redirect_uri)
          .add("code", code)
          .add("codeVerifier", verifier);
      auto reply = post_json(coordinator->api(), "/auth/token", body);
      if (!reply)
        attempt->state = AttemptState::failed("transport_unavailable", fill(TOKEN_NOT_EXCHANGED_TEXT, {reply.error().text()}));
      else if (reply->status == 200)
        attempt->state = complete_attempt(*coordinator, reply->body, scopes);
      else
        attempt->state = AttemptState::failed(credentials::reply_error_code(reply->body).value_or("invalid_response"),
                                              CODE_NOT_ACCEPTED_TEXT);
    }
  }
  zevaved_contracts::wipe(code);
  zevaved_contracts::wipe(verifier);
}

void finish_upgrade(BrowserAuthorization authorization, std::string device_id, SharedAttempt attempt,
                    std::shared_ptr<credentials::Coordinator> coordinator) {
  auto served = serve_callback(authorization.listener->fd, authorization.state, authorization.issuer);
  if (!served) {
    zevaved_contracts::wipe(authorization.verifier);
    AttemptState::settle(*attempt, std::move(served.error()));
    return;
  }
  std::string code = std::move(*served);
  {
    std::lock_guard lock(attempt->mutex);
    if (attempt->state.pending()) {
      auto identity = coordinator->redeem_upgrade(code, authorization.verifier, authorization.redirect_uri);
      if (identity) attempt->state = {AttemptState::Complete{std::move(*identity), device_id}};
      else attempt->state = AttemptState::failed(identity.error().code(), identity.error().text());
    }
  }
  zevaved_contracts::wipe(code);
  zevaved_contracts::wipe(authorization.verifier);
}

}  // namespace

std::string error_code_of(const json::Value& reply) {
  return credentials::reply_error_code(reply).value_or("invalid_response");
}

std::expected<Attempt, SyncError> begin_upgrade(const std::shared_ptr<credentials::Coordinator>& coordinator,
                                                const SharedAttempt& attempt) {
  auto bearer = coordinator->bearer();
  if (!bearer) return std::unexpected(SyncError::sign_in_required());
  auto authorization = open_browser_authorization(coordinator->issuer());
  if (!authorization) return std::unexpected(std::move(authorization.error()));

  json::Value scopes = json::Value::array();
  scopes.push(credentials::PUBLISH_SCOPE);
  json::Value body = json::Value::object();
  body.add("clientId", credentials::CLIENT_ID)
      .add("redirectUri", authorization->redirect_uri)
      .add("state", authorization->state)
      .add("codeChallenge", challenge(authorization->verifier))
      .add("codeChallengeMethod", "S256")
      .add("scopes", std::move(scopes));
  zevaved_core::sync::net::HttpRequest request{"POST", "/auth/upgrade-requests", {}, json::write_canonical(body),
                                               std::nullopt};
  auto reply = coordinator->api().send(request, bearer->value);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status == 401) {
    auto fresh = coordinator->refresh_after_unauthorized(bearer->account);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    reply = coordinator->api().send(request, fresh->value);
    if (!reply) return std::unexpected(std::move(reply.error()));
  }
  auto value = http::decode_reply(reply->body);
  if (!value) return std::unexpected(std::move(value.error()));
  if (reply->status != 201)
    return std::unexpected(SyncError::protocol(fill(PUBLISHING_REFUSED_TEXT, {error_code_of(*value)})));
  const json::Value* url = value->find("authorizationUrl");
  const std::string address = url && url->is_string() ? url->as_string() : std::string();
  // The address goes to the user's browser: it gets the sign-in's check.
  if (!authorization_url_on_issuer(address, coordinator->issuer()))
    return std::unexpected(SyncError::protocol(std::string(URL_NOT_ON_ISSUER_TEXT)));

  Attempt out;
  out.mode = "upgrade";
  out.authorization_url = address;
  out.expires_at = expires_at_of(*value);
  try {
    std::thread(finish_upgrade, std::move(*authorization), bearer->account.deviceID, attempt, coordinator).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(SyncError::unavailable(std::string("sign-in thread: ") + e.what()));
  }
  return out;
}

LoopbackListener::~LoopbackListener() {
  if (fd >= 0) ::close(fd);
}

void write_response(int connection, std::string_view status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) +
                    "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: "
                    "no-referrer\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string challenge(std::string_view verifier) {
  const std::string hex = zevaved_contracts::sha256_hex(verifier);
  std::string digest;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) digest += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return base64url(digest);
}

std::expected<std::string, AttemptState> serve_callback(int listener, std::string_view state,
                                                        std::string_view issuer) {
  const auto deadline = std::chrono::steady_clock::now() + kBrowserDeadlineSeconds * signin_second();
  const int flags = ::fcntl(listener, F_GETFL);
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(AttemptState::failed("local_failure", system_text(errno)));
  while (true) {
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected(AttemptState::failed("expired", SIGN_IN_EXPIRED_TEXT));
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        std::this_thread::sleep_for(kAcceptPoll);
        continue;
      }
      return std::unexpected(AttemptState::failed("local_failure", system_text(errno)));
    }
    const auto limit = std::chrono::duration_cast<std::chrono::microseconds>(kReadLimitSeconds * signin_second());
    timeval timeout{static_cast<time_t>(limit.count() / 1'000'000), static_cast<suseconds_t>(limit.count() % 1'000'000)};
    (void)::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::string head;
    char buffer[1024];
    while (head.size() < kHeadLimit && head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(connection, buffer, std::min(sizeof buffer, kHeadLimit - head.size()), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      head.append(buffer, static_cast<std::size_t>(n));
    }
    std::string code;
    const Verdict verdict = judge(head, state, issuer, code);
    zevaved_contracts::wipe(head);
    switch (verdict) {
      case Verdict::NotFound: write_response(connection, "404 Not Found", ""); break;
      case Verdict::BadRequest: write_response(connection, "400 Bad Request", ""); break;
      case Verdict::Code: write_response(connection, "200 OK", kSuccessPage); break;
      case Verdict::Declined: write_response(connection, "200 OK", kCancelledPage); break;
    }
    ::close(connection);
    if (verdict == Verdict::Code) return code;
    if (verdict == Verdict::Declined) return std::unexpected(AttemptState::failed("access_denied", DECLINED_TEXT));
  }
}

bool authorization_url_on_issuer(std::string_view url, std::string_view issuer) {
  const std::string prefix = std::string(issuer) + "/native/authorize?request=";
  if (!url.starts_with(prefix)) return false;
  const std::string_view rest = url.substr(prefix.size());
  return !rest.empty() && rest.size() <= kMaxRequestId && token_chars(rest);
}

std::expected<BrowserAuthorization, SyncError> open_browser_authorization(const std::string& issuer) {
  auto listener = std::make_shared<LoopbackListener>();
  listener->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (listener->fd < 0 || ::bind(listener->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener->fd, 16) != 0)
    return std::unexpected(SyncError::transport("loopback: " + system_text(errno)));
  socklen_t length = sizeof address;
  if (::getsockname(listener->fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(SyncError::transport(system_text(errno)));
  BrowserAuthorization out;
  out.listener = listener;
  out.redirect_uri = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/oauth/callback";
  auto verifier = random_token();
  if (!verifier) return std::unexpected(std::move(verifier.error()));
  auto state = random_token();
  if (!state) return std::unexpected(std::move(state.error()));
  out.verifier = std::move(*verifier);
  out.state = std::move(*state);
  out.issuer = issuer;
  return out;
}

std::expected<Attempt, SyncError> begin_browser(const std::shared_ptr<credentials::Coordinator>& coordinator,
                                                std::string_view device_name, const SharedAttempt& attempt,
                                                bool publishing) {
  std::vector<std::string> scopes = default_scopes();
  if (publishing) scopes.emplace_back(credentials::PUBLISH_SCOPE);
  auto authorization = open_browser_authorization(coordinator->issuer());
  if (!authorization) return std::unexpected(std::move(authorization.error()));

  json::Value scope_list = json::Value::array();
  for (const auto& s : scopes) scope_list.push(s);
  json::Value body = json::Value::object();
  body.add("clientId", credentials::CLIENT_ID)
      .add("redirectUri", authorization->redirect_uri)
      .add("state", authorization->state)
      .add("codeChallenge", challenge(authorization->verifier))
      .add("codeChallengeMethod", "S256")
      .add("scopes", std::move(scope_list))
      .add("deviceName", device_name);
  auto reply = post_json(coordinator->api(), "/auth/requests", body);
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (reply->status != 201)
    return std::unexpected(SyncError::protocol(
        fill(REQUEST_REFUSED_TEXT, {credentials::reply_error_code(reply->body).value_or("invalid_response")})));
  const json::Value* url = reply->body.find("authorizationUrl");
  const std::string address = url && url->is_string() ? url->as_string() : std::string();
  if (!authorization_url_on_issuer(address, coordinator->issuer()))
    return std::unexpected(SyncError::protocol(std::string(URL_NOT_ON_ISSUER_TEXT)));

  Attempt out;
  out.mode = "browser";
  out.authorization_url = address;
  out.expires_at = expires_at_of(reply->body);
  try {
    std::thread(finish_browser, authorization->listener, authorization->state, authorization->issuer,
                authorization->redirect_uri, authorization->verifier, std::move(scopes), attempt, coordinator)
        .detach();
  } catch (const std::system_error& e) {
    zevaved_contracts::wipe(authorization->verifier);
    return std::unexpected(SyncError::unavailable(std::string("sign-in thread: ") + e.what()));
  }
  zevaved_contracts::wipe(authorization->verifier);
  return out;
}

}  // namespace zevaved_host::auth
