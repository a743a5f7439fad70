// The credentials coordinator against the cloud stand-in: sign-in
// completion, refresh, upgrade and sign-out with their outcomes, over a store
// that can be told to fail, the passphrase vault and the keyring.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "memory_vault.h"
#include "test_support.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_host/vault.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::credentials {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;
using WrongRotation = CloudStandIn::WrongRotation;

const std::vector<std::string> kScopes{"account:read", "skills:read", "skills:write"};
constexpr std::string_view kPass = "correct horse battery";

std::string code_of(const std::expected<Identity, SyncError>& r) { return r ? "ok" : r.error().code(); }
std::string text_of(const std::expected<Identity, SyncError>& r) { return r ? "ok" : r.error().text(); }
// "true" when the service confirmed the revocation, "false", or the error.
std::string signed_out(const std::expected<bool, VaultError>& r) { return r ? (*r ? "true" : "false") : r.error().text(); }

class CoordinatorTest : public testing::Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    auto started = CloudStandIn::start();
    ASSERT_TRUE(started) << started.error();
    standin = std::move(*started);
    state = root / "state";
    fs::create_directories(state);
  }

  std::shared_ptr<Coordinator> make(std::shared_ptr<Vault> store, std::string origin = {}) {
    auto api = http::ApiClient::create(origin.empty() ? standin->origin() : origin, true);
    EXPECT_TRUE(api) << api.error();
    std::optional<fs::path> marker;
    if (store->is_platform()) marker = state / MARKER_FILE;
    return std::make_shared<Coordinator>(std::move(*api), std::string(CLIENT_ID), std::move(store), marker);
  }

  // A fresh coordinator over a fresh memory store.
  std::shared_ptr<Coordinator> fresh() {
    vault = std::make_shared<MemoryVault>();
    return coordinator = make(vault);
  }

  Issued issued_from(const CloudStandIn::Minted& minted) {
    auto issued = Issued::decode(minted.reply);
    EXPECT_TRUE(issued) << issued.error().text();
    return issued ? *issued : Issued{};
  }

  CloudStandIn::Minted sign_in(Coordinator& c, std::vector<std::string> scopes = kScopes) {
    auto minted = standin->mint(scopes);
    auto identity = c.complete_sign_in(issued_from(minted), scopes);
    EXPECT_TRUE(identity) << identity.error().text();
    return minted;
  }

  Account account_of(const CloudStandIn::Minted& m) { return Account{m.account_id, m.device_id}; }

  // "<device> <bearer>" of each revocation, in order.
  std::vector<std::string> revocations() {
    std::vector<std::string> out;
    for (const auto& r : standin->requests())
      if (r.path.ends_with("/revoke"))
        out.push_back(r.path.substr(r.path.find("/devices/") + 9, 36) + " " +
                      r.header("Authorization").value_or("").substr(7));
    return out;
  }
  int count(std::string_view path) {
    int n = 0;
    for (const auto& r : standin->requests()) n += r.path == "/api/native/v1" + std::string(path);
    return n;
  }
  std::string stored_token() {
    auto d = vault->document();
    return d && d->credential ? d->credential->access_token : std::string();
  }
  std::string stored_phase() {
    auto d = vault->document();
    return !d ? "none" : d->phase == Phase::Ready ? "ready" : "consuming";
  }

  // Public: table rows reach them through the fixture.
 public:
  std::unique_ptr<CloudStandIn> standin;
  fs::path state;
  std::shared_ptr<MemoryVault> vault;
  std::shared_ptr<Coordinator> coordinator;
};

TEST_F(CoordinatorTest, SignInStoresTheCheckedCredential) {
  auto c = fresh();
  auto minted = sign_in(*c);
  const auto s = c->status();
  EXPECT_TRUE(s.signed_in);
  EXPECT_FALSE(s.sign_in_required);
  ASSERT_TRUE(s.account);
  EXPECT_EQ(s.account->account_id, minted.account_id);
  EXPECT_EQ(s.account->status, "active");
  EXPECT_EQ(s.device_id, minted.device_id);
  EXPECT_EQ(s.scopes, kScopes);
  EXPECT_EQ(c->account(), account_of(minted));
  auto bearer = c->bearer();
  ASSERT_TRUE(bearer);
  EXPECT_EQ(bearer->value, minted.access_token);
  auto d = vault->document();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->client_id, CLIENT_ID);
  EXPECT_EQ(d->issuer, standin->origin());
  EXPECT_TRUE(fs::exists(state / MARKER_FILE));
  // The account was read with the new access token.
  const auto log = standin->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + minted.access_token);
}

TEST_F(CoordinatorTest, SignInRefusalsRevokeTheNewSessionAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorTest&, const CloudStandIn::Minted&)> before;
    std::vector<std::string> requested;
    std::string code;
    std::string text;  // the start of the error's text
  };
  const std::string account_path = "/api/native/v1/account";
  const Case cases[] = {
      {"scopes lacking one requested", nullptr, {"account:read", "skills:read", "skills:write", "groups:read"},
       "protocol_violation", "the service response could not be verified: the issued credential does not match the request"},
      {"an inactive account",
       [](CoordinatorTest& t, const CloudStandIn::Minted& m) { t.standin->set_account_status(m.account_id, "suspended"); },
       kScopes, "protocol_violation",
       "the service response could not be verified: account identity does not match the credential"},
      {"another account's identity",
       [&](CoordinatorTest& t, const CloudStandIn::Minted&) {
         t.standin->add_fault("GET", account_path, 1,
                              Fault::answer({200, "application/json", {},
                                             R"({"account":{"accountId":"99999999-9999-4999-8999-999999999999",)"
                                             R"("displayName":"X","status":"active"}})"}));
       },
       kScopes, "protocol_violation",
       "the service response could not be verified: account identity does not match the credential"},
      {"a reply without the account",
       [&](CoordinatorTest& t, const CloudStandIn::Minted&) {
         t.standin->add_fault("GET", account_path, 1, Fault::answer({200, "application/json", {}, R"({"other":1})"}));
       },
       kScopes, "protocol_violation", "the service response could not be verified: account: "},
      {"a 401 to the account read",
       [&](CoordinatorTest& t, const CloudStandIn::Minted&) {
         t.standin->add_fault("GET", account_path, 1,
                              Fault::answer({401, "application/json", {}, CloudStandIn::error_envelope("unauthorized", "no")}));
       },
       kScopes, "protocol_violation", "the service response could not be verified: account read returned 401"},
      {"the store refuses the document",
       [](CoordinatorTest& t, const CloudStandIn::Minted&) { t.vault->saves_before_failure = 0; }, kScopes,
       "local_failure", "unsupported: secure storage failed: told to fail"},
  };
  for (const auto& c : cases) {
    auto coordinator = fresh();
    standin->clear_log();
    auto minted = standin->mint(kScopes);
    if (c.before) c.before(*this, minted);
    auto result = coordinator->complete_sign_in(issued_from(minted), c.requested);
    EXPECT_EQ(code_of(result), c.code) << c.name;
    EXPECT_TRUE(text_of(result).starts_with(c.text)) << c.name << ": " << text_of(result);
    EXPECT_EQ(revocations(), std::vector<std::string>{minted.device_id + " " + minted.access_token}) << c.name;
    EXPECT_TRUE(standin->session_ended(minted.device_id)) << c.name;
    EXPECT_FALSE(coordinator->status().signed_in) << c.name;
    EXPECT_EQ(stored_phase(), "none") << c.name;
  }
}

TEST_F(CoordinatorTest, SignInOverAnotherSessionOrAPendingRevocationIsRefused) {
  // Signed in already: the new session is revoked, the old one kept.
  auto c = fresh();
  auto first = sign_in(*c);
  auto second = standin->mint(kScopes);
  auto refused = c->complete_sign_in(issued_from(second), kScopes);
  EXPECT_EQ(text_of(refused), "local conflict: already signed in; sign out first");
  EXPECT_TRUE(standin->session_ended(second.device_id));
  EXPECT_FALSE(standin->session_ended(first.device_id));
  EXPECT_EQ(stored_token(), first.access_token);

  // A sign-out whose clear failed leaves the session pending revocation.
  vault->fail_clear = true;
  ASSERT_FALSE(c->sign_out());
  auto third = standin->mint(kScopes);
  EXPECT_EQ(text_of(c->complete_sign_in(issued_from(third), kScopes)),
            "local conflict: already signed in; sign out first");
  EXPECT_TRUE(standin->session_ended(third.device_id));
  EXPECT_FALSE(standin->session_ended(first.device_id));
  // The next sign-out revokes the pending one.
  auto confirmed = c->sign_out();
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(*confirmed);
  EXPECT_TRUE(standin->session_ended(first.device_id));

  // A consuming document does not block a sign-in: it is replaced.
  auto d = fresh();
  vault->bytes = Stored::consuming(Stored::ready(standin->origin(), "c", issued_from(first), std::nullopt)).to_bytes();
  EXPECT_TRUE(d->status().sign_in_required);
  auto fourth = sign_in(*d);
  EXPECT_EQ(stored_phase(), "ready");
  EXPECT_EQ(stored_token(), fourth.access_token);
  EXPECT_TRUE(d->status().cleanup_unconfirmed);
}

TEST_F(CoordinatorTest, RefreshOutcomes) {
  struct Expect {
    std::string result;  // "ok" or the error code
    std::string phase;   // of the stored document
    bool signed_in;
    bool sign_in_required;
    int refreshes;                       // requests to /auth/refresh
    std::vector<std::string> revoked;    // "old" or "new": whose token revoked, in order
    std::string pending;                 // "", "old" or "new": revoked by a later sign-out
  };
  struct Case {
    const char* name;
    std::function<void(CoordinatorTest&)> before;
    Expect expect;
  };
  const std::string refresh_path = "/api/native/v1/auth/refresh";
  const auto wrong = [](WrongRotation how) { return [how](CoordinatorTest& t) { t.standin->rotate_wrongly(how); }; };
  const Expect refused_rotation{"sign_in_required", "consuming", false, true, 1, {"new"}, ""};
  const Case cases[] = {
      {"success", nullptr, {"ok", "ready", true, false, 1, {}, "new"}},
      {"the consuming write fails", [](CoordinatorTest& t) { t.vault->saves_before_failure = 0; },
       {"sign_in_required", "ready", false, false, 0, {}, "old"}},
      {"refused with 400",
       [&](CoordinatorTest& t) {
         t.standin->add_fault("POST", refresh_path, 1,
                              Fault::answer({400, "application/json", {}, CloudStandIn::error_envelope("invalid_grant", "no")}));
       },
       {"sign_in_required", "consuming", false, true, 1, {"old"}, ""}},
      {"a reply that is no token set",
       [&](CoordinatorTest& t) {
         t.standin->add_fault("POST", refresh_path, 1, Fault::answer({200, "application/json", {}, R"({"ok":true})"}));
       },
       {"sign_in_required", "consuming", false, true, 1, {"old"}, ""}},
      {"the reply dropped after rotation", [&](CoordinatorTest& t) { t.standin->add_fault("POST", refresh_path, 1, Fault::drop(true)); },
       {"sign_in_required", "consuming", false, true, 1, {"old"}, ""}},
      {"the same refresh token again", wrong(WrongRotation::SameRefreshToken), refused_rotation},
      {"another family expiry", wrong(WrongRotation::OtherFamily), refused_rotation},
      {"another device", wrong(WrongRotation::OtherDevice), refused_rotation},
      {"other scopes", wrong(WrongRotation::OtherScopes), refused_rotation},
      {"storing the rotated set fails", [](CoordinatorTest& t) { t.vault->saves_before_failure = 1; },
       {"sign_in_required", "consuming", false, true, 1, {}, "new"}},
  };
  for (const auto& c : cases) {
    auto coordinator = fresh();
    auto minted = sign_in(*coordinator);
    standin->clear_log();
    if (c.before) c.before(*this);
    auto result = coordinator->refresh_after_unauthorized(account_of(minted));
    const Expect& e = c.expect;
    EXPECT_EQ(result ? "ok" : result.error().code(), e.result) << c.name;
    EXPECT_EQ(stored_phase(), e.phase) << c.name;
    const auto s = coordinator->status();
    EXPECT_EQ(s.signed_in, e.signed_in) << c.name;
    EXPECT_EQ(s.sign_in_required, e.sign_in_required) << c.name;
    EXPECT_EQ(count("/auth/refresh"), e.refreshes) << c.name;

    // Whose token each revocation carried: the old access token or another.
    auto name_token = [&](const std::string& line) {
      const std::string token = line.substr(37);
      return token == minted.access_token ? std::string("old") : std::string("new");
    };
    std::vector<std::string> revoked;
    for (const auto& line : revocations()) revoked.push_back(name_token(line));
    EXPECT_EQ(revoked, e.revoked) << c.name;
    if (result) {
      EXPECT_NE(result->value, minted.access_token) << c.name;
      EXPECT_EQ(result->value, stored_token()) << c.name;
      EXPECT_EQ(result->account, account_of(minted)) << c.name;
      auto d = vault->document();
      ASSERT_TRUE(d && d->identity) << c.name;
      EXPECT_EQ(d->identity->account_id, minted.account_id) << c.name;
      EXPECT_EQ(d->client_id, CLIENT_ID) << c.name;
      EXPECT_TRUE(fs::exists(state / MARKER_FILE)) << c.name;
    }
    // A later sign-out revokes what was left pending (or the stored set).
    standin->clear_log();
    ASSERT_TRUE(coordinator->sign_out()) << c.name;
    std::vector<std::string> later;
    for (const auto& line : revocations()) later.push_back(name_token(line));
    if (e.pending.empty()) {
      EXPECT_TRUE(later.empty()) << c.name;
    } else {
      EXPECT_EQ(later, std::vector<std::string>{e.pending}) << c.name;
    }
  }
}

TEST_F(CoordinatorTest, RefreshForAnotherDeviceSendsNothing) {
  auto c = fresh();
  auto minted = sign_in(*c);
  standin->clear_log();
  auto result = c->refresh_after_unauthorized(Account{minted.account_id, "44444444-4444-4444-8444-444444444444"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "sign_in_required");
  EXPECT_TRUE(standin->requests().empty());
  EXPECT_TRUE(c->status().signed_in);
}

TEST_F(CoordinatorTest, ARefreshThatNeverLeftKeepsTheDeviceSignedIn) {
  auto c = fresh();
  auto minted = sign_in(*c);
  standin.reset();  // nothing answers on the port any more
  auto result = c->refresh_after_unauthorized(account_of(minted));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "transport_unavailable") << result.error().text();
  EXPECT_TRUE(c->status().signed_in);
  EXPECT_FALSE(c->status().sign_in_required);
  EXPECT_EQ(stored_phase(), "ready");
  EXPECT_EQ(stored_token(), minted.access_token);
  auto token = c->access_token(account_of(minted));
  ASSERT_TRUE(token);
  EXPECT_EQ(token->value, minted.access_token);
}

TEST_F(CoordinatorTest, AHeldRefreshMakesTokenRequestsWaitForTheRotatedToken) {
  auto c = fresh();
  auto minted = sign_in(*c);
  standin->clear_log();
  standin->add_fault("POST", "/api/native/v1/auth/refresh", 1, Fault::hold());
  service::CoordinatorRef ref(c);
  std::expected<AccessToken, SyncError> refreshed = std::unexpected(SyncError::busy());
  std::thread refresher([&] { refreshed = ref.refresh_after_unauthorized(account_of(minted)); });
  ASSERT_TRUE(testing::eventually([&] { return standin->held() == 1; }, 10s));
  const auto during = c->status();
  EXPECT_FALSE(during.signed_in);
  EXPECT_TRUE(during.sign_in_required);
  EXPECT_FALSE(c->account());

  std::expected<AccessToken, SyncError> waited = std::unexpected(SyncError::busy());
  std::thread reader([&] { waited = ref.access_token(account_of(minted)); });
  std::this_thread::sleep_for(100ms);
  standin->release();
  refresher.join();
  reader.join();
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  ASSERT_TRUE(waited) << waited.error().text();
  EXPECT_EQ(waited->value, refreshed->value);
  EXPECT_NE(waited->value, minted.access_token);
  EXPECT_EQ(count("/auth/refresh"), 1);
  EXPECT_TRUE(c->status().signed_in);
}

TEST_F(CoordinatorTest, UpgradeOutcomes) {
  struct Expect {
    std::string text;  // "ok" or the error's text
    std::string phase;
    bool signed_in;
    std::string stored;                // "old", "new" or "" for none: whose token the store holds
    std::vector<std::string> revoked;  // whose token each revocation carried
    std::string pending;
  };
  struct Case {
    const char* name;
    std::function<void(CoordinatorTest&)> before;
    Expect expect;
  };
  const std::string upgrade_path = "/api/native/v1/auth/upgrade";
  auto refuse = [upgrade_path](int status, std::string code) {
    return [=](CoordinatorTest& t) {
      t.standin->add_fault("POST", upgrade_path, 1,
                           Fault::answer({status, "application/json", {}, CloudStandIn::error_envelope(code, "no")}));
    };
  };
  const std::string ended = "sign in again to reconnect; local files and pending changes are kept";
  const Case cases[] = {
      {"success", nullptr, {"ok", "ready", true, "new", {}, "new"}},
      {"the consuming write fails", [](CoordinatorTest& t) { t.vault->saves_before_failure = 0; },
       {"unsupported: the credential store could not be updated; try again", "ready", true, "old", {}, "old"}},
      {"refused with another code", refuse(400, "consent_denied"),
       {"local conflict: publishing was not added (consent_denied); this device is still signed in. Start again", "ready",
        true, "old", {}, "old"}},
      {"refresh reused", refuse(400, "refresh_reused"), {ended, "consuming", false, "", {"old"}, ""}},
      {"a refusal without a code",
       [upgrade_path](CoordinatorTest& t) {
         t.standin->add_fault("POST", upgrade_path, 1, Fault::answer({400, "application/json", {}, R"({"error":{}})"}));
       },
       {ended, "consuming", false, "", {"old"}, ""}},
      {"answered 503", refuse(503, "unavailable"), {ended, "consuming", false, "", {"old"}, ""}},
      {"a widened set without the publishing scope", [](CoordinatorTest& t) { t.standin->rotate_wrongly(WrongRotation::OtherScopes); },
       {ended, "consuming", false, "", {"new"}, ""}},
      {"storing the widened set fails", [](CoordinatorTest& t) { t.vault->saves_before_failure = 1; },
       {ended, "consuming", false, "", {}, "new"}},
  };
  for (const auto& c : cases) {
    auto coordinator = fresh();
    auto minted = sign_in(*coordinator);
    standin->clear_log();
    if (c.before) c.before(*this);
    auto result = coordinator->redeem_upgrade("the-code", "the-verifier", "http://127.0.0.1:9/oauth/callback");
    const Expect& e = c.expect;
    EXPECT_EQ(text_of(result), e.text) << c.name;
    EXPECT_EQ(stored_phase(), e.phase) << c.name;
    EXPECT_EQ(coordinator->status().signed_in, e.signed_in) << c.name;
    auto whose = [&](const std::string& token) {
      return token.empty() ? std::string() : token == minted.access_token ? std::string("old") : std::string("new");
    };
    EXPECT_EQ(whose(stored_token()), e.stored) << c.name;
    std::vector<std::string> revoked;
    for (const auto& line : revocations()) revoked.push_back(whose(line.substr(37)));
    EXPECT_EQ(revoked, e.revoked) << c.name;
    if (result) {
      EXPECT_EQ(result->account_id, minted.account_id);
      EXPECT_TRUE(has_publish_scope(coordinator->status().scopes));
    }
    for (const auto& r : standin->requests())
      if (r.path == upgrade_path) {
        EXPECT_EQ(r.body, R"({"clientId":"ybaqgge-iexm-oglll-x8","code":"the-code","codeVerifier":"the-verifier",)"
                          R"("redirectUri":"http://127.0.0.1:9/oauth/callback","refreshToken":")" +
                              minted.refresh_token + "\"}")
            << c.name;
        EXPECT_FALSE(r.header("Authorization")) << c.name;
        EXPECT_FALSE(r.header("Idempotency-Key")) << c.name;
      }
    standin->clear_log();
    ASSERT_TRUE(coordinator->sign_out()) << c.name;
    std::vector<std::string> later;
    for (const auto& line : revocations()) later.push_back(whose(line.substr(37)));
    if (e.pending.empty()) {
      EXPECT_TRUE(later.empty()) << c.name;
    } else {
      EXPECT_EQ(later, std::vector<std::string>{e.pending}) << c.name;
    }
  }
}

TEST_F(CoordinatorTest, UpgradeOfADocumentWithoutIdentityStoresButAsksForSignIn) {
  auto c = fresh();
  auto minted = standin->mint(kScopes);
  vault->bytes = Stored::ready(standin->origin(), std::string(CLIENT_ID), issued_from(minted), std::nullopt).to_bytes();
  auto result = c->redeem_upgrade("code", "verifier", "http://127.0.0.1:9/oauth/callback");
  EXPECT_EQ(code_of(result), "sign_in_required");
  EXPECT_EQ(stored_phase(), "ready");
  EXPECT_NE(stored_token(), minted.access_token);
  EXPECT_TRUE(has_publish_scope(vault->document()->credential->scopes));
}

TEST_F(CoordinatorTest, StoredDocumentsAndSignOutEdgeCases) {
  // Another issuer's document: signed out, reported, left in the store.
  auto c = fresh();
  auto minted = standin->mint(kScopes);
  const std::string foreign = Stored::ready("https://other.example", "c", issued_from(minted), std::nullopt).to_bytes();
  vault->bytes = foreign;
  EXPECT_EQ(c->status().vault_error, "issuer mismatch");
  EXPECT_FALSE(c->status().signed_in);
  EXPECT_FALSE(c->account());
  EXPECT_EQ(vault->bytes, foreign);

  // Unreadable and invalid documents.
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  Issued other_audience = issued_from(minted);
  other_audience.audience = "https://other.example/api/native/v1";
  const Case cases[] = {
      {"not a document", "{]", "stored credential could not be read"},
      {"phase done", R"({"issuer":"i","clientId":"c","accountId":"a","deviceId":"d","phase":"done"})",
       "stored credential could not be read"},
      {"ready without credential",
       R"({"issuer":")" + standin->origin() + R"(","clientId":"c","accountId":"a","deviceId":"d","phase":"ready"})",
       "stored credential is not valid for this profile"},
      {"another audience", Stored::ready(standin->origin(), "c", other_audience, std::nullopt).to_bytes(),
       "stored credential is not valid for this profile"},
  };
  for (const auto& k : cases) {
    auto d = fresh();
    vault->bytes = k.bytes;
    EXPECT_EQ(d->status().vault_error, k.error) << k.name;
    EXPECT_FALSE(d->account()) << k.name;
  }

  // A consuming document: sign-in required; sign-out clears it, asking nothing.
  auto consuming = fresh();
  vault->bytes = Stored::consuming(Stored::ready(standin->origin(), "c", issued_from(minted), std::nullopt)).to_bytes();
  auto s = consuming->status();
  EXPECT_FALSE(s.signed_in);
  EXPECT_TRUE(s.sign_in_required);
  EXPECT_TRUE(s.cleanup_unconfirmed);
  standin->clear_log();
  EXPECT_EQ(signed_out(consuming->sign_out()), "true");
  EXPECT_FALSE(vault->bytes);
  EXPECT_TRUE(standin->requests().empty());
  EXPECT_FALSE(consuming->status().sign_in_required);
  // A reset keeps the unconfirmed clean-up.
  ASSERT_TRUE(consuming->reset_vault());
  EXPECT_TRUE(consuming->status().cleanup_unconfirmed);

  // A locked store: its text, from one read however often it is asked.
  auto locked = fresh();
  vault->load_error = VaultError{VaultError::Kind::Locked, "shut"};
  EXPECT_EQ(locked->status().vault_error, "secure storage is locked: shut");
  EXPECT_FALSE(locked->account());
  EXPECT_EQ(locked->status().vault_error, "secure storage is locked: shut");
  EXPECT_EQ(vault->loads, 1);
}

TEST_F(CoordinatorTest, AFailedReadIsRememberedUntilTheStoreChanges) {
  const std::string ready =
      Stored::ready(standin->origin(), "c", issued_from(standin->mint(kScopes)), std::nullopt).to_bytes();
  struct Case {
    const char* name;
    std::function<void(Coordinator&)> change;
    int reads;       // by the change and the status after it
    bool signed_in;  // that status
  };
  const Case cases[] = {
      {"nothing", [](Coordinator&) {}, 0, false},
      {"an unlock the store refuses", [](Coordinator& c) { EXPECT_FALSE(c.unlock(kPass, false)); }, 0, false},
      {"an unlock",
       [this](Coordinator& c) {
         vault->accepts_unlock = true;
         EXPECT_TRUE(c.unlock(kPass, false));
       },
       1, true},
      {"a reset", [](Coordinator& c) { EXPECT_TRUE(c.reset_vault()); }, 1, false},
      {"a sign-in's first check", [](Coordinator& c) { EXPECT_TRUE(c.vault_ready()); }, 2, true},
      {"the emptiness check", [](Coordinator& c) { EXPECT_EQ(c.vault_empty(), std::optional<bool>(false)); }, 2, true},
      // A completed sign-in reads the store before writing: the credential
      // it could not show before is not written over.
      {"a completed sign-in",
       [this](Coordinator& c) {
         EXPECT_EQ(code_of(c.complete_sign_in(issued_from(standin->mint(kScopes)), kScopes)), "local_conflict");
       },
       1, true},
      {"a completed sign-in over an empty store",
       [this](Coordinator& c) {
         vault->bytes.reset();
         EXPECT_EQ(code_of(c.complete_sign_in(issued_from(standin->mint(kScopes)), kScopes)), "ok");
       },
       1, true},
  };
  for (const auto& k : cases) {
    auto c = fresh();
    vault->load_error = VaultError{VaultError::Kind::Absent, "no Secret Service answers here"};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(c->status().vault_error, "no secure storage in this session: no Secret Service answers here") << k.name;
      EXPECT_FALSE(c->account()) << k.name;
      EXPECT_FALSE(c->bearer()) << k.name;
    }
    EXPECT_EQ(vault->loads, 1) << k.name;
    // The store answers from now on, holding a credential.
    vault->load_error.reset();
    vault->bytes = ready;
    k.change(*c);
    EXPECT_EQ(c->status().signed_in, k.signed_in) << k.name;
    EXPECT_EQ(vault->loads, 1 + k.reads) << k.name;
  }
}

TEST_F(CoordinatorTest, SignOutOutcomes) {
  // The service unreachable: signed out here, marker gone, not confirmed.
  auto c = fresh();
  sign_in(*c);
  ASSERT_TRUE(fs::exists(state / MARKER_FILE));
  standin.reset();
  EXPECT_EQ(signed_out(c->sign_out()), "false");
  EXPECT_FALSE(vault->bytes);
  EXPECT_FALSE(fs::exists(state / MARKER_FILE));
  EXPECT_TRUE(c->status().cleanup_unconfirmed);
  EXPECT_FALSE(c->status().signed_in);
  auto restarted = CloudStandIn::start();
  ASSERT_TRUE(restarted) << restarted.error();
  standin = std::move(*restarted);

  // A revocation answered for another device confirms nothing.
  auto d = fresh();
  auto minted = sign_in(*d);
  standin->add_fault("POST", "/api/native/v1/devices/" + minted.device_id + "/revoke", 1,
                     Fault::answer({200, "application/json", {},
                                    R"({"deviceId":"99999999-9999-4999-8999-999999999999","status":"revoked"})"}));
  EXPECT_EQ(signed_out(d->sign_out()), "false");
  EXPECT_TRUE(d->status().cleanup_unconfirmed);

  // An expired access token: one refresh, the rotated token revokes, and
  // nothing of it is stored.
  auto e = fresh();
  auto expired = sign_in(*e);
  standin->expire_access_token(expired.access_token);
  standin->clear_log();
  EXPECT_EQ(signed_out(e->sign_out()), "true");
  EXPECT_TRUE(standin->session_ended(expired.device_id));
  EXPECT_FALSE(e->status().cleanup_unconfirmed);
  EXPECT_FALSE(vault->bytes);
  const auto log = standin->requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + expired.access_token);
  EXPECT_EQ(log[1].path, "/api/native/v1/auth/refresh");
  EXPECT_TRUE(log[2].path.ends_with("/revoke"));
  EXPECT_NE(log[2].header("Authorization"), log[0].header("Authorization"));
  for (const auto& r : {log[0], log[2]}) {
    EXPECT_EQ(r.body, "{}");
    EXPECT_TRUE(zevaved_core::sync::wire::valid_id(r.header("Idempotency-Key").value_or("")));
  }
  EXPECT_NE(log[0].header("Idempotency-Key"), log[2].header("Idempotency-Key"));
}

TEST_F(CoordinatorTest, StoreQueriesWithoutTheCoordinatorsLocks) {
  // A keyring in a session without Secret Service: the marker decides.
  set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-bus").string());
  auto keyring = make(vault::for_profile("default", state));
  EXPECT_EQ(keyring->vault_empty(), std::optional<bool>(true));
  testing::write_file(state / MARKER_FILE, "");
  EXPECT_EQ(keyring->vault_empty(), std::nullopt);
  // The same store with no marker path: nothing was ever kept there.
  auto unmarked = std::make_shared<Coordinator>(*http::ApiClient::create(standin->origin(), true), "c",
                                                vault::for_profile("default", state), std::nullopt);
  EXPECT_EQ(unmarked->vault_empty(), std::optional<bool>(true));

  // A passphrase vault not made yet: empty, and not ready without a load.
  auto passphrase = make(std::make_shared<vault::passphrase::PassphraseVault>(state, "default"));
  EXPECT_EQ(passphrase->vault_empty(), std::optional<bool>(true));
  auto ready = passphrase->vault_ready();
  ASSERT_FALSE(ready);
  EXPECT_EQ(ready.error().text(), "secure storage is unavailable: create the passphrase vault first: zevaved auth unlock");

  // A memory store: holding something, and unknown while it cannot be read.
  auto c = fresh();
  EXPECT_EQ(c->vault_empty(), std::optional<bool>(true));
  vault->bytes = "x";
  EXPECT_EQ(c->vault_empty(), std::optional<bool>(false));
  vault->load_error = VaultError{VaultError::Kind::Locked, "shut"};
  EXPECT_EQ(c->vault_empty(), std::nullopt);
}

TEST_F(CoordinatorTest, NoFileOfThePassphraseVaultsFolderHoldsAToken) {
  auto store = std::make_shared<vault::passphrase::PassphraseVault>(state, "default");
  auto c = make(store);
  ASSERT_TRUE(c->unlock(kPass, true));
  auto minted = sign_in(*c);
  ASSERT_TRUE(c->status().signed_in);
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string bytes = testing::read_file(entry.path());
    EXPECT_EQ(bytes.find(minted.access_token), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(minted.refresh_token), std::string::npos) << entry.path();
  }
  EXPECT_GE(files, 1);
  // Another store on the same file reads the document back once unlocked.
  auto again = make(std::make_shared<vault::passphrase::PassphraseVault>(state, "default"));
  EXPECT_FALSE(again->status().signed_in);
  ASSERT_TRUE(again->unlock(kPass, false));
  EXPECT_TRUE(again->status().signed_in);
}

TEST_F(CoordinatorTest, AChildKilledDuringARefreshLeavesSignInRequired) {
  for (const bool after_rotation : {false, true}) {
    const char* name = after_rotation ? "after rotating" : "before rotating";
    fs::remove_all(state);
    fs::create_directories(state);
    auto store = std::make_shared<vault::passphrase::PassphraseVault>(state, "default");
    auto c = make(store);
    ASSERT_TRUE(c->unlock(kPass, true));
    auto minted = sign_in(*c);
    standin->clear_log();
    standin->add_fault("POST", "/api/native/v1/auth/refresh", 1, Fault::hold(after_rotation));
    const pid_t pid = ::fork();
    if (pid == 0) {
      (void)c->refresh_after_unauthorized(account_of(minted));
      ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    const bool held = testing::eventually([&] { return standin->held() == 1; }, 20s);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    standin->release();
    ASSERT_TRUE(held) << name;

    auto next = make(std::make_shared<vault::passphrase::PassphraseVault>(state, "default"));
    ASSERT_TRUE(next->unlock(kPass, false)) << name;
    const auto s = next->status();
    EXPECT_FALSE(s.signed_in) << name;
    EXPECT_TRUE(s.sign_in_required) << name;
    EXPECT_TRUE(s.cleanup_unconfirmed) << name;
    int presented = 0;
    for (const auto& r : standin->requests()) presented += r.body.find(minted.refresh_token) != std::string::npos;
    EXPECT_EQ(presented, 1) << name;
  }
}

}  // namespace
}  // namespace zevaved_host::credentials
