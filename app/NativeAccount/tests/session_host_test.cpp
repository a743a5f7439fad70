// The session's start against scripted hosts, its start retry, its coalesced
// refresh of a real host's events, its network path, and the sync state of a
// local skill reached through a link.
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "account_helpers.h"
#include "fake_host.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "scripted_host.h"
#include "session_helpers.h"

using ruroz::AccountFailure;
using ruroz::AppFailure;
using ruroz::AppResult;
using ruroz::EngineClient;
using ruroz::EngineError;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using scripted_host::ScriptedHost;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace tasks = ruroz::tasks;

using account_helpers::json;
using session_helpers::holdUntil;

namespace {

// Path reports the test makes itself, through every monitor the session
// creates.
struct PathReports {
  int monitors = 0;
  std::function<void(bool)> update;
};

class InjectedMonitor : public ruroz::PathMonitor {
 public:
  explicit InjectedMonitor(std::shared_ptr<PathReports> reports) : reports_(std::move(reports)) {}
  void start(std::function<void(bool)> update) override { reports_->update = std::move(update); }

 private:
  std::shared_ptr<PathReports> reports_;
};

std::unique_ptr<PersonalSyncSession> makeSession(std::unique_ptr<EngineClient> host, const QTemporaryDir& home,
                                                 const std::shared_ptr<PathReports>& reports, bool enabled = true) {
  auto session = std::make_unique<PersonalSyncSession>(
      ruroz::Library::open(home.path().toStdString()),
      ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, enabled), std::move(host), false,
      [](const QUrl&) { return false; });
  session->setPathMonitorFactory([reports] {
    ++reports->monitors;
    return std::make_unique<InjectedMonitor>(reports);
  });
  return session;
}

// A client of its own to the scripted host, with the given time limit.
std::unique_ptr<EngineClient> clientOf(ScriptedHost& host, double requestTimeout = 5) {
  auto configuration = host.client().configuration();
  configuration.requestTimeout = requestTimeout;
  return std::make_unique<EngineClient>(configuration);
}

JSONValue resultOf(const std::string& text) { return JSONValue::object({{"result", json(text)}}); }
JSONValue hostError(const std::string& code, bool retryable) {
  return JSONValue::object(
      {{"error", JSONValue::object({{"code", code}, {"message", "refused"}, {"retryable", retryable}})}});
}

// The start's requests, without the event stream's subscription.
std::vector<std::string> startRequests(ScriptedHost& host) {
  auto methods = host.methods();
  std::erase(methods, "events.subscribe");
  return methods;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts) out += (out.empty() ? "" : ",") + t;
  return out;
}

}  // namespace

class SessionHostTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void startTable() {
    const std::string unavailable(userText(AccountFailure::unavailable));
    const std::vector<std::string> both{"service.availability", "status.snapshot"};
    struct Case {
      const char* name;
      std::map<std::string, JSONValue> replies;  // reply bodies by method; others answer {}
      std::optional<std::string> slow;           // answers after the client's time limit
      bool enabled = true;
      bool hasHost = true;
      bool brokenWelcome = false;
      int starts = 1;
      std::optional<std::string> message;
      bool available = false;
      bool hostedAvailable = false;
      std::vector<std::string> methods;
      bool follows = false;  // the event loop started
    };
    const Case cases[] = {
        {.name = "offered with hosted publishing",
         .replies = {{"service.availability", resultOf(R"({"personalSync": true, "hosted": true})")}},
         .available = true, .hostedAvailable = true, .methods = both, .follows = true},
        {.name = "a second start while one runs changes nothing",
         .replies = {{"service.availability", resultOf(R"({"personalSync": true})")}},
         .starts = 2, .available = true, .methods = both, .follows = true},
        {.name = "not offered: the unavailable text, and the first refresh still runs",
         .replies = {{"service.availability", resultOf(R"({"personalSync": false, "hosted": true})")}},
         .message = unavailable, .methods = both, .follows = true},
        {.name = "availability timed out counts as offered", .slow = "service.availability",
         .available = true, .methods = both, .follows = true},
        {.name = "availability answering unavailable counts as offered",
         .replies = {{"service.availability", hostError("unavailable", false)}},
         .available = true, .methods = both, .follows = true},
        {.name = "availability refused fails the start, not retried",
         .replies = {{"service.availability", hostError("forbidden", false)}},
         .message = PersonalSyncSession::reportText(EngineError::host("forbidden", "refused", false)),
         .methods = {"service.availability"}},
        {.name = "a snapshot the mapping refuses is reported, not retried",
         .replies = {{"service.availability", resultOf(R"({"personalSync": true})")},
                     {"status.snapshot", resultOf(R"({"sync": {"attached": {}}})")}},
         .message = PersonalSyncSession::reportText(ruroz::SyncFailure::protocolViolation()), .available = true,
         .methods = both},
        {.name = "a protocol violation is reported, not retried", .brokenWelcome = true,
         .message = PersonalSyncSession::reportText(EngineError::protocolViolation("incomplete welcome"))},
        {.name = "no host program", .hasHost = false,
         .message = EngineError::bundledHostMissing().userMessage()},
        {.name = "service off: nothing happens", .enabled = false, .message = unavailable},
    };
    for (const auto& c : cases) {
      ScriptedHost host([&c](const std::string& method, const JSONValue&) {
        if (method == c.slow) std::this_thread::sleep_for(700ms);
        auto found = c.replies.find(method);
        return found == c.replies.end() ? JSONValue() : found->second;
      });
      fake_host::FakeHost broken([](int fd, int) {
        if (auto hello = fake_host::readFrame(fd)) fake_host::writeFrame(fd, json(R"({"welcome": {}})"));
      });
      std::unique_ptr<EngineClient> client;
      if (c.brokenWelcome) client = std::make_unique<EngineClient>(fake_host::configuration(broken));
      else if (c.hasHost) client = clientOf(host, c.slow ? 0.3 : 5);
      QTemporaryDir home;
      auto reports = std::make_shared<PathReports>();
      auto session = makeSession(std::move(client), home, reports, c.enabled);

      const auto first = session->start();
      for (int i = 1; i < c.starts; ++i) QVERIFY2(session->start().finished(), c.name);
      QTRY_VERIFY2_WITH_TIMEOUT(first.finished(), c.name, 10000);

      QVERIFY2(session->message() == c.message,
               (std::string(c.name) + ": " + session->message().value_or("none")).c_str());
      QVERIFY2(session->available() == c.available, c.name);
      QVERIFY2(session->hostedAvailable() == c.hostedAvailable, c.name);
      QVERIFY2(startRequests(host) == c.methods, (std::string(c.name) + ": " + joined(startRequests(host))).c_str());
      QVERIFY2(session->hostEvents().has_value() == c.follows, c.name);
      QVERIFY2(!session->hostStartRetry() && session->hostStartFailures() == 0, c.name);
      QVERIFY2(!session->busy() && !session->connectionCheck(), c.name);
      QVERIFY2(reports->monitors == (c.enabled && c.hasHost ? 1 : 0), c.name);
      session.reset();
    }
  }

  void retryDelays() {
    QTemporaryDir home;
    auto session = makeSession(nullptr, home, std::make_shared<PathReports>());
    const std::pair<int, std::chrono::milliseconds> cases[] = {
        {0, 5s}, {1, 10s}, {2, 20s}, {3, 40s}, {4, 80s}, {5, 120s}, {6, 120s}, {62, 120s}, {2000, 120s},
    };
    for (const auto& [n, delay] : cases)
      QVERIFY2(session->retryDelay(n) == delay, std::to_string(n).c_str());
  }

  // Only a host error that may pass by itself, or a host of another build,
  // is retried; each retry replaces the one pending.
  void retriedFailures() {
    struct Case {
      const char* name;
      AppFailure error;
      bool retried;
    };
    const Case cases[] = {
        {"a retryable host error", EngineError::host("busy", "m", true), true},
        {"a lost connection", EngineError::connectionClosed(), true},
        {"a host of another build", EngineError::hostMismatch(ruroz::HostMismatch::olderHelper()), true},
        {"a refused request", EngineError::host("forbidden", "m", false), false},
        {"a protocol violation", EngineError::protocolViolation("x"), false},
        {"a snapshot that does not map", ruroz::SyncFailure::protocolViolation(), false},
    };
    for (const auto& c : cases) {
      QTemporaryDir home;
      auto session = makeSession(nullptr, home, std::make_shared<PathReports>());
      session->scheduleHostStartRetry(c.error);
      QVERIFY2(session->hostStartRetry().has_value() == c.retried, c.name);
      QVERIFY2(session->hostStartFailures() == (c.retried ? 1 : 0), c.name);
      if (!c.retried) continue;
      const auto first = *session->hostStartRetry();
      session->scheduleHostStartRetry(c.error);
      QVERIFY2(first.cancelled() && !session->hostStartRetry()->cancelled(), c.name);
      QVERIFY2(session->hostStartFailures() == 2, c.name);
    }
  }

  // A retryable failure is reported and the start runs again after the
  // (shortened) delay; its success resets the count and follows the host.
  void aFailedStartIsRetried() {
    std::atomic<int> snapshots{0};
    ScriptedHost host([&snapshots](const std::string& method, const JSONValue&) {
      if (method == "status.snapshot" && ++snapshots == 1) return hostError("busy", true);
      return JSONValue();
    });
    host.results["service.availability"] = json(R"({"personalSync": true})");
    QTemporaryDir home;
    auto session = makeSession(clientOf(host), home, std::make_shared<PathReports>());
    auto timing = session->timing();
    timing.retryBase = 300ms;
    session->setTiming(timing);

    const auto first = session->start();
    QTRY_VERIFY_WITH_TIMEOUT(first.finished(), 10000);
    QCOMPARE(session->message(),
             std::optional(PersonalSyncSession::reportText(EngineError::host("busy", "refused", true))));
    QCOMPARE(session->hostStartFailures(), 1);
    QVERIFY(session->hostStartRetry() && !session->hostEvents());

    QTRY_VERIFY_WITH_TIMEOUT(session->hostEvents().has_value(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), 10000);
    QCOMPARE(startRequests(host), (std::vector<std::string>{"service.availability", "status.snapshot",
                                                             "service.availability", "status.snapshot"}));
    QVERIFY2(!session->message(), session->message().value_or("").c_str());
    QCOMPARE(session->hostStartFailures(), 0);
  }

  // Which host events ask for a refresh, and which also reload the group
  // views: a host sends one event right after the subscription.
  void eventTable() {
    struct Case {
      const char* event;
      std::optional<bool> groups;  // none: no refresh asked
    };
    const Case cases[] = {
        {R"({"event": "status.changed", "data": {"domains": ["sync"], "reason": "sync.pause"}})", false},
        {R"({"event": "status.changed", "data": {"domains": ["scheduler", "operations"]}})", false},
        {R"({"event": "status.changed", "data": {"domains": ["shares"]}})", true},
        {R"({"event": "status.changed", "data": {"domains": ["groups", "library"]}})", true},
        {R"({"event": "status.changed", "data": {"domains": ["library"]}})", std::nullopt},
        {R"({"event": "status.changed", "data": {"domains": ["hosted", "library"]}})", std::nullopt},
        {R"({"event": "auth.changed", "data": {"state": "signedOut"}})", false},
        {R"({"event": "operation.updated", "data": {"operationId": "o1"}})", false},
        {R"({"event": "sync.cycle", "data": {"phase": "finished"}})", false},
        {R"({"event": "resync"})", true},
        {R"({"event": "plugins.changed", "data": {}})", std::nullopt},
    };
    for (const auto& c : cases) {
      const JSONValue event = json(c.event);
      fake_host::FakeHost host([&host, &event](int fd, int) {
        if (!fake_host::welcome(host, fd)) return;
        while (auto request = fake_host::readFrame(fd)) {
          const auto method = (*request)["method"].string().value_or("");
          const JSONValue answer =
              method == "service.availability" ? json(R"({"personalSync": true})") : JSONValue::object();
          fake_host::writeFrame(fd, JSONValue::object({{"id", (*request)["id"]}, {"result", answer}}));
          if (method == "events.subscribe") fake_host::writeFrame(fd, event);
        }
      });
      QTemporaryDir home;
      auto session = makeSession(std::make_unique<EngineClient>(fake_host::configuration(host)), home,
                                 std::make_shared<PathReports>());
      auto timing = session->timing();
      timing.coalesce = 60s;  // the pass never runs: what was asked for stays visible
      session->setTiming(timing);
      const auto started = session->start();
      QTRY_VERIFY2_WITH_TIMEOUT(started.finished() && session->hostEvents(), c.event, 10000);
      if (c.groups) {
        QTRY_VERIFY2_WITH_TIMEOUT(session->hostRefresh().has_value(), c.event, 10000);
        QVERIFY2(session->hostRefreshGroups() == *c.groups, c.event);
      } else {
        QTest::qWait(300);
        QVERIFY2(!session->hostRefresh() && !session->hostRefreshAgain(), c.event);
      }
      session.reset();
    }
  }

  // Host events become as few status refreshes as possible, and none while
  // an operation runs.
  void realHostEvents() {
    sandbox.extraVariables["ZEVAVED_TEST_HEARTBEAT_MS"] = "200";
    QTemporaryDir home;
    auto session = makeSession(std::make_unique<EngineClient>(sandbox.configuration(sandbox.launcher())), home,
                               std::make_shared<PathReports>());
    auto timing = session->timing();
    // Wide enough that three changes made one after another fall into one
    // pass on a loaded machine.
    timing.coalesce = 600ms;
    timing.operationPoll = 50ms;
    session->setTiming(timing);
    const auto started = session->start();
    QTRY_VERIFY_WITH_TIMEOUT(started.finished(), 60000);
    QVERIFY(session->host()->welcome());
    sandbox.pids.insert(static_cast<pid_t>(session->host()->welcome()->hostPID));
    QVERIFY2(session->hostEvents(), session->message().value_or("no events").c_str());

    EngineClient other(sandbox.configuration(std::nullopt));
    auto call = [&](const char* method) {
      auto reply = other.call(method, JSONValue::object());
      return reply ? std::string() : std::string(method) + ": " + reply.error().message();
    };
    auto refreshes = [&] { return session->hostRefreshCount(); };
    // Once a change comes through, the session follows the host's events.
    QVERIFY(real_host::eventually(
        [&] {
          if (!call("sync.pause").empty()) return false;
          return QTest::qWaitFor([&] { return refreshes() > 0; }, 2000);
        },
        60s));
    QTRY_VERIFY_WITH_TIMEOUT(!session->hostRefresh(), 10000);

    int base = refreshes();
    for (const char* method : {"sync.pause", "sync.resume", "sync.pause"}) {
      const auto failed = call(method);
      QVERIFY2(failed.empty(), failed.c_str());
    }
    QTRY_COMPARE_WITH_TIMEOUT(refreshes(), base + 1, 10000);
    QTest::qWait(1500);
    QCOMPARE(refreshes(), base + 1);

    base = refreshes();
    auto created = ruroz::HostLibrary(other).create("Notes", "A note.", true, false, std::nullopt);
    QVERIFY(created);
    QTest::qWait(1500);
    QCOMPARE(refreshes(), base);

    auto released = std::make_shared<bool>(false);
    session->perform([released] { return holdUntil(released); });
    QVERIFY(session->busy());
    QVERIFY(call("sync.resume").empty());
    QTRY_VERIFY_WITH_TIMEOUT(session->hostRefresh().has_value(), 10000);
    QTest::qWait(1000);
    QCOMPARE(refreshes(), base);
    *released = true;
    QTRY_COMPARE_WITH_TIMEOUT(refreshes(), base + 1, 10000);
    QVERIFY(!session->busy());
  }

  // A path without network keeps the session offline whatever the host
  // says; the first usable report changes nothing else.
  void pathReports() {
    ScriptedHost host;
    host.results["service.availability"] = json(R"({"personalSync": true})");
    // Signed in, so that a usable path coming back asks for a sync.
    host.results["status.snapshot"] = json(
        R"({"offline": false, "account": {"signedIn": true, "account": )"
        R"({"accountId": "11111111-1111-4111-8111-111111111111", "displayName": "Ann"}}})");
    host.results["sync.once"] = json("{}");
    QTemporaryDir home;
    auto reports = std::make_shared<PathReports>();
    auto session = makeSession(clientOf(host), home, reports);
    auto timing = session->timing();
    timing.coalesce = 10ms;
    session->setTiming(timing);
    const auto started = session->start();
    QTRY_VERIFY_WITH_TIMEOUT(started.finished(), 10000);
    QVERIFY(reports->update);

    auto snapshots = [&] { return std::ranges::count(host.methods(), "status.snapshot"); };
    auto syncs = [&] { return std::ranges::count(host.methods(), "sync.once"); };
    reports->update(true);
    QTest::qWait(300);
    QVERIFY(!session->offline() && !session->pathOffline());
    QCOMPARE(syncs(), 0);

    reports->update(false);
    QTRY_VERIFY(session->offline() && session->pathOffline());
    const auto before = snapshots();
    session->scheduleHostRefresh(false);
    QTRY_COMPARE_WITH_TIMEOUT(session->hostRefreshCount(), 1, 10000);
    QCOMPARE(snapshots(), before + 1);
    QVERIFY(session->offline());

    reports->update(true);
    QTRY_VERIFY(!session->offline() && !session->pathOffline());
    QTRY_COMPARE_WITH_TIMEOUT(syncs(), 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!session->busy(), 10000);
    QTest::qWait(300);
    QCOMPARE(syncs(), 1);
  }

  void syncStateThroughLinks() {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    fs::create_directories(root / "real/tidy");
    fs::create_directories(root / "real/other");
    fs::create_directory_symlink(root / "real", root / "linked");
    auto state = [](const std::string& cloud, std::optional<fs::path> path) {
      std::optional<ruroz::SkillIdentity> identity;
      if (path) identity = ruroz::SkillIdentity{1, "l-" + cloud, std::nullopt, path->string(), "f1", false};
      return ruroz::SyncSkillState(cloud, identity, true, ruroz::SyncBase());
    };
    auto skill = [](const fs::path& folder) {
      ruroz::Skill s;
      s.file = folder / "SKILL.md";
      return s;
    };
    struct Case {
      const char* name;
      std::optional<fs::path> identityPath;
      fs::path skillFolder;
      bool matches;
    };
    const Case cases[] = {
        {"the same folder", root / "real/tidy", root / "real/tidy", true},
        {"the skill reached through a link", root / "real/tidy", root / "linked/tidy", true},
        {"the identity through a link", root / "linked/tidy", root / "real/tidy", true},
        {"another folder", root / "real/other", root / "real/tidy", false},
        {"an identity path that does not resolve", root / "gone/tidy", root / "gone/tidy", false},
        {"no local identity", std::nullopt, root / "real/tidy", false},
    };
    for (const auto& c : cases)
      QVERIFY2(PersonalSyncSession::matches(state("c1", c.identityPath), skill(c.skillFolder)) == c.matches, c.name);

    QTemporaryDir home;
    auto session = makeSession(nullptr, home, std::make_shared<PathReports>());
    QVERIFY(!session->syncState(skill(root / "linked/tidy")));
    session->setStatus(ruroz::SyncEngineStatus(
        std::nullopt, false, false,
        {state("c0", std::nullopt), state("c1", root / "real/other"), state("c2", root / "real/tidy"),
         state("c3", root / "real/tidy")},
        {}, {}, {}, std::nullopt, std::nullopt, std::nullopt));
    const auto found = session->syncState(skill(root / "linked/tidy"));
    QVERIFY(found);
    QCOMPARE(found->cloudID(), std::string("c2"));
    QVERIFY(!session->syncState(skill(root / "gone")));
  }

  void systemMonitorReportsAtStart() {
    auto monitor = ruroz::systemPathMonitor();
    int reports = 0;
    monitor->start([&reports](bool) { ++reports; });
    QCOMPARE(reports, 1);
  }
};

RUROZ_TEST(SessionHostTest)
#include "session_host_test.moc"
