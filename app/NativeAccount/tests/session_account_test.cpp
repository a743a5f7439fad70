// The session's account and sync actions against a real host pointed at the
// cloud stand-in, the session made as the app makes it, the browser being the
// desktop opener stand-in that follows the consent page: sign-in outcomes,
// device recovery, the publishing upgrade, sign-out and an account switched
// behind the app's back. The consent-address check, the sync gates and the
// recovery replies the real host cannot be made to give run on a scripted
// host.
#include <QTest>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "counting_relay.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_engine_client/host_records.h"
#include "ruroz_native_account/engine_host_settings.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_native_account/system_account_browser.h"
#include "scripted_host.h"
#include "session_helpers.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/private_bus.h"

using ruroz::AccountConfiguration;
using ruroz::AccountGrant;
using ruroz::EngineClient;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using ruroz::SyncTrigger;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::PrivateBus;
namespace fs = std::filesystem;
namespace tasks = ruroz::tasks;
using namespace std::chrono_literals;

using session_helpers::waitLong;

namespace {

constexpr int patience = 30000;
const std::string cancelledText = "Sign-in was cancelled.";
const std::string recoveryShown =
    "This computer has preserved changes from an earlier sign-in. Review recovery before syncing.";
const std::string recoveryApplied = "Earlier changes are preserved. Review each skill before syncing it again.";
const std::string recoveryStale =
    "Something changed since you reviewed this. Check the counts below again before continuing.";
const std::string recoveryExpired =
    "The earlier review expired. Check the counts below again, then choose Keep Earlier Changes.";
const std::string accountA = "11111111-1111-4111-8111-111111111111";

std::string requestToken(std::size_t n) { return std::string(n, 'A'); }

// A status snapshot of a signed-in account, as the scripted host answers it;
// `running` marks the one a busy host kept from earlier.
JSONValue recoverySnapshot(bool deviceRecoveryRequired, bool running = false) {
  return JSONValue::object(
      {{"account", JSONValue::object({{"signedIn", true},
                                      {"account", JSONValue::object({{"accountId", accountA}, {"displayName", "Ann"}})}})},
       {"deviceRecoveryRequired", deviceRecoveryRequired},
       {"running", running}});
}

JSONValue recoveryReview(const std::string& token, JSONValue changes, JSONValue skills) {
  return JSONValue::object({{"kind", "deviceRecovery"},
                            {"reviewToken", token},
                            {"expiresAt", std::int64_t{4102444800}},
                            {"previousDevice", "22222222-2222-4222-8222-222222222222"},
                            {"newDevice", "33333333-3333-4333-8333-333333333333"},
                            {"preservedOperations", std::move(changes)},
                            {"localSkills", std::move(skills)}});
}

// A session on a scripted host's endpoint, with a loopback test issuer.
std::unique_ptr<PersonalSyncSession> scriptedSession(scripted_host::ScriptedHost& host, const fs::path& home) {
  return std::make_unique<PersonalSyncSession>(ruroz::Library::open(home), AccountConfiguration::production(true),
                                               std::make_unique<EngineClient>(host.client().configuration()), false,
                                               [](const QUrl&) { return false; });
}

tasks::Task<void> refreshStatusInto(PersonalSyncSession* session, std::optional<ruroz::AppResult<bool>>* out) {
  *out = co_await session->refreshHostStatus();
}

}  // namespace

class SessionAccountTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  std::optional<PrivateBus> bus;
  std::unique_ptr<CloudStandIn> standin;
  std::unique_ptr<EngineClient> starter;  // the app's own client; starts the host
  std::unique_ptr<counting_relay::CountingRelay> relay;
  std::unique_ptr<PersonalSyncSession> session;

  // The opener stand-in's next runs: follow the address or not, and exit so.
  void browser(bool follow, int exitCode = 0) {
    const fs::path folder = sandbox.home / ".opener-standin";
    fs::create_directories(folder);
    std::ofstream(folder / "control.json") << "{\"follow\": " << (follow ? "true" : "false")
                                           << ", \"exit\": " << exitCode << "}";
  }

  // A host for the sandbox's library, pointed at the stand-in with its
  // credentials in a private keyring, and the session the app would make for
  // it, whose requests the relay counts.
  void startRealHost() {
    bus.emplace(true);
    QVERIFY2(!bus->address().empty(), bus->reason().c_str());
    sandbox.setEnv("DBUS_SESSION_BUS_ADDRESS", bus->address());
    auto started = CloudStandIn::start();
    QVERIFY2(started, started ? "" : started.error().c_str());
    standin = std::move(*started);
    const auto profile = sandbox.configuration(std::nullopt).profile;
    fs::create_directories(profile.stateDirectory);
    std::ofstream(fs::path(profile.stateDirectory) / "profile.json") << "{\"issuer\": \"" << standin->origin() << "\"}";
    sandbox.setEnv("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    sandbox.setEnv("ZEVAVED_TEST_ISSUER", standin->origin());
    sandbox.setEnv("ZEVAVED_TEST_SIGNIN_SECOND_MS", "20");
    sandbox.setEnv("ZEVAVED_TEST_IDLE_TIMEOUT_MS", "20000");
    sandbox.setEnv("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    browser(true);

    const auto library = ruroz::Library::open(sandbox.library, sandbox.root / "support");
    starter = ruroz::EngineHostSettings::client(library, ruroz::MacBuildEnvironment::production,
                                                fs::path(ZEVAVED_BINARY).parent_path().string(),
                                                ruroz::MacBuildEnvironment::buildInfo());
    QVERIFY(starter);
    const auto welcome = starter->connect();
    sandbox.track(welcome);
    QVERIFY2(welcome, welcome ? "" : welcome.error().userMessage().c_str());

    auto configuration = starter->configuration();
    relay = std::make_unique<counting_relay::CountingRelay>(configuration.profile.endpoint().value());
    configuration.connector = relay->connector();
    session = std::make_unique<PersonalSyncSession>(library, AccountConfiguration::production(true),
                                                    std::make_unique<EngineClient>(std::move(configuration)), false,
                                                    ruroz::SystemAccountBrowser::openInDefaultBrowser);
    session->setAvailable(true);
  }

  int count(const std::string& method) {
    const auto methods = relay->methods();
    return static_cast<int>(std::count(methods.begin(), methods.end(), method));
  }

  // The account and device the host's sync is attached to, once it is.
  std::optional<ruroz::SyncAccount> attachedAtHost() {
    std::optional<ruroz::SyncAccount> attached;
    real_host::eventually(
        [&] {
          auto status = starter->call("status.snapshot", JSONValue::object());
          if (!status) return false;
          if (auto read = ruroz::SyncAccount::read((*status)["sync"]["attached"])) attached = *read;
          return attached.has_value();
        },
        30s);
    return attached;
  }

  // Signs the session in through the browser and waits until it is idle.
  void signInAndSettle() {
    session->signIn("laptop", AccountGrant::standard);
    QTRY_VERIFY_WITH_TIMEOUT(session->identity() && !session->busy(), patience);
  }

  std::optional<ruroz::AppResult<bool>> refresh() {
    std::optional<ruroz::AppResult<bool>> out;
    tasks::TaskScope scope(this);
    scope.start(refreshStatusInto(session.get(), &out));
    [&] { QTRY_VERIFY_WITH_TIMEOUT(out.has_value(), patience); }();
    return out;
  }

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() {
    if (standin) standin->release();
    session.reset();
    starter.reset();
    relay.reset();
    sandbox.tearDown();
    bus.reset();
    standin.reset();
  }

  // Only an address that passes the issuer's rules is opened, and plain http
  // only on a loopback issuer.
  void consentAddress() {
    const std::string production = ruroz::MacBuildEnvironment(ruroz::MacBuildEnvironment::production).origin();
    const std::string path = "/native/authorize?request=" + requestToken(43);
    struct Case {
      const char* name;
      std::optional<std::string> testIssuer;  // none: the production service
      std::optional<std::string> address;
      bool opened;
    };
    const Case cases[] = {
        {"no address", "http://127.0.0.1:4567", std::nullopt, false},
        {"loopback http", "http://127.0.0.1:4567", "http://127.0.0.1:4567" + path, true},
        {"localhost http", "http://localhost:4567", "http://localhost:4567" + path, true},
        {"IPv6 loopback http", "http://[::1]:4567", "http://[::1]:4567" + path, true},
        {"https on an http issuer", "http://127.0.0.1:4567", "https://127.0.0.1:4567" + path, false},
        {"another port", "http://127.0.0.1:4567", "http://127.0.0.1:4568" + path, false},
        {"not an address", "http://127.0.0.1:4567", "http://[127.0.0.1:4567" + path, false},
        {"request too short", "http://127.0.0.1:4567", "http://127.0.0.1:4567/native/authorize?request=abc", false},
        {"production https", std::nullopt, production + path, true},
        {"http on the production issuer", std::nullopt, "http" + production.substr(5) + path, false},
    };
    for (const auto& c : cases) {
      sandbox.setEnv("ZEVAVED_ALLOW_LOOPBACK_ISSUER", c.testIssuer ? std::optional<std::string>("1") : std::nullopt);
      sandbox.setEnv("ZEVAVED_TEST_ISSUER", c.testIssuer);
      const PersonalSyncSession s(ruroz::Library::open(sandbox.library), AccountConfiguration::production(true),
                                  nullptr, false, [](const QUrl&) { return false; });
      const auto url = s.validatedConsentURL(c.address);
      QVERIFY2(url.has_value() == c.opened, c.name);
      if (c.opened) QCOMPARE(url->toString(QUrl::FullyEncoded).toStdString(), *c.address);
    }
  }

  void signIn_data() {
    QTest::addColumn<bool>("follow");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("deny");
    QTest::addColumn<bool>("cancelWhileWaiting");
    QTest::addColumn<QString>("message");  // empty: none
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<int>("syncs");
    QTest::addColumn<int>("cancels");
    QTest::newRow("approved") << true << 0 << false << false << QString() << true << 1 << 0;
    QTest::newRow("denied") << true << 0 << true << false << QString::fromStdString(cancelledText) << false << 0 << 0;
    QTest::newRow("browser refuses")
        << false << 1 << false << false
        << QString::fromStdString(std::string(ruroz::userText(ruroz::AccountFailure::invalidResponse))) << false << 0
        << 1;
    QTest::newRow("cancelled while waiting")
        << false << 0 << false << true << QString::fromStdString(cancelledText) << false << 0 << 1;
  }

  void signIn() {
    QFETCH(bool, follow);
    QFETCH(int, exitCode);
    QFETCH(bool, deny);
    QFETCH(bool, cancelWhileWaiting);
    QFETCH(QString, message);
    QFETCH(bool, signedIn);
    QFETCH(int, syncs);
    QFETCH(int, cancels);
    if (!PrivateBus::tools_present()) QSKIP("dbus-run-session or gnome-keyring-daemon is missing");
    startRealHost();
    if (QTest::currentTestFailed()) return;
    browser(follow, exitCode);
    if (deny) standin->set_browser_decision(CloudStandIn::BrowserDecision::Deny);
    const std::optional<std::string> expected =
        message.isEmpty() ? std::nullopt : std::optional<std::string>(message.toStdString());

    session->signIn("laptop", AccountGrant::standard);
    QVERIFY(session->busy());
    if (cancelWhileWaiting) {
      QTRY_VERIFY_WITH_TIMEOUT(count("auth.login.wait") >= 1, patience);
      session->cancelSignIn();
      QCOMPARE(session->message(), expected);
      QVERIFY(!session->busy());
      QVERIFY(!session->hostAttempt());
      // The host drops the attempt and the status follows; nothing the
      // cancelled flow might still learn shows.
      QTRY_VERIFY_WITH_TIMEOUT(count("auth.login.cancel") == 1 && count("status.snapshot") >= 1, patience);
      QTest::qWait(400);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), patience);
    }
    QCOMPARE(session->message(), expected);
    QVERIFY(!session->busy());
    QCOMPARE(session->identity().has_value(), signedIn);
    if (signedIn) QCOMPARE(session->identity()->displayName, std::string("Stand-in User"));
    QVERIFY(!session->hostAttempt());
    QCOMPARE(count("sync.once"), syncs);
    QCOMPARE(count("auth.login.cancel"), cancels);
  }

  // The account signs in here again as a new device. Its earlier sign-in
  // kept nothing (no unsent change, no synced skill): there is nothing to
  // review, so the session takes it over at once, with no box and no line,
  // and the host's sync is attached to the new device. (With preserved work
  // the review waits for approval: deviceRecoveryApproval.)
  void deviceRecovery() {
    if (!PrivateBus::tools_present()) QSKIP("dbus-run-session or gnome-keyring-daemon is missing");
    startRealHost();
    if (QTest::currentTestFailed()) return;
    signInAndSettle();
    const std::string account = session->identity()->accountId;
    QVERIFY(attachedAtHost());
    session->signOut();
    QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), patience);
    QVERIFY(!session->identity());

    standin->set_browser_decision(CloudStandIn::BrowserDecision::Approve, account);
    relay->clear();
    signInAndSettle();
    QCOMPARE(session->identity()->accountId, account);
    QTRY_VERIFY_WITH_TIMEOUT(!session->busy() && session->status() && session->status()->account(), patience);
    QCOMPARE(count("review.deviceRecovery"), 1);
    QCOMPARE(count("operation.apply"), 1);
    QVERIFY(!session->deviceRecovery());
    QVERIFY(!session->hostRecoveryToken());
    QVERIFY(!session->hostRecoveryCounts());
    QVERIFY(session->message() != std::optional<std::string>(recoveryShown));
    QVERIFY(session->message() != std::optional<std::string>(recoveryApplied));
    QVERIFY(attachedAtHost());
    QCOMPARE(count("sync.once"), 0);
  }

  // The apply's outcomes in turn: a stale token brings a fresh review, a
  // refused apply spends the token, approving without one reviews afresh,
  // and an accepted one ends the recovery.
  void deviceRecoveryApproval() {
    int reviews = 0;
    std::vector<JSONValue> applies{scripted_host::errorReply("review_stale"),
                                   scripted_host::errorReply("internal", "broke")};
    bool recovered = false;
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) -> JSONValue {
      if (method == "status.snapshot") return JSONValue::object({{"result", recoverySnapshot(!recovered)}});
      if (method == "review.deviceRecovery") {
        ++reviews;
        return JSONValue::object(
            {{"result", recoveryReview("t" + std::to_string(reviews), reviews == 1 ? JSONValue("2") : JSONValue(reviews),
                                       JSONValue(std::int64_t{1}))}});
      }
      if (method == "operation.apply") {
        if (applies.empty()) {
          recovered = true;
          return JSONValue::object({{"result", JSONValue::object({{"recovered", true}})}});
        }
        JSONValue reply = applies.front();
        applies.erase(applies.begin());
        return reply;
      }
      return JSONValue();
    });
    session = scriptedSession(host, sandbox.library);
    session->setAvailable(true);
    auto first = refresh();
    QVERIFY(first && *first);
    QCOMPARE(session->message(), std::optional<std::string>(recoveryShown));
    QCOMPARE(session->hostRecoveryToken(), std::optional<std::string>("t1"));
    // A count that is no whole number counts none.
    QCOMPARE(session->hostRecoveryCounts(), std::optional(PersonalSyncSession::RecoveryCounts{0, 1}));

    struct Step {
      const char* name;
      std::vector<std::string> sent;  // after the previous step
      std::string message;
      std::optional<std::string> token;
      bool shown;
      std::optional<PersonalSyncSession::RecoveryCounts> counts;  // the fresh review's, once shown
    };
    const Step steps[] = {
        {"stale", {"operation.apply", "review.deviceRecovery", "status.snapshot"}, recoveryStale, "t2", true,
         PersonalSyncSession::RecoveryCounts{2, 1}},
        {"refused",
         {"operation.apply", "status.snapshot"},
         PersonalSyncSession::reportText(ruroz::AppFailure(ruroz::EngineError::host("internal", "", false))),
         std::nullopt,
         true,
         PersonalSyncSession::RecoveryCounts{2, 1}},
        {"no token", {"review.deviceRecovery", "status.snapshot"}, recoveryExpired, "t3", true,
         PersonalSyncSession::RecoveryCounts{3, 1}},
        {"applied", {"operation.apply", "status.snapshot"}, recoveryApplied, std::nullopt, false, std::nullopt},
    };
    std::size_t seen = host.requests().size();
    for (const auto& s : steps) {
      session->approveDeviceRecovery();
      QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), patience);
      const auto requests = host.requests();
      std::vector<std::string> sent;
      for (std::size_t i = seen; i < requests.size(); ++i) sent.push_back(requests[i].first);
      seen = requests.size();
      QVERIFY2(sent == s.sent, s.name);
      QVERIFY2(session->message() == std::optional<std::string>(s.message), s.name);
      QVERIFY2(session->hostRecoveryToken() == s.token, s.name);
      QVERIFY2(session->deviceRecovery().has_value() == s.shown, s.name);
      QVERIFY2(session->hostRecoveryCounts() == s.counts, s.name);
    }
    std::vector<std::string> applied;
    for (const auto& [method, params] : host.requests())
      if (method == "operation.apply") applied.push_back(params["reviewToken"].string().value_or(""));
    QCOMPARE(applied, (std::vector<std::string>{"t1", "t2", "t3"}));
  }

  void deviceRecoveryKeptThroughEarlierReads_data() {
    QTest::addColumn<bool>("keptSnapshot");
    QTest::newRow("a status read begun before the apply") << false;
    QTest::newRow("the snapshot a busy host kept from before the apply") << true;
  }

  // Kept earlier changes stay kept through a status read that shows the host
  // as it was before the apply. Recovered, the host refuses to review the
  // recovery again (account_mismatch, told in the review's own words); such
  // a read must not ask, and Keep's answer stays the result.
  void deviceRecoveryKeptThroughEarlierReads() {
    QFETCH(bool, keptSnapshot);
    std::atomic<bool> recovered{false};
    std::atomic<bool> holdNextRead{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> released{false};
    std::atomic<int> keptAnswers{keptSnapshot ? 1 : 0};
    scripted_host::ScriptedHost host([&](const std::string& method, const JSONValue&) -> JSONValue {
      if (method == "status.snapshot") {
        // What the host holds when the read arrives, answered once released.
        const bool before = !recovered;
        if (holdNextRead.exchange(false)) {
          holding = true;
          while (!released) std::this_thread::sleep_for(5ms);
        }
        const bool kept = !before && keptAnswers.fetch_sub(1) > 0;
        return JSONValue::object({{"result", recoverySnapshot(before || kept, kept)}});
      }
      if (method == "review.deviceRecovery") {
        if (recovered) return scripted_host::errorReply("account_mismatch");
        return JSONValue::object({{"result", recoveryReview("t1", JSONValue(std::int64_t{2}), JSONValue(std::int64_t{1}))}});
      }
      if (method == "operation.apply") {
        recovered = true;
        return JSONValue::object({{"result", JSONValue::object({{"recovered", true}})}});
      }
      return JSONValue();
    });
    // A held read is let go before the host goes, however the test ends.
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag = true; }
    } release{released};
    session = scriptedSession(host, sandbox.library);
    session->setAvailable(true);
    auto first = refresh();
    QVERIFY(first && first->has_value());
    QVERIFY(session->deviceRecovery());

    if (!keptSnapshot) {
      // A refresh the host's events asked for reads just before Keep.
      holdNextRead = true;
      session->scheduleHostRefresh(false);
      QTRY_VERIFY_WITH_TIMEOUT(holding, patience);
    }
    const std::size_t before = host.requests().size();
    session->approveDeviceRecovery();
    QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), patience);
    released = true;
    if (!keptSnapshot) QTRY_COMPARE_WITH_TIMEOUT(session->hostRefreshCount(), 1, patience);

    std::vector<std::string> sent;
    const auto requests = host.requests();
    for (std::size_t i = before; i < requests.size(); ++i) sent.push_back(requests[i].first);
    QCOMPARE(QString::fromStdString(session->message().value_or("(none)")), QString::fromStdString(recoveryApplied));
    QVERIFY2(std::ranges::find(sent, "review.deviceRecovery") == sent.end(), "the settled review was asked for again");
    QVERIFY(!session->deviceRecovery());
    QVERIFY(!session->hostRecoveryToken());
  }

  // The upgrade's outcomes: only an approved consent turns publishing on.
  void publishing() {
    if (!PrivateBus::tools_present()) QSKIP("dbus-run-session or gnome-keyring-daemon is missing");
    startRealHost();
    if (QTest::currentTestFailed()) return;
    signInAndSettle();
    QVERIFY(!session->publicationGrant());
    struct Case {
      const char* name;
      bool deny;
      int exitCode;
      std::string_view message;
      bool grant;
      int dropped;  // attempts dropped at the host so far
    };
    const Case cases[] = {
        {"denied", true, 0, PersonalSyncSession::publishingNotEnabled, false, 0},
        {"browser refuses", false, 1, PersonalSyncSession::publishingNotEnabled, false, 1},
        {"approved", false, 0, PersonalSyncSession::publishingEnabled, true, 1},
    };
    for (const auto& c : cases) {
      standin->set_browser_decision(c.deny ? CloudStandIn::BrowserDecision::Deny : CloudStandIn::BrowserDecision::Approve);
      browser(c.exitCode == 0, c.exitCode);
      session->enablePublishing();
      QVERIFY2(session->busy(), c.name);
      QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), patience);
      QVERIFY2(session->message() == std::optional<std::string>(c.message), c.name);
      QVERIFY2(session->publicationGrant() == c.grant, c.name);
      QVERIFY2(session->identity(), c.name);
      QVERIFY2(!session->hostAttempt(), c.name);
      QVERIFY2(count("auth.login.cancel") == c.dropped, c.name);
    }
  }

  void signOut_data() {
    QTest::addColumn<bool>("holdSync");
    QTest::addColumn<bool>("refuseRevoke");
    QTest::addColumn<bool>("serviceDown");
    QTest::addColumn<bool>("holdRevoke");
    QTest::newRow("while a sync waits on the service") << true << false << false << false;
    QTest::newRow("device revoke refused") << false << true << false << false;
    QTest::newRow("the service out of reach") << false << false << true << false;
    QTest::newRow("a status read while the host signs out") << false << false << false << true;
  }

  // The window is signed out before the host is asked; the session is idle
  // once the host has answered, and the sign-out is no account switch.
  void signOut() {
    QFETCH(bool, holdSync);
    QFETCH(bool, refuseRevoke);
    QFETCH(bool, serviceDown);
    QFETCH(bool, holdRevoke);
    if (!PrivateBus::tools_present()) QSKIP("dbus-run-session or gnome-keyring-daemon is missing");
    startRealHost();
    if (QTest::currentTestFailed()) return;
    signInAndSettle();
    const std::string epoch = session->epoch();
    if (refuseRevoke || holdRevoke) {
      auto auth = starter->authStatus();
      QVERIFY(auth && auth->account.deviceId);
      standin->add_fault("POST", "/api/native/v1/devices/" + *auth->account.deviceId + "/revoke", 1,
                         refuseRevoke ? Fault::answer(CloudStandIn::refusal(500, "internal", "revocation failed"))
                                      : Fault::hold());
    }
    if (serviceDown) standin->set_every_request_fault(Fault::drop());
    if (holdSync) {
      standin->add_fault("GET", "/api/native/v1/sync/changes", 1, Fault::hold());
      session->sync(SyncTrigger::manual);
      QVERIFY(session->busy());
      QTRY_VERIFY_WITH_TIMEOUT(standin->held() == 1, patience);
    }

    session->signOut();
    QVERIFY(!session->identity());
    QVERIFY(!session->status());
    QVERIFY(!session->publicationGrant());
    QVERIFY(!session->message());
    QVERIFY(session->busy());
    QVERIFY(session->signOutOwner());
    QVERIFY(session->epoch() != epoch);
    if (holdRevoke) {
      // The host is still signing out: a status read now (a sync's, a
      // group refresh's) must not show the account again.
      QTRY_VERIFY_WITH_TIMEOUT(standin->held() == 1, patience);
      (void)refresh();
      QVERIFY2(!session->identity(), "signed in again by a status read during the sign-out");
      QVERIFY(session->busy());
    }
    if (holdSync || holdRevoke) standin->release();
    QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), patience);
    // Signed out it stays, through the status reads that follow.
    for (int i = 0; i < 3; ++i) {
      (void)refresh();
      QVERIFY2(!session->identity(), "signed in again by a later status read");
    }
    QVERIFY(!session->signOutOwner());
    QVERIFY(!session->operation());
    QVERIFY(!session->identity());
    QVERIFY(!session->externalSwitchEpoch());
    QCOMPARE(session->cleanupWarning(), refuseRevoke || serviceDown);  // a held revoke goes through
    QCOMPARE(count("auth.logout"), 1);
  }

  // The host signs in as another account behind the app's back while an
  // operation runs: the refresh that sees it ends that operation and drops
  // what belonged to the old account.
  void externalSwitch() {
    if (!PrivateBus::tools_present()) QSKIP("dbus-run-session or gnome-keyring-daemon is missing");
    startRealHost();
    if (QTest::currentTestFailed()) return;
    signInAndSettle();
    const std::string first = session->identity()->accountId;
    const auto attached = attachedAtHost();
    QVERIFY(attached);
    const std::string doc = "---\nname: notes\ndescription: Notes.\n---\n";
    auto bundle = ruroz::SyncBundle::fromFiles(
        {{"SKILL.md", static_cast<std::int64_t>(doc.size()), zevaved_contracts::sha256_hex(doc), false}}, {doc});
    auto cloud = ruroz::SyncCloudSkill::read(*JSONValue::parse(CloudStandIn::cloud_skill_json(
        "44444444-4444-4444-8444-444444444444", first, "55555555-5555-4555-8555-555555555555")));
    QVERIFY(bundle && cloud);
    session->setReview(PersonalSyncSession::Review{
        ruroz::SyncInstallReview::presenting(*attached, *cloud, *bundle, sandbox.library / "notes", std::nullopt)});
    session->setHistorySkill(*cloud);
    session->perform([] { return waitLong(); });
    QVERIFY(session->busy());
    const std::string epoch = session->epoch();

    QVERIFY(starter->signOut());
    auto begun = starter->call("auth.login.begin", JSONValue::object({{"mode", "device"}, {"deviceName", "other"}}));
    QVERIFY2(begun, begun ? "" : begun.error().userMessage().c_str());
    QVERIFY(standin->decide_device((*begun)["userCode"].string().value(), CloudStandIn::DeviceDecision::Approve));
    QVERIFY(real_host::eventually(
        [&] {
          auto state = starter->waitForSignIn((*begun)["attemptId"].string().value(), 1);
          return state && state->kind == ruroz::HostLoginState::Kind::complete;
        },
        30s));

    auto switched = refresh();
    QVERIFY(switched && *switched);
    QVERIFY(**switched);
    QVERIFY(session->epoch() != epoch);
    QCOMPARE(session->externalSwitchEpoch(), std::optional<std::string>(session->epoch()));
    QVERIFY(!session->review());
    QVERIFY(!session->historySkill());
    QVERIFY(!session->busy());
    QVERIFY(!session->operationOwner());
    QVERIFY(session->identity() && session->identity()->accountId != first);
    QTest::qWait(300);
    QVERIFY(!session->busy());
  }

  // Sync now sends nothing while a gate is closed; pause, resume and journal
  // recovery send their requests.
  void syncControl() {
    scripted_host::ScriptedHost host([](const std::string& method, const JSONValue&) -> JSONValue {
      if (method == "status.snapshot") return JSONValue::object({{"result", recoverySnapshot(false)}});
      return JSONValue();
    });
    session = scriptedSession(host, sandbox.library);
    const auto paused = ruroz::SyncEngineStatus::presenting(std::nullopt, true, false, {}, {}, {}, {}, std::nullopt,
                                                            std::nullopt, std::nullopt);
    const auto device = ruroz::SyncAccount::create(accountA, "22222222-2222-4222-8222-222222222222").value();
    const auto recovery = ruroz::SyncDeviceRecoveryReview::presenting(device, device, {}, {});
    struct Case {
      const char* name;
      std::function<void(PersonalSyncSession&)> prepare;
      std::function<void(PersonalSyncSession&)> act;
      std::vector<std::string> sent;
      std::optional<std::string> message;
    };
    auto syncNow = [](PersonalSyncSession& s) { s.sync(SyncTrigger::manual); };
    const Case cases[] = {
        {"sync", [](auto&) {}, syncNow, {"sync.once", "status.snapshot"}, std::nullopt},
        {"foreground sync", [](auto&) {}, [](auto& s) { s.sync(SyncTrigger::foreground); },
         {"sync.once", "status.snapshot"}, std::nullopt},
        {"sync while unavailable", [](auto& s) { s.setAvailable(false); }, syncNow, {}, std::nullopt},
        {"sync signed out", [](auto& s) { s.setIdentity(std::nullopt); }, syncNow, {}, std::nullopt},
        {"sync paused", [&](auto& s) { s.setStatus(paused); }, syncNow, {}, std::nullopt},
        {"sync offline", [](auto& s) { s.setOffline(true); }, syncNow, {}, std::nullopt},
        {"sync under device recovery", [&](auto& s) { s.setDeviceRecovery(recovery); }, syncNow, {}, std::nullopt},
        {"pause", [](auto&) {}, [](auto& s) { s.pause(); }, {"sync.pause", "status.snapshot"}, std::nullopt},
        {"pause signed out", [](auto& s) { s.setIdentity(std::nullopt); }, [](auto& s) { s.pause(); }, {},
         std::nullopt},
        {"resume", [](auto&) {}, [](auto& s) { s.resume(); }, {"sync.resume", "status.snapshot"}, std::nullopt},
        {"resume while unavailable", [](auto& s) { s.setAvailable(false); }, [](auto& s) { s.resume(); }, {},
         std::nullopt},
        {"journal recovery", [](auto&) {}, [](auto& s) { s.recoverJournals(); }, {"recovery.run", "status.snapshot"},
         "Verified local recovery steps completed. Review preserved changes before resuming sync."},
    };
    for (const auto& c : cases) {
      session->setAvailable(true);
      session->setIdentity(ruroz::NativeAccountIdentity{accountA, "Ann", "active"});
      session->setStatus(std::nullopt);
      session->setOffline(false);
      session->setDeviceRecovery(std::nullopt);
      session->setMessage(std::nullopt);
      c.prepare(*session);
      const std::size_t before = host.requests().size();
      c.act(*session);
      if (c.sent.empty()) {
        QVERIFY2(!session->busy(), c.name);
        QTest::qWait(300);
      } else {
        QTRY_VERIFY_WITH_TIMEOUT(host.requests().size() >= before + c.sent.size() && !session->busy(), patience);
      }
      const auto requests = host.requests();
      std::vector<std::string> sent;
      for (std::size_t i = before; i < requests.size(); ++i) sent.push_back(requests[i].first);
      QVERIFY2(sent == c.sent, c.name);
      for (std::size_t i = before; i < requests.size(); ++i)
        if (requests[i].first != "status.snapshot") QVERIFY2(requests[i].second == JSONValue::object(), c.name);
      QVERIFY2(session->message() == c.message, c.name);
    }
    QVERIFY(!session->attachedAccount());
  }
};

RUROZ_TEST(SessionAccountTest)
#include "session_account_test.moc"
