#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "github_fixture.h"

namespace github_client_test {

using namespace std::chrono_literals;
using namespace zevaved_host::github;
using zevaved_host::testing::closed_port;
using zevaved_host::testing::describe;
using zevaved_host::testing::GitHubTest;
using zevaved_testsupport::Fault;
using zevaved_testsupport::HeaderList;
using zevaved_testsupport::Reply;

namespace {

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Reply status(int code, HeaderList headers = {}) { return {code, "application/json", std::move(headers), "{}"}; }

const std::string kRateLimited = "rate_limited: " + std::string(text::RATE_LIMITED);

}  // namespace

TEST_F(GitHubTest, StatusTable) {
  const std::int64_t soon = unix_now() + 100;
  const std::int64_t years = unix_now() + 10LL * 365 * 24 * 3600;
  struct Case {
    std::string what;
    Reply reply;
    std::string expect;  // "ok <bytes>" or "<code>: <message>"
    bool retryable;
    // retryNotBefore: "" none, "+N" N seconds after now, "=N" exactly N.
    std::string retry;
  };
  const std::vector<Case> cases = {
      {"200", status(200), "ok 2", false, ""},
      {"401", status(401), "unauthorized: " + std::string(text::REJECTED_TOKEN), false, ""},
      {"403 limit exhausted with a reset", status(403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(soon)}}),
       kRateLimited, true, "=" + std::to_string(soon)},
      {"403 retry-after beats a remaining limit", status(403, {{"Retry-After", "30"}, {"x-ratelimit-remaining", "12"}}),
       kRateLimited, true, "+30"},
      {"403 without rate headers", status(403, {{"x-ratelimit-remaining", "12"}}),
       "forbidden: " + std::string(text::FORBIDDEN), false, ""},
      {"404", status(404), "not_found: " + std::string(text::NOT_FOUND), false, ""},
      {"429 bare", status(429), kRateLimited, true, "+60"},
      {"429 reset 0", status(429, {{"x-ratelimit-reset", "0"}}), kRateLimited, true, "+60"},
      {"429 retry-after +5", status(429, {{"retry-after", "+5"}}), kRateLimited, true, "+5"},
      {"429 retry-after as a date falls back to the reset",
       status(429, {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"x-ratelimit-reset", std::to_string(soon)}}),
       kRateLimited, true, "=" + std::to_string(soon)},
      {"429 lone sign", status(429, {{"retry-after", "-"}}), kRateLimited, true, "+60"},
      {"reset years ahead is clamped to the rate window",
       status(403, {{"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset", std::to_string(years)}}), kRateLimited, true,
       "+3600"},
      {"largest retry-after is clamped", status(429, {{"retry-after", "4294967295"}}), kRateLimited, true, "+3600"},
      {"302 is refused, never followed",
       status(302, {{"Location", github->api_origin() + "/elsewhere"}}),
       "unavailable: GitHub request failed (HTTP 302); redirects are refused to protect credentials", true, ""},
      {"204", {204, "", {}, ""}, "unavailable: GitHub request failed (HTTP 204); redirects are refused to protect credentials",
       true, ""},
      {"502", status(502), "unavailable: GitHub request failed (HTTP 502); redirects are refused to protect credentials",
       true, ""},
      {"body of exactly 20,000,000 bytes", {200, "text/plain", {}, std::string(20'000'000, 'x')}, "ok 20000000", false, ""},
      {"body one byte over", {200, "text/plain", {}, std::string(20'000'001, 'x')},
       "invalid_input: GitHub response exceeds the 20 MB limit.", false, ""},
  };
  const auto gh = client();
  for (const auto& c : cases) {
    github->add_fault("/probe", 1, Fault::answer(c.reply));
    const std::int64_t before = unix_now();
    auto r = fetch_file(gh, gh.api_origin() + "/probe", std::nullopt, true);
    const std::int64_t after = unix_now();
    EXPECT_EQ(r ? "ok " + std::to_string(r->size()) : describe(r.error()), c.expect) << c.what;
    if (r) continue;
    EXPECT_EQ(r.error().retryable, c.retryable) << c.what;
    EXPECT_EQ(r.error().source, "host");
    const auto* at = r.error().data ? r.error().data->find("retryNotBefore") : nullptr;
    ASSERT_EQ(at != nullptr, !c.retry.empty()) << c.what;
    if (!at) continue;
    ASSERT_EQ(r.error().data->as_object().size(), 1u);
    ASSERT_TRUE(at->is_number() && at->as_number().kind != zevaved_contracts::json::Number::Kind::Real) << c.what;
    const std::int64_t value = *at->as_number().as_i64();
    const std::int64_t n = std::stoll(c.retry.substr(1));
    if (c.retry.starts_with('=')) {
      EXPECT_EQ(value, n) << c.what;
    } else {
      EXPECT_GE(value, before + n) << c.what;
      EXPECT_LE(value, after + n) << c.what;
    }
  }
  for (const auto& logged : github->api_requests()) EXPECT_NE(logged.path, "/elsewhere");
}

TEST_F(GitHubTest, RetryTimeRules) {
  auto with = [](HeaderList headers) {
    zevaved_host::github::HttpResponse response;
    for (auto& [name, value] : headers) response.headers[name] = value;
    return retry_time(response, 1000);
  };
  EXPECT_EQ(with({}), 1060);
  EXPECT_EQ(with({{"retry-after", "30"}}), 1030);
  EXPECT_EQ(with({{"retry-after", "4294967296"}, {"x-ratelimit-reset", "1500"}}), 1500);
  EXPECT_EQ(with({{"x-ratelimit-reset", "+1200"}}), 1200);
  EXPECT_EQ(with({{"x-ratelimit-reset", "-5"}}), 1060);
  EXPECT_EQ(with({{"x-ratelimit-reset", "5"}}), 5);
  EXPECT_EQ(with({{"x-ratelimit-reset", "99999999999"}}), 4600);
  EXPECT_EQ(with({{"x-ratelimit-reset", "99999999999999999999"}}), 1060);
  EXPECT_EQ(with({{"retry-after", " 7 "}}), 1007);
  zevaved_host::github::HttpResponse far;
  far.headers["retry-after"] = "10";
  EXPECT_EQ(retry_time(far, std::numeric_limits<std::int64_t>::max() - 3), std::numeric_limits<std::int64_t>::max());
}

TEST_F(GitHubTest, HeadersUserAgentAndTokenOnlyWhenGiven) {
  github->add_token("tok-1", "octo");
  // A dead proxy in every proxy variable changes nothing: no proxy is used.
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
    set_env(name, dead);
  set_env("no_proxy", std::nullopt);
  set_env("NO_PROXY", std::nullopt);
  const auto gh = client();
  auto login = gh.login("tok-1");
  ASSERT_TRUE(login) << describe(login.error());
  EXPECT_EQ(*login, "octo");
  github->add_fault("/raw", 1, Fault::answer(status(200)));
  ASSERT_TRUE(fetch_file(gh, gh.api_origin() + "/raw", std::nullopt, true));

  const auto log = github->api_requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(log[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(log[0].header("User-Agent"), "zevaved/0.1.1");
  EXPECT_EQ(log[1].header("Authorization"), std::nullopt);
  EXPECT_EQ(log[1].header("Accept"), "application/vnd.github.raw+json");
  EXPECT_EQ(log[1].header("User-Agent"), "zevaved/0.1.1");
}

TEST_F(GitHubTest, LoginAnswers) {
  const auto gh = client();
  EXPECT_EQ(describe(gh.login("unknown").error()), "unauthorized: " + std::string(text::REJECTED_TOKEN));
  github->add_fault("/user", 1, Fault::answer({200, "application/json", {}, R"({"login":7})"}));
  EXPECT_EQ(describe(gh.login("t").error()), "protocol_violation: GitHub returned no account");
  github->add_fault("/user", 1, Fault::answer({200, "text/html", {}, "<html>"}));
  EXPECT_EQ(describe(gh.login("t").error()), "protocol_violation: GitHub returned an unreadable response");
  github->add_fault("/user", 1, Fault::answer({200, "application/json", {}, "[1,2]"}));
  EXPECT_EQ(describe(gh.login("t").error()), "protocol_violation: GitHub returned no account");
}

TEST_F(GitHubTest, RequestThatCannotBeBuiltNamesNoHeaderValue) {
  const auto gh = client();
  for (std::string token : {std::string("secret\r\nX-Evil: 1"), std::string("secret\x01"), std::string("s\xc3\xa9")}) {
    auto r = gh.login(token);
    ASSERT_FALSE(r);
    EXPECT_EQ(describe(r.error()), "internal: the GitHub request could not be built");
    EXPECT_FALSE(r.error().retryable);
    EXPECT_EQ(zevaved_contracts::json::write(r.error().to_json()).find("secret"), std::string::npos);
  }
  EXPECT_TRUE(github->api_requests().empty());
}

TEST_F(GitHubTest, TransportFailures) {
  // Plain http only ever goes to a loopback origin.
  const auto gh = client();
  auto other = fetch_file(gh, "http://127.0.0.2:" + std::to_string(closed_port()) + "/x", std::nullopt, false);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "transport_unavailable");
  EXPECT_TRUE(other.error().message.starts_with("GitHub could not be reached: ")) << other.error().message;
  EXPECT_TRUE(other.error().retryable);

  auto refused = fetch_file(gh, "http://127.0.0.1:" + std::to_string(closed_port()) + "/x", std::nullopt, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(describe(refused.error()), "transport_unavailable: GitHub could not be reached: connection failed (ConnectionRefused)");

  // A stalled GitHub meets the shortened time-out.
  set_env("ZEVAVED_TEST_GITHUB_TIMEOUT_MS", "400");
  github->add_fault("/user", 1, Fault::delay_by(5s));
  const auto started = std::chrono::steady_clock::now();
  auto stalled = client().login("t");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(describe(stalled.error()), "transport_unavailable: GitHub could not be reached: timed out (PerCall)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
}

TEST_F(GitHubTest, OriginsFromTheEnvironmentOnlyWhenAllowedAndLoopback) {
  const std::string api = github->api_origin();
  EXPECT_EQ(client().api_origin(), api);
  EXPECT_EQ(client().raw_origin(), github->raw_origin());

  set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", std::nullopt);
  EXPECT_EQ(client().api_origin(), ZEVAVED_GITHUB_API_ORIGIN);
  set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "yes");
  EXPECT_EQ(client().api_origin(), ZEVAVED_GITHUB_API_ORIGIN);

  set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
  for (std::string refused : {"http://example.com", "https://example.com", "http://127.0.0.1.example.com:80",
                              "http://127.0.0.1:8080/path"}) {
    set_env("ZEVAVED_GITHUB_API_URL", refused);
    EXPECT_EQ(client().api_origin(), ZEVAVED_GITHUB_API_ORIGIN) << refused;
  }

  EXPECT_FALSE(GitHub::with_origins("http://example.com", "https://raw.example"));
  auto https = GitHub::with_origins("https://api.example/", "https://raw.example");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->api_origin(), "https://api.example");
}

}  // namespace github_client_test
