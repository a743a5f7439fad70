// The session's core against a scripted host: its state at construction, the
// signals of its setters, the one line of every failure kind, the
// one-operation discipline with its refresh and its abandonment, and the
// status refresh with the account switch made outside the app.
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <mutex>

#include "account_helpers.h"
#include "qtest_main.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "scripted_host.h"
#include "zevaved_testsupport/helpers.h"

using ruroz::AccountConfiguration;
using ruroz::AccountFailure;
using ruroz::AppFailure;
using ruroz::AppResult;
using ruroz::EngineError;
using ruroz::JSONValue;
using ruroz::MacBuildEnvironment;
using ruroz::NativeAccountIdentity;
using ruroz::PersonalSyncSession;
using ruroz::SyncFailure;
using ruroz::SyncRemoteError;
using ruroz::tasks::Task;
using scripted_host::ScriptedHost;
using namespace std::chrono_literals;
using Session = PersonalSyncSession;

using account_helpers::json;

namespace {

constexpr std::string_view kUnavailable =
    "Account sync is unavailable in this build. Your local library is ready to use.";
constexpr std::string_view kSignInRequired =
    "Sign in again to reconnect. Your local files and pending changes are preserved.";
constexpr std::string_view kQuota =
    "Cloud storage is full or the service listing limit was reached. Local files and pending changes are preserved.";
constexpr std::string_view kAnythingElse =
    "The operation could not finish safely. Review your connection and local files before trying again.";
constexpr std::string_view kUnverified =
    "Sync could not verify a service response. Local files and pending changes are preserved.";

const std::string kAccountA = "11111111-1111-4111-8111-111111111111";
const std::string kAccountB = "33333333-3333-4333-8333-333333333333";
const std::string kSessionDevice = "22222222-2222-4222-8222-222222222222";

// A "status.snapshot" result: signed in as `account` (none: signed out), with
// further top-level and account members.
JSONValue snapshot(std::optional<std::string> account, JSONValue::Object top = {}, JSONValue::Object extra = {}) {
  JSONValue::Object accountValue{{"signedIn", account.has_value()}};
  if (account) accountValue["account"] = JSONValue::object({{"accountId", *account}, {"displayName", "Ann"}});
  for (auto& [k, v] : extra) accountValue[k] = v;
  top["account"] = JSONValue(std::move(accountValue));
  return JSONValue(std::move(top));
}

ruroz::SyncAccount syncAccount(const std::string& id) { return ruroz::SyncAccount::create(id, kSessionDevice).value(); }

Session::Review recoveryCopyReview() {
  return Session::Review{ruroz::SyncRecoveryCopyReview::presenting(syncAccount(kAccountA), "op-7", {}, {}, "/tmp/x")};
}

ruroz::SyncDeviceRecoveryReview deviceRecoveryReview() {
  return {syncAccount(kAccountA), syncAccount(kAccountB), {}, {}, {}, "digest"};
}

// A host whose answers the test changes between calls. A method named in
// `held` is answered only once `release` is set.
struct Script {
  std::mutex lock;
  std::map<std::string, JSONValue> replies;  // method -> reply body
  std::string held;
  std::atomic<bool> release{false};
  std::atomic<int> holding{0};

  void hold(std::string method) {
    std::lock_guard guard(lock);
    held = std::move(method);
  }

  void result(const std::string& method, JSONValue value) {
    std::lock_guard guard(lock);
    replies[method] = JSONValue::object({{"result", std::move(value)}});
  }
  void error(const std::string& method, const std::string& code) {
    std::lock_guard guard(lock);
    replies[method] = scripted_host::errorReply(code);
  }
  JSONValue operator()(const std::string& method, const JSONValue&) {
    bool holds = false;
    {
      std::lock_guard guard(lock);
      holds = method == held;
    }
    if (holds) {
      ++holding;
      zevaved_testsupport::eventually([&] { return release.load(); }, std::chrono::seconds(30));
    }
    std::lock_guard guard(lock);
    auto found = replies.find(method);
    return found == replies.end() ? JSONValue::object({{"result", JSONValue::object()}}) : found->second;
  }
};

// A session on a scripted host (or on none), and a scope for the test's own
// tasks.
struct Stage {
  QTemporaryDir folder;
  Script script;
  ScriptedHost host{[this](const std::string& m, const JSONValue& p) { return script(m, p); }};
  std::unique_ptr<Session> session;
  QObject context;
  ruroz::tasks::TaskScope scope{&context};

  explicit Stage(bool withHost = true, bool enabled = true) {
    const std::filesystem::path root = folder.path().toStdString();
    session = std::make_unique<Session>(ruroz::Library::open(root / "home", root / "support"),
                                        AccountConfiguration(MacBuildEnvironment::production, enabled),
                                        withHost ? host.newClient() : nullptr, false, [](const QUrl&) { return false; });
  }
  ~Stage() {
    script.release = true;
    session.reset();
  }

  std::vector<std::string> methods() { return host.methods(); }
  int snapshots() {
    auto sent = methods();
    return static_cast<int>(std::count(sent.begin(), sent.end(), "status.snapshot"));
  }
};

Task<void> refreshInto(Session& session, std::shared_ptr<std::optional<AppResult<bool>>> out) {
  *out = co_await session.refreshHostStatus();
}

// One status refresh run to its end; a refresh that never ends answers as
// cancelled.
AppResult<bool> refreshed(Stage& stage) {
  auto out = std::make_shared<std::optional<AppResult<bool>>>();
  auto handle = stage.scope.start(refreshInto(*stage.session, out));
  const AppResult<bool> never = std::unexpected(AppFailure(ruroz::TaskCancelled{}));
  if (!QTest::qWaitFor([&] { return handle.finished(); }, 30000)) return never;
  return out->value_or(never);
}

// An action: one host call, then the given outcome.
Task<AppResult<void>> callThen(ruroz::EngineClient& client, std::string method, std::optional<AppFailure> failure) {
  auto reply = co_await ruroz::tasks::hostCall(client, std::move(method), JSONValue::object());
  (void)reply;
  if (failure) co_return std::unexpected(*failure);
  co_return ruroz::succeeded;
}

Session::Action action(Stage& stage, std::string method, std::optional<AppFailure> failure = std::nullopt) {
  return [&stage, method, failure] { return callThen(*stage.session->host(), method, failure); };
}

std::string messageOf(const Session& s) { return s.message().value_or("<none>"); }

}  // namespace

class PersonalSyncSessionTest : public QObject {
  Q_OBJECT

 private slots:
  void aNewSessionIsIdleAndSignedOut() {
    struct Case {
      const char* name;
      bool enabled;
      std::optional<std::string> message;
    };
    const Case cases[] = {
        {"service on", true, std::nullopt},
        {"service off", false, std::string(kUnavailable)},
    };
    for (const auto& c : cases) {
      Stage stage(false, c.enabled);
      const Session& s = *stage.session;
      QVERIFY2(!s.publicationGrant() && !s.hostedAvailable() && !s.busy() && !s.available() && !s.offline() &&
                   !s.cleanupWarning() && !s.groupsAvailable() && !s.groupDetachWarning(),
               c.name);
      QVERIFY2(s.schedulesInBackground(), c.name);
      QVERIFY2(!s.epoch().empty() && !s.groupGeneration().empty() && s.epoch() != s.groupGeneration(), c.name);
      QVERIFY2(s.message() == c.message, c.name);
      QVERIFY2(!s.lastError() && !s.identity() && !s.status() && !s.review() && !s.deviceRecovery(), c.name);
      QVERIFY2(!s.operation() && !s.operationOwner() && !s.connectionCheck() && !s.hostAccountID(), c.name);
      QVERIFY2(s.hostRefreshCount() == 0 && s.hostStartFailures() == 0 && !s.isFixture(), c.name);
      // Without a host there are no facades over it.
      QVERIFY2(!s.host() && !s.hostLibrary() && !s.hostPlugins(), c.name);
    }
    Stage withHost;
    QVERIFY(withHost.session->hostLibrary() && withHost.session->hostPlugins());
    // Constructing called nothing.
    QTest::qWait(100);
    QVERIFY(withHost.methods().empty());
  }

  void reviewsAndTheirToken() {
    const ruroz::SkillIdentity local{.id = "local-1", .path = "/home/a/skills/one"};
    ruroz::SyncMetadata enrolled{.displayName = "enrolled"};
    ruroz::SyncCloudSkill cloud{.skillId = "cloud-9"};
    cloud.metadata.displayName = "installed";
    ruroz::SyncMetadata copied{.displayName = "copied"};
    const ruroz::Date at{};
    struct Case {
      Session::Review review;
      std::string id;
      std::string name;
    };
    const Case cases[] = {
        {{Session::Review::Enrollment{{syncAccount(kAccountA), local, {}, enrolled, at}, std::nullopt}},
         "enroll:local-1",
         "enrolled"},
        {{Session::Review::Enrollment{{syncAccount(kAccountA), local, {}, enrolled, at}, "cloud-9"}},
         "enroll:local-1",
         "enrolled"},
        {{ruroz::SyncInstallReview::presenting(syncAccount(kAccountA), cloud, {}, "/tmp/d", std::nullopt)},
         "install:cloud-9",
         "installed"},
        {{ruroz::SyncRecoveryCopyReview::presenting(syncAccount(kAccountA), "op-7", {}, copied, "/tmp/d")},
         "copy:op-7",
         "copied"},
    };
    for (const auto& c : cases) {
      QCOMPARE(c.review.id(), c.id);
      QCOMPARE(c.review.metadata().displayName, c.name);
    }

    Stage stage(false);
    Session& s = *stage.session;
    s.hostReviewToken_ = "tok-1";
    s.setReview(recoveryCopyReview());
    QCOMPARE(s.hostReviewToken(), std::optional<std::string>("tok-1"));
    s.setReview(std::nullopt);
    QCOMPARE(s.hostReviewToken(), std::nullopt);
  }

  void everySetterSignalsAlsoAnEqualValue() {
    Stage stage(false);
    Session& s = *stage.session;
    std::vector<std::string> log;
    QObject::connect(&s, &Session::changed, [&] { log.push_back("changed"); });
    struct Case {
      const char* own;
      void (Session::*signal)();
      std::function<void()> assign;  // assigns the value the field already holds
    };
    const Case cases[] = {
        {"publicationGrant", &Session::publicationGrantChanged, [&] { s.setPublicationGrant(false); }},
        {"identity", &Session::identityChanged, [&] { s.setIdentity(std::nullopt); }},
        {"offline", &Session::offlineChanged, [&] { s.setOffline(false); }},
        {"message", &Session::messageChanged, [&] { s.setMessage(std::nullopt); }},
        {"review", &Session::reviewChanged, [&] { s.setReview(std::nullopt); }},
        {"revisions", &Session::revisionsChanged, [&] { s.setRevisions({}); }},
        {"groupDetachWarning", &Session::groupDetachWarningChanged, [&] { s.setGroupDetachWarning(false); }},
        {"busy", &Session::busyChanged, [&] { s.updateBusy(); }},
    };
    for (const auto& c : cases) {
      auto connection = QObject::connect(&s, c.signal, [&] { log.push_back(c.own); });
      log.clear();
      c.assign();
      c.assign();
      QObject::disconnect(connection);
      QCOMPARE(log, (std::vector<std::string>{c.own, "changed", c.own, "changed"}));
    }
  }

  void everyFailureKindHasItsLine() {
    auto remote = [](std::string code, std::string message = "went wrong") {
      return AppFailure(SyncRemoteError{.code = std::move(code), .message = std::move(message)});
    };
    auto sync = [](SyncFailure::Kind kind) { return AppFailure(SyncFailure::of(kind)); };
    using K = SyncFailure::Kind;
    const std::string stale =
        "The service version changed or this review expired. Request a fresh review before approving again. (";
    const std::string gone =
        "This resource is unavailable, private, or no longer authorized for this membership. Refresh your "
        "communities; local files remain. (";
    const std::string paged =
        "The directory changed or its page expired. Refresh the complete list; a partial result was not accepted. (";
    const std::string signIn(kSignInRequired);
    const std::string unverified(kUnverified);
    struct Case {
      AppFailure error;
      std::string text;
    };
    const Case cases[] = {
        {EngineError::bundledHostMissing(), EngineError::bundledHostMissing().userMessage()},
        {EngineError::host("quota_exceeded", "full", false), EngineError::host("quota_exceeded", "full", false).userMessage()},
        {SyncFailure::invalidBundle("one reason"),
         "This entire folder cannot be synced safely. Review its files locally; no files were silently excluded."},
        {SyncFailure::invalidBundle("another"),
         "This entire folder cannot be synced safely. Review its files locally; no files were silently excluded."},
        {sync(K::unsafeFilesystem),
         "This folder cannot be safely verified. Choose an existing personal library folder with a vacant "
         "destination."},
        {sync(K::recoveryRequired),
         "Recovery needs review. Original files and preserved copies remain in place. Some permission-only changes "
         "cannot be rolled back safely; automatic retry is stopped."},
        {sync(K::accountRequired), signIn},
        {sync(K::accountMismatch), signIn},
        {sync(K::signInRequired), signIn},
        {sync(K::busy), "Another library operation is finishing. Try again after it completes."},
        {sync(K::paused), "Sync is paused. Your local files remain available."},
        {sync(K::protocolViolation), unverified},
        {sync(K::unavailable), unverified},
        {sync(K::localConflict),
         "The reviewed files changed. Both versions are preserved. Review them again before choosing."},
        {remote("base_mismatch"), stale + "base_mismatch)"},
        {remote("review_expired"), stale + "review_expired)"},
        {remote("review_stale"), stale + "review_stale)"},
        {remote("forbidden"),
         "This computer doesn\u2019t have permission for that action. Connect it again with the needed permission; "
         "everything else keeps syncing. (forbidden)"},
        {remote("not_found"), gone + "not_found)"},
        {remote("membership_revoked"), gone + "membership_revoked)"},
        {remote("cursor_expired"), paged + "cursor_expired)"},
        {remote("cursor_invalid"), paged + "cursor_invalid)"},
        {remote("visibility_changed"), paged + "visibility_changed)"},
        {remote("quota_exceeded"), std::string(kQuota)},
        {remote("rate_limited"), "Sync stopped: went wrong (rate_limited)"},
        {remote("Forbidden"), "Sync stopped: went wrong (Forbidden)"},
        {remote("mystery", ""), "Sync stopped:  (mystery)"},
        {ruroz::TaskCancelled{},
         "The operation was cancelled. No completion is assumed; review current status before retrying."},
        {AccountFailure::unavailable, std::string(kUnavailable)},
        {AccountFailure::signInRequired, signIn},
        {ruroz::GroupAccessChanged{"group_left"},
         "Your access to this group changed. Refresh your groups; files on this computer stay where they are."},
        {ruroz::ReleaseUnavailable{},
         "That release can\u2019t be shown any more, because a skill in it was withdrawn. Compare other releases "
         "instead."},
        {ruroz::RecordError{"sync.skills[0]"}, std::string(kAnythingElse)},
        {ruroz::UpdateReviewExpired{}, std::string(kAnythingElse)},
    };
    for (const auto& c : cases) QCOMPARE(Session::reportText(c.error), c.text);

    // `report` sets the line and keeps the error, nothing else.
    Stage stage(false);
    Session& s = *stage.session;
    s.report(remote("quota_exceeded"));
    QCOMPARE(messageOf(s), std::string(kQuota));
    QVERIFY(s.lastError() && std::get<SyncRemoteError>(*s.lastError()).code == "quota_exceeded");
    QVERIFY(!s.busy() && !s.identity());
  }

  void oneOperationAtATimeThenOneRefresh() {
    Stage stage;
    Session& s = *stage.session;
    stage.script.hold("sync.once");
    s.perform(action(stage, "sync.once"));
    QVERIFY(s.busy() && s.operationOwner() && s.operation());
    QTRY_COMPARE_WITH_TIMEOUT(stage.script.holding.load(), 1, 30000);

    // A second action while busy never runs and changes nothing.
    s.setMessage("kept");
    QSignalSpy changes(&s, &Session::changed);
    bool ran = false;
    s.perform([&ran, &stage] {
      ran = true;
      return callThen(*stage.session->host(), "sync.pause", std::nullopt);
    });
    s.hostCall("sync.pause", JSONValue::object());
    QCOMPARE(changes.count(), 0);
    QVERIFY(!ran);
    QCOMPARE(messageOf(s), std::string("kept"));

    stage.script.release = true;
    QTRY_VERIFY_WITH_TIMEOUT(!s.busy(), 30000);
    QVERIFY(!s.operationOwner() && !s.operation());

    // While a host start checks the connection, no action starts either.
    s.connectionCheck_ = "start-1";
    s.updateBusy();
    s.hostCall("sync.once", JSONValue::object());
    QVERIFY(!s.operationOwner() && !s.operation());
    QTest::qWait(300);
    QCOMPARE(stage.methods(), (std::vector<std::string>{"sync.once", "status.snapshot"}));
  }

  void anOperationsFailureReachesTheMessage() {
    const AppFailure quota = SyncRemoteError{.code = "quota_exceeded", .message = "full"};
    const std::string refreshFailed = EngineError::host("internal", "refused", false).userMessage();
    const std::string noHost = EngineError::bundledHostMissing().userMessage();
    const std::size_t engine = AppFailure(EngineError::bundledHostMissing()).index();
    struct Case {
      const char* name;
      bool withHost;
      std::optional<AppFailure> actionFails;
      bool refreshFails;
      std::optional<std::string> message;
      std::optional<std::size_t> lastError;  // the index of the error's kind
    };
    const Case cases[] = {
        {"completes", true, std::nullopt, false, std::nullopt, std::nullopt},
        {"the action's text stays after the refresh", true, quota, false, std::string(kQuota), quota.index()},
        {"a failed refresh replaces it", true, quota, true, refreshFailed, engine},
        {"a completed action whose refresh fails", true, std::nullopt, true, refreshFailed, engine},
        {"no host", false, std::nullopt, false, noHost, engine},
    };
    for (const auto& c : cases) {
      Stage stage(c.withHost);
      Session& s = *stage.session;
      s.setMessage("earlier");
      if (c.refreshFails) stage.script.error("status.snapshot", "internal");
      if (c.withHost)
        s.perform(action(stage, "sync.once", c.actionFails));
      else
        s.hostCall("sync.once", JSONValue::object());
      QTRY_VERIFY2_WITH_TIMEOUT(!s.busy(), c.name, 30000);
      QVERIFY2(s.message() == c.message, c.name);
      QVERIFY2(s.lastError().has_value() == c.lastError.has_value(), c.name);
      if (c.lastError) QVERIFY2(s.lastError()->index() == *c.lastError, c.name);
      // The line is the text of the error kept.
      if (c.lastError) QVERIFY2(Session::reportText(*s.lastError()) == *c.message, c.name);
      QVERIFY2(!s.operationOwner() && !s.operation(), c.name);
      if (c.withHost) QVERIFY2(stage.snapshots() == 1, c.name);
    }
  }

  void anAbandonedOperationReportsNothing() {
    struct Case {
      const char* name;
      bool cancel;       // its task cancelled
      bool renewEpoch;   // the account context changed meanwhile
      bool stillBusy;    // the owner left behind by whoever took over
    };
    const Case cases[] = {
        {"cancelled", true, false, false},
        {"epoch renewed", false, true, true},
        {"cancelled in another epoch", true, true, true},
    };
    for (const auto& c : cases) {
      Stage stage;
      Session& s = *stage.session;
      stage.script.hold("sync.once");
      s.perform(action(stage, "sync.once", AppFailure(SyncRemoteError{.code = "quota_exceeded"})));
      QTRY_COMPARE_WITH_TIMEOUT(stage.script.holding.load(), 1, 30000);
      const auto owner = s.operationOwner();
      const auto operation = *s.operation();
      if (c.renewEpoch) s.epoch_ = ruroz::record_rules::newID();
      if (c.cancel) operation.cancel();
      stage.script.release = true;
      QTRY_VERIFY2_WITH_TIMEOUT(operation.finished(), c.name, 30000);
      QVERIFY2(s.busy() == c.stillBusy, c.name);
      QTest::qWait(300);
      QVERIFY2(!s.message() && !s.lastError(), c.name);
      QVERIFY2(stage.snapshots() == 0, c.name);
      // An abandoned operation leaves the owner to whoever replaced it.
      QVERIFY2(s.operationOwner() == (c.stillBusy ? owner : std::nullopt), c.name);
    }
  }

  void aRefreshAppliesTheSnapshotInOrder() {
    Stage stage;
    Session& s = *stage.session;
    s.setDeviceRecovery(deviceRecoveryReview());
    stage.script.result("status.snapshot",
                        snapshot(kAccountA,
                                 {{"offline", true},
                                  {"groupDetachRequiresRecovery", true},
                                  {"running", true},
                                  {"sync", json(R"({"attached": {"accountID": ")" + kAccountA + R"(", "deviceID": ")" +
                                                kSessionDevice + R"("}, "paused": true})")}},
                                 {{"scopes", json(R"(["skills:read", "skills:publish"])")},
                                  {"cleanupUnconfirmed", true}}));
    std::vector<std::string> order;
    const std::pair<const char*, void (Session::*)()> watched[] = {
        {"status", &Session::statusChanged},
        {"identity", &Session::identityChanged},
        {"publicationGrant", &Session::publicationGrantChanged},
        {"cleanupWarning", &Session::cleanupWarningChanged},
        {"groupDetachWarning", &Session::groupDetachWarningChanged},
        {"offline", &Session::offlineChanged},
        {"deviceRecovery", &Session::deviceRecoveryChanged},
    };
    for (const auto& [name, signal] : watched)
      QObject::connect(&s, signal, [&order, name] { order.push_back(name); });

    auto first = refreshed(stage);
    QVERIFY(first);
    QVERIFY(!*first);  // the first snapshot is never a switch
    QCOMPARE(order, (std::vector<std::string>{"status", "identity", "publicationGrant", "cleanupWarning",
                                              "groupDetachWarning", "offline", "deviceRecovery"}));
    QCOMPARE(s.hostAccountID(), std::optional<std::string>(kAccountA));
    QCOMPARE(s.identity(), (std::optional<NativeAccountIdentity>({kAccountA, "Ann", "active"})));
    QVERIFY(s.status() && s.status()->paused() && s.status()->account() &&
            s.status()->account()->accountID() == kAccountA);
    QVERIFY(s.publicationGrant() && s.cleanupWarning() && s.groupDetachWarning() && s.offline());
    QVERIFY(!s.deviceRecovery() && !s.message());

    // The same account again, without the publishing scope, online.
    stage.script.result("status.snapshot", snapshot(kAccountA, {}, {{"scopes", json(R"(["skills:read"])")}}));
    auto second = refreshed(stage);
    QVERIFY(second && !*second);
    QVERIFY(!s.publicationGrant() && !s.cleanupWarning() && !s.groupDetachWarning() && !s.offline());
  }

  void signedOutAsksForSignInOnlyOverNoOtherLine() {
    struct Case {
      std::optional<std::string> before;
      bool signInRequired;
      std::optional<std::string> after;
    };
    const Case cases[] = {
        {std::nullopt, true, std::string(kSignInRequired)},
        {"kept", true, "kept"},
        {std::nullopt, false, std::nullopt},
    };
    for (const auto& c : cases) {
      Stage stage;
      Session& s = *stage.session;
      s.setMessage(c.before);
      s.setDeviceRecovery(deviceRecoveryReview());
      stage.script.result("status.snapshot", snapshot(std::nullopt, {}, {{"signInRequired", c.signInRequired}}));
      auto result = refreshed(stage);
      QVERIFY(result && !*result);
      QCOMPARE(s.message(), c.after);
      QVERIFY(!s.identity() && !s.deviceRecovery() && !s.hostAccountID());
    }
  }

  void anAccountChangedOutsideTheAppIsASwitch() {
    struct Case {
      const char* name;
      std::optional<std::string> before;  // the account of the first snapshot
      std::optional<std::string> after;
      bool switched;
    };
    const Case cases[] = {
        {"the same account", kAccountA, kAccountA, false},
        {"another account", kAccountA, kAccountB, true},
        {"signed out after signed in", kAccountA, std::nullopt, true},
        {"signed in after signed out", std::nullopt, kAccountA, false},
    };
    for (const auto& c : cases) {
      Stage stage;
      Session& s = *stage.session;
      stage.script.result("status.snapshot", snapshot(c.before));
      QVERIFY2(refreshed(stage).value_or(true) == false, c.name);
      const std::string epoch = s.epoch();
      const std::string generation = s.groupGeneration();
      s.setReview(recoveryCopyReview());
      s.setDeviceRecovery(deviceRecoveryReview());
      s.setHistorySkill(ruroz::SyncCloudSkill{.skillId = "cloud-1"});
      s.setRevisions({ruroz::SyncRevision{}});
      // A held device-recovery review stays in place unless the account
      // changed; after a switch to another account the review is fetched
      // afresh, and a failed fetch fails the refresh after the switch.
      stage.script.result("status.snapshot", snapshot(c.after, {{"deviceRecoveryRequired", true}}));
      const bool fetches = c.switched && c.after.has_value();
      if (fetches) stage.script.error("review.deviceRecovery", "internal");

      auto result = refreshed(stage);
      QVERIFY2(result.has_value() != fetches, c.name);
      if (result) QVERIFY2(*result == c.switched, c.name);
      QVERIFY2((s.epoch() != epoch) == c.switched, c.name);
      QVERIFY2(s.review().has_value() != c.switched, c.name);
      QVERIFY2((s.historySkill().has_value() && !s.revisions().empty()) != c.switched, c.name);
      QVERIFY2(s.deviceRecovery().has_value() != c.switched, c.name);
      if (c.switched) {
        QVERIFY2(s.externalSwitchEpoch() == s.epoch(), c.name);
        QVERIFY2(s.groupGeneration() != generation, c.name);
      } else {
        QVERIFY2(!s.externalSwitchEpoch(), c.name);
      }
      QVERIFY2(s.hostAccountID() == c.after, c.name);
    }
  }

  void aSnapshotThatDoesNotMapChangesNothing() {
    const std::string badAccount = R"({"sync": {"attached": {"accountID": "A", "deviceID": "D"}}})";
    struct Case {
      const char* name;
      std::function<void(Script&)> answer;
      std::string text;
    };
    const Case cases[] = {
        {"an element that does not read",
         [](Script& h) { h.result("status.snapshot", json(R"({"sync": {"skills": [42]}})")); },
         std::string(kAnythingElse)},
        {"an attached account failing its check",
         [&](Script& h) { h.result("status.snapshot", json(badAccount)); }, std::string(kUnverified)},
        {"the call refused", [](Script& h) { h.error("status.snapshot", "internal"); },
         EngineError::host("internal", "refused", false).userMessage()},
    };
    for (const auto& c : cases) {
      Stage stage;
      Session& s = *stage.session;
      stage.script.result("status.snapshot", snapshot(kAccountA, {{"offline", true}}));
      QVERIFY2(refreshed(stage), c.name);
      const std::string epoch = s.epoch();
      QSignalSpy changes(&s, &Session::changed);

      c.answer(stage.script);
      auto result = refreshed(stage);
      QVERIFY2(!result, c.name);
      QVERIFY2(Session::reportText(result.error()) == c.text, c.name);
      QVERIFY2(changes.count() == 0, c.name);
      QVERIFY2(s.identity() && s.identity()->accountId == kAccountA && s.offline(), c.name);
      QVERIFY2(s.hostAccountID() == kAccountA && s.epoch() == epoch, c.name);
      // The refresh reports nothing itself: its caller does.
      QVERIFY2(!s.message(), c.name);
    }

    Stage noHost(false);
    auto result = refreshed(noHost);
    QVERIFY(!result && std::get<EngineError>(result.error()).code() == "bundled_host_missing");
  }

  void aSwitchEndsTheRunningOperation() {
    struct Case {
      const char* name;
      bool besideIt;  // found by another refresh while the operation waits, else by its own
    };
    const Case cases[] = {{"the operation's own refresh", false}, {"a refresh beside it", true}};
    for (const auto& c : cases) {
      Stage stage;
      Session& s = *stage.session;
      stage.script.result("status.snapshot", snapshot(kAccountA));
      QVERIFY2(refreshed(stage), c.name);
      stage.script.hold("sync.once");
      s.perform(action(stage, "sync.once"));
      QTRY_COMPARE_WITH_TIMEOUT(stage.script.holding.load(), 1, 30000);
      const auto operation = *s.operation();
      stage.script.result("status.snapshot", snapshot(kAccountB));

      if (c.besideIt) {
        auto result = refreshed(stage);
        QVERIFY2(result && *result, c.name);
        // Ended at once, its task asked to stop.
        QVERIFY2(!s.busy() && !s.operationOwner() && !s.operation() && operation.cancelled(), c.name);
      }
      stage.script.release = true;
      QTRY_VERIFY2_WITH_TIMEOUT(operation.finished(), c.name, 30000);
      QVERIFY2(!s.busy() && !s.operationOwner() && !s.operation() && !s.signOutOwner(), c.name);
      QVERIFY2(s.identity() && s.identity()->accountId == kAccountB && s.externalSwitchEpoch() == s.epoch(),
               c.name);
      // Nothing of the ended operation reaches the user.
      QVERIFY2(!s.message() && !s.lastError(), c.name);
      QVERIFY2(stage.snapshots() == 2, c.name);

      // And the session takes the next operation.
      stage.script.hold("");
      s.hostCall("sync.once", JSONValue::object());
      QVERIFY2(s.busy(), c.name);
      QTRY_VERIFY2_WITH_TIMEOUT(!s.busy(), c.name, 30000);
    }
  }
};

RUROZ_TEST(PersonalSyncSessionTest)
#include "personal_sync_session_test.moc"
