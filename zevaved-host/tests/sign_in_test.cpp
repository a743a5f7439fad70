// Sign-in attempts through the router against the cloud stand-in: the device
// code flow with the service's answers, the begin checks, the attempt table
// and the account and credential-store methods around it.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "memory_vault.h"
#include "zevaved_host/account_methods.h"
#include "zevaved_host/auth.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_host/router.h"
#include "zevaved_host/vault.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::sign_in_test {
namespace {

using namespace testing_host;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;
using Decision = CloudStandIn::DeviceDecision;
using Browser = CloudStandIn::BrowserDecision;

constexpr std::string_view kBase = "/api/native/v1";
constexpr std::string_view kPass = "correct horse battery";
// One sign-in "second" in these tests.
constexpr auto kSecond = std::chrono::milliseconds(50);
// How late a poll may come: the host's timer plus a request through the
// sanitized client on a loaded machine. Early polls are held to 5 ms; a
// late bound this wide still tells a capped wait (60) from an uncapped one
// (120), and the interval (5) from the cap.
constexpr auto kLateSlack = std::chrono::milliseconds(2500);
// How long a test waits for something the host does on its own timer.
constexpr auto kPatience = std::chrono::seconds(30);

std::string token_path() { return std::string(kBase) + "/auth/device-token"; }
std::string requests_path() { return std::string(kBase) + "/auth/device-requests"; }

Reply json_reply(int status, std::string body, zevaved_testsupport::HeaderList headers = {}) {
  return {status, "application/json", std::move(headers), std::move(body)};
}

class SignInTest : public ::zevaved_host::testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    set_env("ZEVAVED_TEST_SIGNIN_SECOND_MS", std::to_string(kSecond.count()));
    auto started = CloudStandIn::start();
    ASSERT_TRUE(started) << started.error();
    standin = std::move(*started);
    state = root / "state";
    fs::create_directories(state);
    ::zevaved_host::testing::write_file(state / "profile.json",
                                        "{\"issuer\":\"" + standin->origin() + "\",\"vault\":\"passphrase\"}");
    auto engine = zevaved_core::Engine::open(state);
    ASSERT_TRUE(engine) << engine.error().text();
    auto port = std::make_unique<FakeSync>(std::move(*engine));
    sync_ = port.get();
    auto api = http::ApiClient::create(standin->origin(), true);
    ASSERT_TRUE(api) << api.error();
    coordinator = credentials::Coordinator::for_host(*api, vault::for_profile("default", state), state);
    HostIdentity id{"default", state, runtime, home, true, std::nullopt, "session-1", 4242};
    shared = std::make_shared<Shared>(std::move(id), std::move(port), coordinator, false,
                                      std::make_shared<std::atomic<std::uint64_t>>(0), std::move(*api));
    events = shared->bus.subscribe(std::nullopt).subscriber;
    ASSERT_EQ(ok("vault.unlock", params({{"passphrase", json::Value(kPass)}, {"create", json::Value(true)}}))
                  .find("unlocked")
                  ->as_bool(),
              true);
  }

  static json::Value params(std::initializer_list<std::pair<std::string, json::Value>> members) {
    json::Value out = json::Value::object();
    for (const auto& [k, v] : members) out.add(k, v);
    return out;
  }
  std::expected<json::Value, RpcError> call(std::string_view method, json::Value p = json::Value::object()) {
    return route(*shared, method, std::move(p));
  }
  json::Value ok(std::string_view method, json::Value p = json::Value::object()) {
    auto r = call(method, std::move(p));
    EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().message);
    return r ? *r : json::Value();
  }
  // "code: message" of a refusal, "ok" otherwise.
  std::string refusal(std::string_view method, json::Value p = json::Value::object()) {
    auto r = call(method, std::move(p));
    return r ? "ok" : r.error().code + ": " + r.error().message;
  }
  json::Value begin_device() {
    return ok("auth.login.begin", params({{"deviceName", json::Value("laptop")}, {"mode", json::Value("device")}}));
  }
  json::Value wait(const json::Value& begun, int seconds = 10) {
    return ok("auth.login.wait", params({{"attemptId", *begun.find("attemptId")},
                                         {"timeoutSeconds", json::Value(json::Number::of(std::uint64_t(seconds)))}}));
  }
  std::string outcome(const json::Value& settled) {
    std::string out = settled.find("state")->as_string();
    if (out == "failed") out += " " + settled.find("code")->as_string() + " " + settled.find("message")->as_string();
    return out;
  }
  std::vector<std::chrono::steady_clock::time_point> polls() {
    std::vector<std::chrono::steady_clock::time_point> out;
    for (const auto& r : standin->requests())
      if (r.path == token_path()) out.push_back(r.received);
    return out;
  }
  // The stand-in's answer to the device request, with some members changed.
  std::string device_reply(std::string_view user_code, std::string_view uri_suffix, std::size_t code_bytes,
                           std::string_view interval) {
    const std::string uri = standin->origin() + "/native/device" + std::string(uri_suffix);
    return "{\"deviceCode\":\"" + std::string(code_bytes, 'd') + "\",\"userCode\":\"" + std::string(user_code) +
           "\",\"verificationUri\":\"" + uri + "\",\"verificationUriComplete\":\"" + uri + "?code=" +
           std::string(user_code) + "\",\"interval\":" + std::string(interval) +
           ",\"expiresAt\":\"2026-12-15T00:10:00Z\"}";
  }

  std::unique_ptr<CloudStandIn> standin;
  fs::path state;
  std::shared_ptr<credentials::Coordinator> coordinator;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<events::Subscriber> events;
  FakeSync* sync_ = nullptr;
};

TEST_F(SignInTest, DeviceAttemptEndsAsTheServiceDecides) {
  auto minted = standin->mint({"account:read"});
  auto without_audience = json::parse(minted.reply);
  ASSERT_TRUE(without_audience);
  json::Value trimmed = json::Value::object();
  for (const auto& m : without_audience->as_object())
    if (m.key != "audience") trimmed.add(m.key, m.value);
  const std::string no_audience = json::write(trimmed);

  struct Case {
    std::string name;
    std::optional<Decision> decision;
    std::optional<Reply> token_reply;  // answered to the first poll instead
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"approved", Decision::Approve, std::nullopt, "complete"},
      {"denied", Decision::Deny, std::nullopt, "failed access_denied sign-in was declined in the browser"},
      {"expired", Decision::Expire, std::nullopt, "failed expired_token the code expired; start again"},
      {"slow_down", std::nullopt, json_reply(400, CloudStandIn::error_envelope("slow_down", "slower")),
       "failed slow_down sign-in failed; start again"},
      {"400 without a code", std::nullopt, json_reply(400, "{}"),
       "failed invalid_response sign-in failed; start again"},
      {"429 not JSON", std::nullopt, Reply{429, "text/plain", {{"Retry-After", "1"}}, "busy"},
       "failed protocol_violation"},
      {"200 without audience", std::nullopt, json_reply(200, no_audience),
       "failed invalid_response the sign-in response could not be verified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.token_reply) standin->add_fault("POST", token_path(), 1, Fault::answer(*c.token_reply));
    auto begun = begin_device();
    ASSERT_TRUE(begun.is_object());
    if (c.decision) {
      ASSERT_TRUE(standin->decide_device(begun.find("userCode")->as_string(), *c.decision));
    }
    auto settled = wait(begun);
    EXPECT_TRUE(outcome(settled).starts_with(c.expected)) << json::write(settled);
    EXPECT_EQ(settled.find("deviceRecoveryRequired")->as_bool(), false);
    if (c.expected == "complete") {
      EXPECT_TRUE(settled.find("deviceId")->is_string());
      EXPECT_EQ(sync_->attached(), coordinator->account());
      EXPECT_EQ(refusal("auth.login.begin", params({{"deviceName", json::Value("x")}})),
                "already_signed_in: already signed in; sign out first");
      ok("auth.logout");
    }
    // A settled attempt is read once.
    EXPECT_EQ(refusal("auth.login.wait", params({{"attemptId", *begun.find("attemptId")}})),
              "invalid_input: unknown sign-in attempt");
  }
}

TEST_F(SignInTest, PollingFollowsRetryHintsAndTheInterval) {
  const std::vector<std::pair<std::string, int>> hints = {
      {"+10", 10}, {"2", 5}, {"Wed, 21 Oct 2026 07:28:00 GMT", 5}, {"120", 60}};
  for (const auto& [value, seconds] : hints)
    standin->add_fault("POST", token_path(), 1,
                       Fault::answer(json_reply(429, CloudStandIn::error_envelope("rate_limited", "slow"),
                                                {{"Retry-After", value}})));
  auto begun = begin_device();
  ASSERT_TRUE(::zevaved_host::testing::eventually([&] { return polls().size() >= 6; }, kPatience));
  ok("auth.login.cancel", params({{"attemptId", *begun.find("attemptId")}}));
  auto at = polls();
  // After each hint, then the interval again.
  const std::vector<int> expected = {10, 5, 5, 60, 5};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i + 1] - at[i]);
    EXPECT_GE(gap, expected[i] * kSecond - std::chrono::milliseconds(5));
    EXPECT_LT(gap, expected[i] * kSecond + kLateSlack);
  }
}

TEST_F(SignInTest, NetworkDownUntilTheDeadlineExpires) {
  set_env("ZEVAVED_TEST_SIGNIN_SECOND_MS", "2");
  standin->add_fault("POST", token_path(), 100000, Fault::drop());
  auto begun = begin_device();
  auto pending = ok("auth.login.wait", params({{"attemptId", *begun.find("attemptId")},
                                                {"timeoutSeconds", json::Value(json::Number::of(std::uint64_t(0)))}}));
  EXPECT_EQ(outcome(pending), "pending");
  EXPECT_EQ(outcome(wait(begun)), "failed expired_token the code expired; start again");
  EXPECT_GT(polls().size(), 10u);
}

TEST_F(SignInTest, CancelledAttemptPollsNoMore) {
  auto begun = begin_device();
  ASSERT_TRUE(::zevaved_host::testing::eventually([&] { return !polls().empty(); }, kPatience));
  auto cancelled = ok("auth.login.cancel", params({{"attemptId", *begun.find("attemptId")}}));
  EXPECT_EQ(json::write(cancelled),
            R"({"cancelled":true,"result":{"state":"failed","code":"cancelled","message":"sign-in cancelled"}})");
  const auto seen = polls().size();
  standin->decide_device(begun.find("userCode")->as_string(), Decision::Approve);
  std::this_thread::sleep_for(12 * kSecond);
  EXPECT_EQ(polls().size(), seen);
  EXPECT_FALSE(coordinator->account());
  EXPECT_EQ(json::write(ok("auth.login.cancel", params({{"attemptId", *begun.find("attemptId")}}))),
            R"({"cancelled":false,"state":"unknown"})");
}

TEST_F(SignInTest, BeginChecksTheServiceReply) {
  struct Case {
    std::string name;
    std::string user_code = "BCDF-GHJK";
    std::string uri_suffix;
    std::size_t code_bytes = 40;
    std::string interval = "5";
    std::string refused;    // empty: begun
    int first_poll = 0;     // seconds until the first poll; 0: not checked
  };
  const std::string off_issuer = std::string(auth::DEVICE_NOT_ON_ISSUER_TEXT);
  const std::vector<Case> cases = {
      {.name = "well formed", .first_poll = 5},
      {.name = "lower case", .user_code = "bcdf-ghjk", .refused = off_issuer},
      {.name = "no dash", .user_code = "BCDFGGHJK", .refused = off_issuer},
      {.name = "a Y", .user_code = "BCDF-GHJY", .refused = off_issuer},
      {.name = "a vowel", .user_code = "BCDF-GHJA", .refused = off_issuer},
      {.name = "trailing slash", .uri_suffix = "/", .refused = off_issuer},
      {.name = "31-byte device code", .code_bytes = 31, .refused = off_issuer},
      {.name = "32-byte device code", .code_bytes = 32},
      {.name = "interval 0", .interval = "0", .first_poll = 1},
      {.name = "interval 120", .interval = "120", .first_poll = 60},
      {.name = "interval beyond 64 bits", .interval = "99999999999999999999999", .first_poll = 60},
      {.name = "interval as text", .interval = "\"7\"", .first_poll = 5},
      {.name = "negative interval", .interval = "-3", .first_poll = 5},
      {.name = "interval 2.5", .interval = "2.5", .refused = "protocol_violation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin->clear_log();
    standin->add_fault("POST", requests_path(), 1,
                       Fault::answer(json_reply(201, device_reply(c.user_code, c.uri_suffix, c.code_bytes, c.interval))));
    const auto started = std::chrono::steady_clock::now();
    auto begun = call("auth.login.begin", params({{"deviceName", json::Value("laptop")}, {"mode", json::Value("device")}}));
    if (!c.refused.empty()) {
      ASSERT_FALSE(begun);
      EXPECT_EQ(begun.error().code, "protocol_violation");
      EXPECT_NE(begun.error().message.find(c.refused == "protocol_violation" ? "" : c.refused), std::string::npos)
          << begun.error().message;
      continue;
    }
    ASSERT_TRUE(begun) << begun.error().message;
    EXPECT_EQ(json::write(*begun), "{\"attemptId\":\"" + begun->find("attemptId")->as_string() +
                                       "\",\"mode\":\"device\",\"authorizationUrl\":null,\"verificationUri\":\"" +
                                       standin->origin() + "/native/device\",\"verificationUriComplete\":\"" +
                                       standin->origin() + "/native/device?code=" + c.user_code +
                                       "\",\"userCode\":\"" + c.user_code +
                                       "\",\"expiresAt\":\"2026-12-15T00:10:00Z\"}");
    if (c.first_poll > 0) {
      ASSERT_TRUE(::zevaved_host::testing::eventually([&] { return !polls().empty(); }, kPatience));
      const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(polls().front() - started);
      EXPECT_GE(gap, c.first_poll * kSecond - std::chrono::milliseconds(5));
      EXPECT_LT(gap, c.first_poll * kSecond + kLateSlack);
    }
    ok("auth.login.cancel", params({{"attemptId", *begun->find("attemptId")}}));
  }
}

TEST_F(SignInTest, BeginAndUpgradeRefuseBadRequestsFirst) {
  const std::string hundred(100, 'n');
  std::string two_byte_hundred;
  for (int i = 0; i < 100; ++i) two_byte_hundred += "\xc3\xa9";
  auto begin = [&](std::string name, std::optional<std::string> grant, std::optional<std::string> mode) {
    json::Value p = params({{"deviceName", json::Value(name)}});
    if (grant) p.add("grant", *grant);
    if (mode) p.add("mode", *mode);
    auto r = call("auth.login.begin", std::move(p));
    if (r) ok("auth.login.cancel", params({{"attemptId", *r->find("attemptId")}}));
    return r ? std::string("ok") : r.error().code + ": " + r.error().message;
  };
  EXPECT_EQ(begin(hundred, std::nullopt, "device"), "ok");
  EXPECT_EQ(begin(two_byte_hundred, "standard", "device"), "ok");
  EXPECT_EQ(begin(hundred + "n", std::nullopt, "device"), "invalid_input: device names are at most 100 characters");
  EXPECT_EQ(begin("x", "publishing", "device"),
            "invalid_input: publishing needs a browser sign-in (device codes never grant it)");
  EXPECT_EQ(begin("x", "admin", "device"), "invalid_input: unknown grant admin");
  EXPECT_EQ(begin("x", std::nullopt, "carrier-pigeon"), "invalid_input: unknown mode carrier-pigeon");
  EXPECT_EQ(refusal("auth.login.begin"), "invalid_input: deviceName is required");
  EXPECT_EQ(refusal("auth.upgrade.begin"), "sign_in_required: sign in first");
  EXPECT_EQ(refusal("auth.upgrade.begin", params({{"grant", json::Value("standard")}})),
            "invalid_input: only the publishing grant can be added");
  EXPECT_EQ(refusal("vault.reset", params({{"confirm", json::Value(true)}})), "invalid_input: confirmation is required");
  EXPECT_EQ(refusal("vault.select", params({{"kind", json::Value("usb")}})),
            "invalid_input: kind is passphrase or platform");
}

TEST_F(SignInTest, SettledAttemptsNobodyReadsAreDroppedAfterTenMinutes) {
  auto first = begin_device();
  standin->decide_device(first.find("userCode")->as_string(), Decision::Deny);
  ASSERT_TRUE(::zevaved_host::testing::eventually(
      [&] { return !shared->attempt_pending(); }, kPatience));
  auto second = begin_device();  // the table notes the first as settled
  shared->advance_clock(std::chrono::seconds(601));
  auto third = begin_device();
  EXPECT_EQ(refusal("auth.login.wait", params({{"attemptId", *first.find("attemptId")}})),
            "invalid_input: unknown sign-in attempt");
  // Unsettled attempts stay, however old.
  EXPECT_EQ(outcome(wait(second, 0)), "pending");
  ok("auth.login.cancel", params({{"attemptId", *second.find("attemptId")}}));
  ok("auth.login.cancel", params({{"attemptId", *third.find("attemptId")}}));
}

TEST_F(SignInTest, LogoutClearsTheAccountStateAndPublishes) {
  auto begun = begin_device();
  standin->decide_device(begun.find("userCode")->as_string(), Decision::Approve);
  ASSERT_EQ(outcome(wait(begun)), "complete");
  const auto device = coordinator->status().device_id;
  const auto generation = shared->auth_generation.load();
  events->next(std::chrono::milliseconds(0));

  EXPECT_EQ(refusal("vault.select", params({{"kind", json::Value("platform")}})),
            "invalid_input: sign out first: credentials are not moved between vaults");
  auto status = ok("auth.status");
  EXPECT_EQ(status.find("account")->find("signedIn")->as_bool(), true);
  EXPECT_EQ(status.find("account")->find("vaultEmpty")->as_bool(), false);
  EXPECT_EQ(status.find("clientId")->as_string(), "ybaqgge-iexm-oglll-x8");

  EXPECT_EQ(json::write(ok("auth.logout")),
            R"({"signedOut":true,"serverRevocationConfirmed":true,"githubTokenKept":false})");
  EXPECT_TRUE(standin->session_ended(*device));
  EXPECT_EQ(sync_->sign_out_calls, 1);
  EXPECT_GT(shared->auth_generation.load(), generation);
  std::vector<std::string> names;
  const auto frames = events->next(std::chrono::milliseconds(0));
  for (const auto& f : *frames)
    names.push_back(f.find("event")->as_string() + " " + json::write(*f.find("data")));
  EXPECT_EQ(names, (std::vector<std::string>{
                       R"(status.changed {"domains":["auth","sync","groups","hosted"],"reason":"auth.logout"})",
                       R"(auth.changed {"state":"signedOut"})"}));
  EXPECT_EQ(ok("auth.status").find("account")->find("vaultEmpty")->as_bool(), true);
}

TEST_F(SignInTest, SnapshotsReadAnUnreadableStoreOnceUntilAnUnlock) {
  // A host whose store cannot be read: no Secret Service answers.
  auto store = std::make_shared<credentials::MemoryVault>();
  store->load_error = credentials::VaultError{credentials::VaultError::Kind::Absent, "no Secret Service answers here"};
  const fs::path other = root / "other";
  fs::create_directories(other);
  auto engine = zevaved_core::Engine::open(other);
  ASSERT_TRUE(engine) << engine.error().text();
  auto api = http::ApiClient::create(standin->origin(), true);
  ASSERT_TRUE(api) << api.error();
  auto unreadable = credentials::Coordinator::for_host(*api, store, other);
  auto host = std::make_shared<Shared>(HostIdentity{"default", other, runtime, home, true, std::nullopt, "session-2", 4243},
                                       std::make_unique<FakeSync>(std::move(*engine)), unreadable, false,
                                       std::make_shared<std::atomic<std::uint64_t>>(0), std::move(*api));
  auto vault_error = [&] {
    auto snapshot = ::zevaved_host::testing::as_read(route(*host, "status.snapshot", json::Value::object()));
    EXPECT_TRUE(snapshot) << snapshot.error().message;
    return snapshot ? json::write(*snapshot->find("account")->find("vaultError")) : std::string();
  };
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(vault_error(), R"("no secure storage in this session: no Secret Service answers here")");
  EXPECT_EQ(store->loads, 1);

  // An unlock reads the store again; later snapshots keep what it read.
  store->load_error.reset();
  store->accepts_unlock = true;
  auto unlocked = route(*host, "vault.unlock", params({{"passphrase", json::Value(kPass)}}));
  ASSERT_TRUE(unlocked) << unlocked.error().message;
  EXPECT_EQ(store->loads, 2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(vault_error(), "null");
  EXPECT_EQ(store->loads, 2);
}

TEST_F(SignInTest, BrowserSignInThroughTheLoopbackCallback) {
  fs::create_directories(home / ".opener-standin");
  ::zevaved_host::testing::write_file(home / ".opener-standin/control.json", R"({"follow": true})");
  struct Case {
    std::string name;
    Browser decision = Browser::Approve;
    bool publishing = false;
    bool token_unreachable = false;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {.name = "standard", .expected = "complete"},
      {.name = "publishing", .publishing = true, .expected = "complete"},
      {.name = "declined", .decision = Browser::Deny,
       .expected = "failed access_denied sign-in was declined in the browser"},
      {.name = "exchange unreachable", .token_unreachable = true,
       .expected = "failed transport_unavailable sign-in did not complete ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin->set_browser_decision(c.decision);
    if (c.token_unreachable) standin->add_fault("POST", std::string(kBase) + "/auth/token", 1, Fault::drop());
    auto begun = ok("auth.login.begin", params({{"deviceName", json::Value("laptop")},
                                                {"grant", json::Value(c.publishing ? "publishing" : "standard")}}));
    ASSERT_TRUE(begun.is_object());
    EXPECT_EQ(begun.find("mode")->as_string(), "browser");
    const std::string url = begun.find("authorizationUrl")->as_string();
    ASSERT_TRUE(url.starts_with(standin->origin() + "/native/authorize?request=")) << url;
    ASSERT_EQ(std::system((std::string(ZEVAVED_OPENER_STANDIN_DIR) + "/xdg-open '" + url + "'").c_str()), 0);
    auto settled = wait(begun);
    EXPECT_TRUE(outcome(settled).starts_with(c.expected)) << json::write(settled);
    if (c.expected == "complete") {
      const auto scopes = coordinator->status().scopes;
      EXPECT_EQ(std::find(scopes.begin(), scopes.end(), "skills:publish") != scopes.end(), c.publishing);
      ok("auth.logout");
    }
  }
}

TEST_F(SignInTest, UpgradeAddsPublishingToTheSignedInDevice) {
  fs::create_directories(home / ".opener-standin");
  ::zevaved_host::testing::write_file(home / ".opener-standin/control.json", R"({"follow": true})");
  auto begun = begin_device();
  standin->decide_device(begun.find("userCode")->as_string(), Decision::Approve);
  ASSERT_EQ(outcome(wait(begun)), "complete");
  const std::string device = *coordinator->status().device_id;
  const auto has_publish = [&] {
    const auto scopes = coordinator->status().scopes;
    return std::find(scopes.begin(), scopes.end(), "skills:publish") != scopes.end();
  };

  struct Case {
    std::string name;
    Browser decision;
    bool token_expired;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"declined", Browser::Deny, false, "failed access_denied sign-in was declined in the browser"},
      {"after a refused access token", Browser::Approve, true, "complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin->set_browser_decision(c.decision);
    if (c.token_expired) standin->expire_access_token(*coordinator->bearer().transform([](auto b) { return b.value; }));
    standin->clear_log();
    auto up = ok("auth.upgrade.begin");
    ASSERT_TRUE(up.is_object());
    EXPECT_EQ(up.find("mode")->as_string(), "upgrade");
    std::vector<std::string> bodies;
    for (const auto& r : standin->requests())
      if (r.path == std::string(kBase) + "/auth/upgrade-requests") bodies.push_back(r.body);
    ASSERT_EQ(bodies.size(), c.token_expired ? 2u : 1u);
    auto body = json::parse(bodies.back());
    EXPECT_EQ(json::write(*body->find("scopes")), R"(["skills:publish"])");
    EXPECT_EQ(body->find("deviceName"), nullptr);
    const std::string url = up.find("authorizationUrl")->as_string();
    ASSERT_EQ(std::system((std::string(ZEVAVED_OPENER_STANDIN_DIR) + "/xdg-open '" + url + "'").c_str()), 0);
    auto settled = wait(up);
    EXPECT_TRUE(outcome(settled).starts_with(c.expected)) << json::write(settled);
    EXPECT_EQ(has_publish(), c.expected == "complete");
    EXPECT_TRUE(coordinator->account());
    if (c.expected == "complete") {
      EXPECT_EQ(settled.find("deviceId")->as_string(), device);
    }
  }
  EXPECT_EQ(refusal("auth.upgrade.begin"), "invalid_input: this device can already publish");
}

}  // namespace
}  // namespace zevaved_host::service::sign_in_test
