#include <gtest/gtest.h>

#include <deque>

#include "sync_accounts.h"
#include "zevaved_core/sync/connection.h"

namespace {

namespace net = zevaved_core::sync::net;
namespace wire = zevaved_core::sync::wire;
using zevaved_core::sync::SyncError;
using net::AccessToken;
using net::HttpRequest;
using net::HttpResponse;
using zevaved_core::testing::kMe;

const wire::Account kOtherDevice{"11111111-1111-4111-8111-111111111111", "33333333-3333-4333-8333-333333333333"};

using TokenAnswer = std::expected<AccessToken, SyncError>;
using ReplyAnswer = std::expected<HttpResponse, SyncError>;

// What the fakes answer, in order, and what they were asked.
struct Script {
  std::deque<TokenAnswer> tokens;
  std::deque<TokenAnswer> refreshes;
  std::deque<ReplyAnswer> replies;
  // Moves the interruption counter while the n-th request (from 1) is out.
  int bump_on_send = 0;
  std::atomic<std::uint64_t>* counter = nullptr;

  int token_calls = 0;
  int refresh_calls = 0;
  std::vector<std::string> sent_with;  // the bearer of each request sent
};

TokenAnswer next(std::deque<TokenAnswer>& answers) {
  if (answers.empty()) return std::unexpected(SyncError::unavailable("script ran out"));
  auto out = answers.front();
  answers.pop_front();
  return out;
}

struct ScriptedCredentials final : net::Credentials {
  explicit ScriptedCredentials(Script& s) : script(s) {}
  TokenAnswer access_token(const wire::Account&) override {
    ++script.token_calls;
    return next(script.tokens);
  }
  TokenAnswer refresh_after_unauthorized(const wire::Account&) override {
    ++script.refresh_calls;
    return next(script.refreshes);
  }
  Script& script;
};

struct ScriptedTransport final : net::Transport {
  explicit ScriptedTransport(Script& s) : script(s) {}
  ReplyAnswer send(const HttpRequest&, const AccessToken& token) override {
    script.sent_with.push_back(token.value);
    if (static_cast<int>(script.sent_with.size()) == script.bump_on_send) script.counter->fetch_add(1);
    if (script.replies.empty()) return std::unexpected(SyncError::unavailable("script ran out"));
    auto out = script.replies.front();
    script.replies.pop_front();
    return out;
  }
  Script& script;
};

TokenAnswer token(std::string value, const wire::Account& account = kMe) { return AccessToken(account, std::move(value)); }
ReplyAnswer status(std::uint16_t s) { return HttpResponse{s, {}, "{}"}; }

HttpRequest get(std::string path = "/skills") {
  HttpRequest r;
  r.method = "GET";
  r.path = std::move(path);
  return r;
}

}  // namespace

TEST(SyncConnection, SendsRetriesOnceAndStopsKeysThatTheServiceRefuses) {
  struct Case {
    const char* what;
    HttpRequest request;
    std::deque<TokenAnswer> tokens;
    std::deque<TokenAnswer> refreshes;
    std::deque<ReplyAnswer> replies;
    int bump_on_send;
    // Either a status or an error code.
    std::uint16_t status;
    std::string error;
    int token_calls, refresh_calls;
    std::vector<std::string> sent_with;
    bool stopped;
  };
  const Case cases[] = {
      {"refused by the request rules: no token, nothing sent", get("/SKILL.md"), {}, {}, {}, 0, 0,
       "protocol_violation", 0, 0, {}, false},
      {"a plain reply", get(), {token("a")}, {}, {status(200)}, 0, 200, "", 1, 0, {"a"}, false},
      {"another status comes back as it is", get(), {token("a")}, {}, {status(404)}, 0, 404, "", 1, 0, {"a"}, false},
      {"401, one refresh, then the reply", get(), {token("a"), token("a")}, {token("b")},
       {status(401), status(200)}, 0, 200, "", 2, 1, {"a", "b"}, false},
      {"401 after someone else rotated: no refresh", get(), {token("a"), token("c")}, {},
       {status(401), status(204)}, 0, 204, "", 2, 0, {"a", "c"}, false},
      {"401, refresh, 401 stops the key", get(), {token("a"), token("a")}, {token("b")},
       {status(401), status(401)}, 0, 0, "sign_in_required", 2, 1, {"a", "b"}, true},
      {"refresh fails for the network: nothing stopped", get(), {token("a"), token("a")},
       {std::unexpected(SyncError::transport("down"))}, {status(401)}, 0, 0, "transport_unavailable", 2, 1, {"a"},
       false},
      {"refresh refused otherwise: the key is stopped", get(), {token("a"), token("a")},
       {std::unexpected(SyncError::protocol("refresh refused"))}, {status(401)}, 0, 0, "sign_in_required", 2, 1, {"a"},
       true},
      {"second send fails for the network", get(), {token("a"), token("a")}, {token("b")},
       {status(401), std::unexpected(SyncError::transport("down"))}, 0, 0, "transport_unavailable", 2, 1, {"a", "b"},
       false},
      {"a first token failure comes back unchanged", get(), {std::unexpected(SyncError::busy())}, {}, {}, 0, 0, "busy",
       1, 0, {}, false},
      {"interrupted while the request was out", get(), {token("a")}, {}, {status(200)}, 1, 0, "paused", 1, 0, {"a"},
       false},
      {"interrupted during the retry: paused, nothing stopped", get(), {token("a"), token("a")}, {token("b")},
       {status(401), status(401)}, 2, 0, "paused", 2, 1, {"a", "b"}, false},
      {"a token of another device", get(), {token("a", kOtherDevice)}, {}, {}, 0, 0, "account_mismatch", 1, 0, {},
       false},
      {"a refreshed token of another device stops the key", get(), {token("a"), token("a")},
       {token("b", kOtherDevice)}, {status(401)}, 0, 0, "sign_in_required", 2, 1, {"a"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<std::uint64_t> counter{5};
    Script script;
    script.tokens = c.tokens;
    script.refreshes = c.refreshes;
    script.replies = c.replies;
    script.bump_on_send = c.bump_on_send;
    script.counter = &counter;
    net::Connection connection(std::make_unique<ScriptedTransport>(script),
                               std::make_unique<ScriptedCredentials>(script));
    auto reply = connection.send(c.request, kMe, net::Guard{counter, 5});
    if (c.error.empty()) {
      ASSERT_TRUE(reply) << reply.error().text();
      EXPECT_EQ(reply->status, c.status);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().code(), c.error);
    }
    EXPECT_EQ(script.token_calls, c.token_calls);
    EXPECT_EQ(script.refresh_calls, c.refresh_calls);
    EXPECT_EQ(script.sent_with, c.sent_with);
    EXPECT_EQ(connection.stopped(kMe), c.stopped);
    EXPECT_FALSE(connection.stopped(kOtherDevice));

    // A stopped key refuses the next call before any token is asked for.
    const int asked = script.token_calls;
    script.tokens = {token("z")};
    script.replies = {status(200)};
    auto later = connection.send(get(), kMe, net::Guard{counter, counter.load()});
    EXPECT_EQ(later ? "" : later.error().code(), c.stopped ? "sign_in_required" : "");
    EXPECT_EQ(script.token_calls, asked + (c.stopped ? 0 : 1));
  }
}

TEST(SyncConnection, RefusalTextNamesTheRequest) {
  Script script;
  std::atomic<std::uint64_t> counter{0};
  net::Connection connection(std::make_unique<ScriptedTransport>(script), std::make_unique<ScriptedCredentials>(script));
  HttpRequest r;
  r.method = "DELETE";
  r.path = "/skills/x";
  auto refused = connection.send(r, kMe, net::Guard{counter, 0});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "the service response could not be verified: refusing to send DELETE /skills/x");
}
