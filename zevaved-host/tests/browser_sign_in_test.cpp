// The loopback callback of the browser sign-in, answered byte for byte, its
// decoding and checks, and whole browser sign-ins against the stand-in with
// the opener program playing the browser.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "test_support.h"
#include "zevaved_contracts/text.h"
#include "zevaved_host/auth.h"

namespace zevaved_host::auth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kIssuer = "https://zevaved.example";

std::string answer(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: "
         "no-referrer\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}
const std::string kNotFound = answer("404 Not Found", "");
const std::string kBadRequest = answer("400 Bad Request", "");
const std::string kSuccess = answer(
    "200 OK",
    "<!doctype html><meta charset=utf-8><title>zevaved</title><p>You can close this tab and return to "
    "Zevaved.</p>");
const std::string kDeclinedPage =
    answer("200 OK",
           "<!doctype html><meta charset=utf-8><title>zevaved</title><p>Sign-in was cancelled. You can close this "
           "tab.</p>");

int port_of(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// Sends the bytes (none: stays silent) and reads the answer to its end.
std::string round_trip(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

class Callback : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    set_env("ZEVAVED_TEST_SIGNIN_SECOND_MS", "20");
    auto opened = open_browser_authorization(std::string(kIssuer));
    ASSERT_TRUE(opened) << opened.error().text();
    authorization = std::move(*opened);
    port = port_of(authorization.listener->fd);
    served = std::async(std::launch::async, [this] {
      return serve_callback(authorization.listener->fd, authorization.state, kIssuer);
    });
  }
  // A request line with {state} and {iss} filled in.
  std::string get(std::string query, std::string method = "GET") {
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{state}", authorization.state},
                               {"{iss}", std::string(kIssuer)}})
      for (auto at = query.find(mark); at != std::string::npos; at = query.find(mark))
        query.replace(at, mark.size(), value);
    return method + " " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }

  BrowserAuthorization authorization;
  int port = 0;
  std::future<std::expected<std::string, AttemptState>> served;
};

TEST_F(Callback, BadRequestsAreAnsweredAndTheServerKeepsWaiting) {
  const std::string code(40, 'c');
  std::string wrong_state = authorization.state;
  wrong_state[10] = wrong_state[10] == 'a' ? 'b' : 'a';
  struct Case {
    std::string name, request, expected;
  };
  const std::vector<Case> cases = {
      {"a POST", get("/oauth/callback?code=" + code + "&iss={iss}&state={state}", "POST"), kNotFound},
      {"the root", get("/"), kNotFound},
      {"no question mark", get("/oauth/callback"), kNotFound},
      {"silence", "", kNotFound},
      {"a fourth parameter", get("/oauth/callback?code=" + code + "&iss={iss}&state={state}&x=1"), kBadRequest},
      {"a repeated parameter", get("/oauth/callback?code=" + code + "&state={state}&state={state}"), kBadRequest},
      {"a plus", get("/oauth/callback?code=" + code + "+&iss={iss}&state={state}"), kBadRequest},
      {"a bad escape", get("/oauth/callback?code=" + code + "%G1&iss={iss}&state={state}"), kBadRequest},
      {"an escape that is not UTF-8", get("/oauth/callback?code=" + code + "%FF&iss={iss}&state={state}"),
       kBadRequest},
      {"another state", get("/oauth/callback?code=" + code + "&iss={iss}&state=" + wrong_state), kBadRequest},
      {"iss with a slash", get("/oauth/callback?code=" + code + "&iss={iss}/&state={state}"), kBadRequest},
      {"a 31-byte code", get("/oauth/callback?code=" + std::string(31, 'c') + "&iss={iss}&state={state}"),
       kBadRequest},
      {"a code with a dot", get("/oauth/callback?code=" + code + ".&iss={iss}&state={state}"), kBadRequest},
      {"another error", get("/oauth/callback?error=server_error&iss={iss}&state={state}"), kBadRequest},
      // Escapes decode to bytes: %41 is the 32nd letter.
      {"valid, in another order", get("/oauth/callback?iss={iss}&code=" + std::string(31, 'A') + "%41&state={state}"),
       kSuccess},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(round_trip(port, c.request), c.expected);
  }
  ASSERT_EQ(served.wait_for(10s), std::future_status::ready);
  auto result = served.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, std::string(32, 'A'));
}

TEST_F(Callback, TheDeclineEndsTheAttempt) {
  EXPECT_EQ(round_trip(port, get("/oauth/callback?error=access_denied&iss={iss}&state={state}")), kDeclinedPage);
  auto result = served.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_json(), AttemptState::failed("access_denied", DECLINED_TEXT).to_json());
}

TEST_F(Callback, NoValidCallbackExpiresTheAttempt) {
  ASSERT_EQ(served.wait_for(30s), std::future_status::ready);
  auto result = served.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_json(), AttemptState::failed("expired", SIGN_IN_EXPIRED_TEXT).to_json());
}

TEST(BrowserPieces, DecodingChallengeAndAddressChecks) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> decoded = {
      {"%2D", "-"}, {"%41", "A"}, {"%c3%A9", "\xc3\xa9"}, {"%FF", std::nullopt}, {"a+b", std::nullopt},
      {"%4", std::nullopt}, {"%", std::nullopt}, {"", ""}, {"plain", "plain"},
  };
  for (const auto& [in, out] : decoded) EXPECT_EQ(zevaved_contracts::percent_decode(in, zevaved_contracts::PlusSign::Refused), out) << in;

  // The example of RFC 7636.
  EXPECT_EQ(challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  const std::string prefix = std::string(kIssuer) + "/native/authorize?request=";
  const std::vector<std::pair<std::string, bool>> urls = {
      {prefix, false},
      {prefix + std::string(2048, 'r'), true},
      {prefix + std::string(2049, 'r'), false},
      {prefix + "ab.cd", false},
      {prefix + "ab%41", false},
      {"https://zevaved.example.evil/native/authorize?request=abc", false},
      {prefix + "rq_Abc-123", true},
  };
  for (const auto& [url, accepted] : urls) EXPECT_EQ(authorization_url_on_issuer(url, kIssuer), accepted) << url;
}

}  // namespace
}  // namespace zevaved_host::auth
