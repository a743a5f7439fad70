// Issued token sets, their acceptance rules, timestamps and the stored
// credential document.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include "zevaved_host/issued.h"

namespace zevaved_host::credentials {
namespace {

constexpr const char* kAudience = "https://i.example/api/native/v1";
const std::string kToken(43, 'a');

std::string stamp(std::int64_t at) {
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::int64_t now() { return static_cast<std::int64_t>(now_seconds()); }

Issued valid_set() {
  Issued t;
  t.account_id = "11111111-1111-4111-8111-111111111111";
  t.device_id = "22222222-2222-4222-9222-222222222222";
  t.access_token = std::string(43, 'a');
  t.refresh_token = std::string(43, 'r');
  t.token_type = "Bearer";
  t.expires_in = 600;
  t.refresh_expires_at = stamp(now() + 86'400);
  t.family_expires_at = stamp(now() + 2 * 86'400);
  t.scopes = {"a", "b"};
  t.audience = kAudience;
  return t;
}

std::string outcome(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

TEST(IssuedValidate, AcceptsOnlyWhatTheRequestAsked) {
  const std::string mismatch(MISMATCH_TEXT);
  struct Case {
    const char* name;
    std::function<void(Issued&)> change;
    std::vector<std::string> requested;
    std::string expected;
  };
  const std::vector<std::string> ab{"a", "b"};
  const Case cases[] = {
      {"as issued", [](Issued&) {}, ab, "ok"},
      {"lower-case bearer", [](Issued& t) { t.token_type = "bearer"; }, ab, mismatch},
      {"lifetime 1", [](Issued& t) { t.expires_in = 1; }, ab, "ok"},
      {"lifetime 0", [](Issued& t) { t.expires_in = 0; }, ab, mismatch},
      {"lifetime 601", [](Issued& t) { t.expires_in = 601; }, ab, mismatch},
      {"lifetime -5", [](Issued& t) { t.expires_in = -5; }, ab, mismatch},
      {"31-character token", [](Issued& t) { t.access_token = std::string(31, 'a'); }, ab, mismatch},
      {"32-character token", [](Issued& t) { t.access_token = std::string(32, 'a'); }, ab, "ok"},
      {"512-character token", [](Issued& t) { t.access_token = std::string(512, 'Z'); }, ab, "ok"},
      {"513-character token", [](Issued& t) { t.access_token = std::string(513, 'a'); }, ab, mismatch},
      {"token with a dot", [](Issued& t) { t.access_token = kToken + "."; }, ab, mismatch},
      {"token with a plus", [](Issued& t) { t.refresh_token = kToken + "+"; }, ab, mismatch},
      {"token alphabet", [](Issued& t) { t.access_token = kToken + "-_09AZ"; }, ab, "ok"},
      {"access equals refresh", [](Issued& t) { t.refresh_token = t.access_token; }, ab, mismatch},
      {"scopes in another order", [](Issued& t) { t.scopes = {"b", "a"}; }, ab, "ok"},
      {"a scope twice", [](Issued& t) { t.scopes = {"a", "a"}; }, {"a", "a"}, mismatch},
      {"a scope missing", [](Issued& t) { t.scopes = {"a"}; }, ab, mismatch},
      {"another audience", [](Issued& t) { t.audience = "https://other.example/api/native/v1"; }, ab, mismatch},
      {"upper-case account id", [](Issued& t) { t.account_id = "11111111-1111-4111-8111-11111111111A"; }, ab, mismatch},
      {"device id of version 0", [](Issued& t) { t.device_id = "22222222-2222-0222-9222-222222222222"; }, ab, mismatch},
      {"refresh expiry at the limit",
       [](Issued& t) {
         t.refresh_expires_at = stamp(now() + MAX_REFRESH_LIFETIME);
         t.family_expires_at = t.refresh_expires_at;
       },
       ab, "ok"},
      {"refresh expiry past the limit",
       [](Issued& t) {
         t.refresh_expires_at = stamp(now() + MAX_REFRESH_LIFETIME + 1);
         t.family_expires_at = stamp(now() + MAX_FAMILY_LIFETIME);
       },
       ab, mismatch},
      {"refresh expiry now", [](Issued& t) { t.refresh_expires_at = stamp(now()); }, ab, mismatch},
      {"refresh after family",
       [](Issued& t) { t.refresh_expires_at = stamp(now() + 3 * 86'400); }, ab, mismatch},
      {"family expiry at the limit", [](Issued& t) { t.family_expires_at = stamp(now() + MAX_FAMILY_LIFETIME); }, ab,
       "ok"},
      {"family expiry past the limit",
       [](Issued& t) { t.family_expires_at = stamp(now() + MAX_FAMILY_LIFETIME + 1); }, ab, mismatch},
      {"refresh expiry not a timestamp",
       [](Issued& t) {
         t.refresh_expires_at = "soon";
         t.family_expires_at = "later";
       },
       ab, "refreshExpiresAt"},
      {"family expiry not a timestamp", [](Issued& t) { t.family_expires_at = "later"; }, ab, "familyExpiresAt"},
  };
  for (const auto& c : cases) {
    // The limits are exact to the second: a set is built and checked within
    // one second of the clock, else again, so that a tick between the two
    // readings cannot hide an answer one second off.
    std::string answer;
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::int64_t before = now();
      Issued t = valid_set();
      c.change(t);
      answer = outcome(t.validate(kAudience, c.requested));
      if (now() == before) break;
    }
    EXPECT_EQ(answer, c.expected) << c.name;
  }
}

TEST(IssuedValidate, ARotationContinuesTheSameDeviceSession) {
  const Issued previous = valid_set();
  const std::string rotation(ROTATION_TEXT);
  struct Case {
    const char* name;
    std::function<void(Issued&)> change;
    std::string expected;
  };
  const Case cases[] = {
      {"new tokens and refresh expiry",
       [](Issued& t) {
         t.access_token = std::string(40, 'b');
         t.refresh_token = std::string(40, 'c');
         t.refresh_expires_at = stamp(now() + 86'000);
       },
       "ok"},
      {"the same refresh token", [](Issued& t) { t.access_token = std::string(40, 'b'); }, rotation},
      {"another device",
       [](Issued& t) {
         t.refresh_token = std::string(40, 'c');
         t.device_id = "33333333-3333-4333-a333-333333333333";
       },
       rotation},
      {"another family expiry",
       [](Issued& t) {
         t.refresh_token = std::string(40, 'c');
         t.family_expires_at = stamp(now() + 2 * 86'400 - 9);
       },
       rotation},
  };
  for (const auto& c : cases) {
    Issued t = previous;
    c.change(t);
    EXPECT_EQ(outcome(t.validate(kAudience, {"a", "b"}, &previous)), c.expected) << c.name;
  }
}

TEST(Timestamps, ParseTheOneUtcForm) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"2024-02-29T12:34:56Z", 1'709'210'096},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T00:00:00Z", -86'400},
      {"2023-02-31T00:00:00Z", 1'677'801'600},
      {"2023-03-03T00:00:00Z", 1'677'801'600},
      {"2016-12-31T23:59:60Z", 1'483'228'800},
      {"2017-01-01T00:00:00Z", 1'483'228'800},
      {"2024-01-01T00:00:00.000Z", std::nullopt},
      {"2024-01-01 00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00+00", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01t00:00:00z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:61Z", std::nullopt},
      {"2024-+1-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.seconds) << c.text;
}

TEST(IssuedDecode, ReadsTheTokenReplyStrictly) {
  const std::string members =
      R"("accountId":"a","deviceId":"d","accessToken":"x","refreshToken":"y","tokenType":"Bearer",)"
      R"("refreshExpiresAt":"r","familyExpiresAt":"f","scopes":["s"])";
  struct Case {
    const char* name;
    std::string body;
    std::string expected;  // "ok" or the start of the error's text
  };
  const Case cases[] = {
      {"all ten and extras", "{" + members + R"(,"expiresIn":3600,"audience":"u","extra":{"x":[1]}})", "ok"},
      {"negative lifetime", "{" + members + R"(,"expiresIn":-5,"audience":"u"})", "ok"},
      {"no audience", "{" + members + R"(,"expiresIn":3600})",
       "the service response could not be verified: response shape: missing field `audience`"},
      {"lifetime as fraction", "{" + members + R"(,"expiresIn":3600.0,"audience":"u"})",
       "the service response could not be verified: malformed JSON"},
      {"lifetime past 64 bits", "{" + members + R"(,"expiresIn":9223372036854775808,"audience":"u"})",
       "the service response could not be verified: response shape: invalid value"},
      {"lifetime in exponent form", "{" + members + R"(,"expiresIn":1e3,"audience":"u"})",
       "the service response could not be verified: malformed JSON"},
      {"scopes as one string",
       R"({"accountId":"a","deviceId":"d","accessToken":"x","refreshToken":"y","tokenType":"Bearer",)"
       R"("refreshExpiresAt":"r","familyExpiresAt":"f","scopes":"s","expiresIn":1,"audience":"u"})",
       "the service response could not be verified: response shape: invalid type"},
      {"a second value", "{" + members + R"(,"expiresIn":1,"audience":"u"} {})",
       "the service response could not be verified: trailing data after JSON"},
      {"a key twice", "{" + members + R"(,"expiresIn":1,"audience":"u","audience":"v"})",
       "the service response could not be verified: malformed JSON"},
  };
  for (const auto& c : cases) {
    auto decoded = Issued::decode(c.body);
    const std::string got = decoded ? "ok" : decoded.error().text();
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << ": " << got;
  }
  auto empty = Issued::decode("{" + members.substr(0, members.find(R"("scopes")")) +
                              R"("scopes":[],"expiresIn":1,"audience":"u"})");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->scopes.empty());
  auto shaped = Issued::decode(R"("x")");
  ASSERT_FALSE(shaped);
  EXPECT_NE(shaped.error().text().find("struct Issued"), std::string::npos) << shaped.error().text();
}

TEST(StoredDocument, WritesCompactlyAndReadsLeniently) {
  const Issued t = valid_set();
  const Stored ready = Stored::ready("https://i.example", "client", t, Identity{t.account_id, "Ann", "active"});
  const std::string bytes = ready.to_bytes();
  EXPECT_TRUE(bytes.starts_with(R"({"issuer":"https://i.example","clientId":"client","accountId":")")) << bytes;
  EXPECT_NE(bytes.find(R"("phase":"ready","credential":{"accountId":")"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(R"("expiresIn":600,)"), std::string::npos) << bytes;
  EXPECT_TRUE(bytes.ends_with(R"("identity":{"accountId":")" + t.account_id + R"(","displayName":"Ann","status":"active"}})"))
      << bytes;
  EXPECT_EQ(bytes.find(' '), std::string::npos);
  EXPECT_EQ(Stored::from_bytes(bytes), ready);
  EXPECT_TRUE(ready.valid_for_profile("https://i.example"));
  EXPECT_FALSE(ready.valid_for_profile("https://other.example"));

  const Stored consuming = Stored::consuming(ready);
  EXPECT_EQ(consuming.to_bytes(), R"({"issuer":"https://i.example","clientId":"client","accountId":")" + t.account_id +
                                      R"(","deviceId":")" + t.device_id +
                                      R"(","phase":"consuming","credential":null,"identity":null})");
  EXPECT_EQ(Stored::from_bytes(consuming.to_bytes()), consuming);
  EXPECT_FALSE(consuming.valid_for_profile("https://i.example"));

  struct Case {
    const char* name;
    std::string text;
    bool readable;
  };
  const std::string head = R"({"issuer":"i","clientId":"c","accountId":"a","deviceId":"d")";
  const Case cases[] = {
      {"no credential and no identity", head + R"(,"phase":"consuming"})", true},
      {"an extra member", head + R"(,"phase":"ready","more":[1,{"x":2}]})", true},
      {"members in another order", R"({"phase":"ready","deviceId":"d","accountId":"a","clientId":"c","issuer":"i"})",
       true},
      {"phase done", head + R"(,"phase":"done"})", false},
      {"no phase", head + "}", false},
      {"a member twice", head + R"(,"phase":"ready","issuer":"j"})", false},
      {"trailing text", head + R"(,"phase":"ready"} x)", false},
      {"trailing white space", head + R"(,"phase":"ready"} )" + "\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Stored::from_bytes(c.text).has_value(), c.readable) << c.name;
  EXPECT_FALSE(Stored::from_bytes(head + R"(,"phase":"ready"})")->identity.has_value());
}

TEST(ReplyHelpers, ErrorCodeAndPublishScope) {
  namespace json = zevaved_contracts::json;
  struct Case {
    const char* body;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {R"({"error":{"code":"refresh_reused","message":"m"}})", "refresh_reused"},
      {R"({"error":{"code":7}})", std::nullopt},
      {R"({"error":"refresh_reused"})", std::nullopt},
      {R"({"code":"x"})", std::nullopt},
      {R"(["error"])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(reply_error_code(*json::parse(c.body)), c.code) << c.body;
  EXPECT_TRUE(has_publish_scope({"skills:read", "skills:publish"}));
  EXPECT_FALSE(has_publish_scope({"skills:publisher", "Skills:publish"}));
}

}  // namespace
}  // namespace zevaved_host::credentials
