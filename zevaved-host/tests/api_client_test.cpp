#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "zevaved_host/api_client.h"
#include "zevaved_host/http_agent.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace api_client_test {

using namespace std::chrono_literals;
using zevaved_host::http::ApiClient;
using zevaved_host::http::HttpRequest;
using zevaved_host::http::HttpResponse;
using zevaved_host::http::percent_encode;
using zevaved_host::http::TimeLimits;
using zevaved_host::testing::closed_port;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::HeaderList;
using zevaved_testsupport::Reply;

namespace {

constexpr const char* kKey = "0f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6";
constexpr const char* kConfigurationPath = "/api/native/v1/configuration";
constexpr const char* kDocument = R"({"apiVersion":1,"minimumClientProtocol":1,"features":["groups"]})";

HttpRequest get(std::string path) { return HttpRequest{"GET", std::move(path), {}, std::nullopt, std::nullopt}; }

std::unique_ptr<CloudStandIn> start_standin(bool tls = false) {
  auto standin = CloudStandIn::start({.tls = tls, .port = 0, .configuration = kDocument});
  EXPECT_TRUE(standin) << (standin ? "" : standin.error());
  return standin ? std::move(*standin) : nullptr;
}

ApiClient client_for(std::string_view origin, TimeLimits limits = {}, std::string trust = {}) {
  auto client = ApiClient::create(origin, true, limits, std::move(trust));
  EXPECT_TRUE(client) << (client ? "" : client.error());
  return std::move(*client);
}

// "ok <status>" or "<code>: <message>".
std::string outcome(const std::expected<HttpResponse, zevaved_host::http::SyncError>& r) {
  if (r) return "ok " + std::to_string(r->status);
  return r.error().code() + ": " + r.error().message();
}

// The logged headers without the ones the library always adds.
HeaderList sent_headers(const zevaved_testsupport::LoggedRequest& r) {
  HeaderList out;
  for (const auto& h : r.headers)
    if (h.first != "Host") out.push_back(h);
  return out;
}

}  // namespace

TEST(PercentEncode, KeepsUnreservedBytesAndEscapesEveryOther) {
  struct Case { std::string in; std::string out; };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"x y", "x%20y"},
      {"1/2", "1%2F2"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"a+b=c&d?#%", "a%2Bb%3Dc%26d%3F%23%25"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

TEST(ApiClientRequest, UrlJoinsBasePathAndSortedEncodedQuery) {
  HttpRequest r = get("/skills");
  EXPECT_EQ(zevaved_host::http::detail::request_url("https://i", r), "https://i/api/native/v1/skills");
  r.query = {{"b", "x y"}, {"a", "1/2"}};
  EXPECT_EQ(zevaved_host::http::detail::request_url("https://i", r), "https://i/api/native/v1/skills?a=1%2F2&b=x%20y");
}

TEST(ApiClientRequest, HeadersInTheirOrder) {
  using zevaved_host::http::detail::header_lines;
  using Lines = std::vector<std::string>;
  EXPECT_EQ(header_lines(get("/x"), std::nullopt),
            (Lines{"X-Zevaved-Protocol: 1", "Accept: application/json", "Content-Type:", "Expect:"}));
  HttpRequest post{"POST", "/x", {}, std::string(), std::string(kKey)};
  EXPECT_EQ(header_lines(post, "tok"),
            (Lines{"X-Zevaved-Protocol: 1", "Accept: application/json", "Authorization: Bearer tok",
                   "Idempotency-Key: " + std::string(kKey), "Content-Type: application/json; charset=utf-8",
                   "Expect:"}));
}

TEST(ApiClientCreate, ChecksTheIssuer) {
  auto ok = ApiClient::create("https://zevaved.example///", false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->issuer(), "https://zevaved.example");
  auto refused = ApiClient::create("http://127.0.0.1:8080/", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "http://127.0.0.1:8080 is not an https origin");
  auto loopback = ApiClient::create("http://127.0.0.1:8080/", true);
  ASSERT_TRUE(loopback);
  EXPECT_EQ(loopback->issuer(), "http://127.0.0.1:8080");
  EXPECT_FALSE(ApiClient::create("http://example.com", true));
}

TEST(ApiClientExchange, AnswersAndFailuresAgainstTheStandIn) {
  auto standin = start_standin();
  ASSERT_TRUE(standin);
  const std::string redirect_target = "/api/native/v1/elsewhere";
  struct Case {
    std::string what;
    std::optional<Fault> fault;
    std::string expect;
  };
  const std::vector<Case> cases = {
      {"200 JSON", std::nullopt, "ok 200"},
      {"JSON type in other case with charset", Fault::answer({200, "Application/JSON; charset=utf-8", {}, "{}"}),
       "ok 200"},
      {"200 HTML", Fault::answer({200, "text/html", {}, "<p>"}), "protocol_violation: non-JSON response (HTTP 200)"},
      {"503 HTML passes", Fault::answer({503, "text/html", {}, "<p>"}), "ok 503"},
      {"429 text passes", Fault::answer({429, "text/plain", {}, "slow"}), "ok 429"},
      {"204 refused", Fault::answer({204, "", {}, ""}), "protocol_violation: non-JSON response (HTTP 204)"},
      {"302 with JSON refused", Fault::redirect(standin->origin() + redirect_target),
       "protocol_violation: the service redirected; redirects are refused"},
      {"body of exactly 6 MiB", Fault::body_of_size(6'291'456), "ok 200"},
      {"body one byte over", Fault::body_of_size(6'291'457), "protocol_violation: response exceeds 6 MiB"},
      {"dropped reply", Fault::drop(), "transport_unavailable: connection failed (UnexpectedEof)"},
      {"delay past the call limit", Fault::delay_by(3s), "transport_unavailable: timed out (PerCall)"},
  };
  const auto client = client_for(standin->origin());
  // Only the delayed exchange meets the shortened limit; large bodies take
  // their time under the sanitizers.
  const auto hasty = client_for(standin->origin(), {.connect = 2s, .per_call = 300ms, .overall = 5s});
  for (const auto& c : cases) {
    if (c.fault) standin->add_fault("GET", kConfigurationPath, 1, *c.fault);
    const bool delayed = c.fault && c.fault->kind == Fault::Kind::Delay;
    const auto r = (delayed ? hasty : client).send(get("/configuration"), std::nullopt);
    EXPECT_EQ(outcome(r), c.expect) << c.what;
    if (c.what == "200 JSON" && r) {
      EXPECT_EQ(r->body, kDocument);
    }
    if (c.what == "body of exactly 6 MiB" && r) {
      EXPECT_EQ(r->body.size(), 6'291'456u);
    }
  }
  for (const auto& logged : standin->requests()) EXPECT_NE(logged.path, redirect_target);

  const auto closed = client_for("http://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(outcome(closed.send(get("/configuration"), std::nullopt)),
            "transport_unavailable: connection failed (ConnectionRefused)");
  const auto invalid = client_for("https://zevaved.invalid");
  EXPECT_EQ(outcome(invalid.send(get("/configuration"), std::nullopt)), "transport_unavailable: host not found");
}

TEST(ApiClientExchange, DeliveryTellsARequestThatNeverLeftFromOneThatMayHave) {
  auto standin = start_standin();
  ASSERT_TRUE(standin);
  const HttpRequest refresh{"POST", "/auth/refresh", {}, std::string(R"({"x":1})"), std::nullopt};
  const std::string path = "/api/native/v1/auth/refresh";
  struct Case {
    std::string what;
    std::string origin;
    std::optional<Fault> fault;
    HttpRequest request;
    bool never_sent;
  };
  const Case cases[] = {
      {"connection refused", "http://127.0.0.1:" + std::to_string(closed_port()), std::nullopt, refresh, true},
      {"name not resolved", "https://zevaved.invalid", std::nullopt, refresh, true},
      {"refused by the request rules", standin->origin(), std::nullopt, get("/SKILL.md"), true},
      {"closed before handling", standin->origin(), Fault::drop(false), refresh, false},
      {"closed after handling", standin->origin(), Fault::drop(true), refresh, false},
  };
  for (const auto& c : cases) {
    if (c.fault) standin->add_fault("POST", path, 1, *c.fault);
    auto delivered = client_for(c.origin).deliver(c.request, std::nullopt);
    ASSERT_FALSE(delivered) << c.what;
    EXPECT_EQ(delivered.error().never_sent, c.never_sent) << c.what << ": " << delivered.error().error.text();
  }
}

TEST(ApiClientExchange, RefusedRequestsSendNothing) {
  auto standin = start_standin();
  ASSERT_TRUE(standin);
  const auto client = client_for(standin->origin());
  struct Case { std::string what; HttpRequest request; std::optional<std::string> bearer; std::string expect; };
  const Case cases[] = {
      {"request rules", get("/SKILL.md"), std::nullopt, "protocol_violation: refusing to send GET /SKILL.md"},
      {"bearer with line feed", get("/configuration"), "abc\ndef", "protocol_violation: invalid bearer"},
      {"bearer with carriage return", get("/configuration"), "abc\r", "protocol_violation: invalid bearer"},
      {"bearer with NUL", get("/configuration"), std::string("ab\0c", 4),
       "protocol_violation: invalid Authorization header value"},
      {"bearer with DEL", get("/configuration"), "ab\x7f", "protocol_violation: invalid Authorization header value"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(client.send(c.request, c.bearer)), c.expect) << c.what;
  EXPECT_TRUE(standin->requests().empty());
  // A tab is a legal header byte.
  EXPECT_EQ(outcome(client.send(get("/configuration"), "ab\tc")), "ok 200");
}

TEST(ApiClientExchange, SendsExactlyTheRequestHeadersQueryAndBody) {
  auto standin = start_standin();
  ASSERT_TRUE(standin);
  const auto client = client_for(standin->origin());
  HttpRequest query = get("/configuration");
  query.query = {{"b", "x y"}, {"a", "1/2"}};
  ASSERT_EQ(outcome(client.send(query, std::nullopt)), "ok 200");
  // The stand-in refuses an empty refresh body.
  ASSERT_EQ(outcome(client.send({"POST", "/auth/refresh", {}, std::string(), std::nullopt}, std::nullopt)), "ok 400");
  const std::string big(1'100'000, 'x');
  ASSERT_EQ(outcome(client.send({"PUT", "/uploads/u", {}, big, std::string(kKey)}, "tok")), "ok 404");

  const auto log = standin->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].path, kConfigurationPath);
  EXPECT_EQ(log[0].query, "a=1%2F2&b=x%20y");
  EXPECT_EQ(sent_headers(log[0]),
            (HeaderList{{"Accept", "application/json"}, {"User-Agent", "zevaved/0.1.1"}, {"X-Zevaved-Protocol", "1"}}));
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(sent_headers(log[1]), (HeaderList{{"Accept", "application/json"},
                                              {"Content-Length", "0"},
                                              {"Content-Type", "application/json; charset=utf-8"},
                                              {"User-Agent", "zevaved/0.1.1"},
                                              {"X-Zevaved-Protocol", "1"}}));
  EXPECT_EQ(log[2].method, "PUT");
  EXPECT_EQ(log[2].body, big);
  EXPECT_EQ(sent_headers(log[2]), (HeaderList{{"Accept", "application/json"},
                                              {"Authorization", "Bearer tok"},
                                              {"Content-Length", "1100000"},
                                              {"Content-Type", "application/json; charset=utf-8"},
                                              {"Idempotency-Key", kKey},
                                              {"User-Agent", "zevaved/0.1.1"},
                                              {"X-Zevaved-Protocol", "1"}}));
}

TEST(ApiClientExchange, ResponseHeadersLowerCasedLastWinsVisibleAsciiOnly) {
  auto standin = start_standin();
  ASSERT_TRUE(standin);
  standin->add_fault("GET", kConfigurationPath, 1,
                     Fault::answer({200, "application/json",
                                    {{"X-Twice", "first"}, {"X-Twice", "second"}, {"X-High", "caf\xc3\xa9"},
                                     {"X-Tab", "a\tb"}},
                                    "{}"}));
  standin->add_fault("GET", kConfigurationPath, 1, Fault::retry_after(429, 7));
  const auto client = client_for(standin->origin());
  const auto r = client.send(get("/configuration"), std::nullopt);
  ASSERT_TRUE(r) << outcome(r);
  EXPECT_EQ(r->headers.at("x-twice"), "second");
  EXPECT_FALSE(r->headers.contains("x-high"));
  EXPECT_EQ(r->headers.at("x-tab"), "a\tb");
  EXPECT_EQ(r->headers.at("content-type"), "application/json");
  const auto limited = client.send(get("/configuration"), std::nullopt);
  ASSERT_TRUE(limited) << outcome(limited);
  EXPECT_EQ(limited->status, 429);
  EXPECT_EQ(limited->headers.at("retry-after"), "7");
  EXPECT_NE(limited->body.find("\"retryAfterSeconds\":7"), std::string::npos);
}

TEST(ApiClientTls, TrustAnchorAndConnectionReuse) {
  auto standin = start_standin(true);
  ASSERT_TRUE(standin);
  ASSERT_TRUE(standin->origin().starts_with("https://127.0.0.1:"));
  // The stand-in's origin is not a loopback origin in the issuer rule's
  // sense (that is plain http only), but an https origin, always allowed.
  auto untrusted = ApiClient::create(standin->origin(), false);
  ASSERT_TRUE(untrusted);
  const auto refused = untrusted->send(get("/configuration"), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "transport_unavailable");
  EXPECT_TRUE(refused.error().message().starts_with("request failed: ")) << refused.error().message();
  EXPECT_EQ(refused.error().message().find("http"), std::string::npos) << refused.error().message();

  const auto trusted = client_for(standin->origin(), {}, standin->certificate_pem());
  ASSERT_EQ(outcome(trusted.send(get("/configuration"), std::nullopt)), "ok 200");
  ASSERT_EQ(outcome(trusted.send(get("/configuration"), std::nullopt)), "ok 200");
  // Sign-in calls carry no idempotency key and go out on a fresh connection.
  ASSERT_EQ(outcome(trusted.send({"POST", "/auth/refresh", {}, std::string("{}"), std::nullopt}, std::nullopt)),
            "ok 400");
  const auto log = standin->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].peer_port, log[1].peer_port);
  EXPECT_NE(log[2].peer_port, log[1].peer_port);

  auto plain = start_standin();
  ASSERT_TRUE(plain);
  const auto http = client_for(plain->origin());
  ASSERT_EQ(outcome(http.send(get("/configuration"), std::nullopt)), "ok 200");
  ASSERT_EQ(outcome(http.send(get("/configuration"), std::nullopt)), "ok 200");
  const auto plain_log = plain->requests();
  ASSERT_EQ(plain_log.size(), 2u);
  EXPECT_NE(plain_log[0].peer_port, plain_log[1].peer_port);
}

TEST(ApiClientTls, SixteenThreadsAtOnce) {
  auto standin = start_standin(true);
  ASSERT_TRUE(standin);
  const auto client = client_for(standin->origin(), {}, standin->certificate_pem());
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 4; ++i) {
        auto r = client.send(get("/configuration"), std::nullopt);
        if (r && r->status == 200 && r->body == kDocument) ++ok;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 64);
  EXPECT_EQ(standin->requests().size(), 64u);
}

}  // namespace api_client_test
