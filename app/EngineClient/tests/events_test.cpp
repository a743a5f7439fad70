// Event frames, the stream's subscription and polling modes against a
// scripted host, and the stream on a real host (apply, drop, restart).
#include <QTest>

#include "fake_host.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_engine_client/host_events.h"
#include "ruroz_engine_client/host_records.h"

using namespace fake_host;
using ruroz::EngineClient;
using ruroz::HostEvent;
using ruroz::HostEventTiming;
namespace fs = std::filesystem;

namespace {

const HostEventTiming kQuick{5, 0.1, 0.5};

// The next event that `wanted` accepts, within `within`.
template <class F>
std::optional<HostEvent> nextWhere(ruroz::HostEventStream& stream, F wanted, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    auto e = stream.next(std::chrono::milliseconds(100));
    if (e && wanted(*e)) return e;
  }
  return std::nullopt;
}
std::optional<HostEvent> nextNonResync(ruroz::HostEventStream& stream, std::chrono::milliseconds within) {
  return nextWhere(stream, [](const HostEvent& e) { return e.kind != HostEvent::Kind::resync; }, within);
}
std::optional<HostEvent> nextStatusChange(ruroz::HostEventStream& stream, std::chrono::milliseconds within) {
  return nextWhere(stream, [](const HostEvent& e) { return e.kind == HostEvent::Kind::statusChanged; }, within);
}

HostEvent statusChanged(std::set<std::string> domains, std::optional<std::string> reason) {
  HostEvent e;
  e.kind = HostEvent::Kind::statusChanged;
  e.domains = std::move(domains);
  e.reason = std::move(reason);
  return e;
}

}  // namespace

class EventsTest : public QObject {
  Q_OBJECT
  real_host::Sandbox sandbox;

 private slots:
  void init() { sandbox.setUp(); }
  void cleanup() { sandbox.tearDown(); }

  void parsing() {
    HostEvent auth;
    auth.kind = HostEvent::Kind::authChanged;
    HostEvent other;
    other.kind = HostEvent::Kind::other;
    other.text = "future.thing";
    other.data = JSONValue::object({{"x", 1}});
    HostEvent cycle;
    cycle.kind = HostEvent::Kind::syncCycle;
    cycle.text = "finished";
    cycle.failureCode = "offline";
    const std::pair<JSONValue, std::optional<HostEvent>> cases[] = {
        {JSONValue::object({{"event", "status.changed"},
                            {"cursor", 12},
                            {"data", JSONValue::object({{"domains", JSONValue::array({"library", 3, "sync"})},
                                                        {"reason", "library.save"}})}}),
         statusChanged({"library", "sync"}, "library.save")},
        {JSONValue::object({{"event", "status.changed"}, {"data", "x"}}), statusChanged({}, std::nullopt)},
        {JSONValue::object({{"event", "heartbeat"}, {"cursor", 13}}), std::nullopt},
        {JSONValue::object({{"event", "auth.changed"}}), auth},
        {JSONValue::object({{"event", "future.thing"}, {"data", JSONValue::object({{"x", 1}})}}), other},
        {JSONValue::object({{"event", "sync.cycle"},
                            {"data", JSONValue::object({{"phase", "finished"}, {"trigger", 5}, {"failureCode", "offline"}})}}),
         cycle},
        {JSONValue::object({{"event", "resync"}}), HostEvent::resyncEvent()},
        {JSONValue::object({{"event", 5}}), std::nullopt},
        {JSONValue::array({"event"}), std::nullopt},
        {JSONValue::object(), std::nullopt},
    };
    for (const auto& [frame, expected] : cases) QVERIFY(HostEvent::parse(frame) == expected);
  }

  // Resubscribing to the same session asks for a replay from the last
  // cursor; a new session yields resync and subscribes afresh.
  void subscriptionFollowsSessions() {
    std::mutex lock;
    std::vector<JSONValue> subscribes;
    FakeHost host([&](int fd, int n) {
      if (!welcome(host, fd, n < 3 ? "s1" : "s2", {"events"})) return;
      while (auto request = readFrame(fd)) {
        host.record(*request);
        if ((*request)["method"].string() == "events.subscribe") {
          {
            std::lock_guard guard(lock);
            subscribes.push_back((*request)["params"]["since"]);
          }
          writeFrame(fd, JSONValue::object({{"id", (*request)["id"]},
                                            {"result", JSONValue::object({{"cursor", 5}, {"session", "s1"}})}}));
          if (n == 1)
            writeFrame(fd, JSONValue::object({{"event", "status.changed"},
                                              {"cursor", 6},
                                              {"data", JSONValue::object({{"reason", "library.save"}})}}));
          if (n < 3) {  // the stream sees its connection end
            ::shutdown(fd, SHUT_RDWR);
            return;
          }
        }
      }
    });
    EngineClient client(configuration(host));
    auto stream = client.events(2, /*scheduleCycles=*/true, kQuick);
    auto first = nextNonResync(*stream, std::chrono::seconds(5));
    QVERIFY(first == statusChanged({}, "library.save"));
    QVERIFY(real_host::eventually([&] { return host.connections.load() >= 3 && stream->following(); },
                                  std::chrono::seconds(10)));
    std::lock_guard guard(lock);
    QVERIFY(subscribes.size() >= 3);
    QVERIFY(subscribes[0].isNull());
    QVERIFY((subscribes[1] == JSONValue::object({{"session", "s1"}, {"cursor", 6}})));
    QVERIFY(subscribes[2].isNull());
    for (const auto& f : host.frames()) QVERIFY(f["method"].string() != "scheduler.set");
  }

  void pollingWithoutEvents() {
    std::atomic<int> snapshots{0};
    FakeHost host([&](int fd, int) {
      if (!welcome(host, fd, "s1", {"status"})) return;
      while (auto request = readFrame(fd)) {
        const int n = ++snapshots;
        writeFrame(fd, JSONValue::object({{"id", (*request)["id"]},
                                          {"result", JSONValue::object({{"eventCursor", n < 3 ? 7 : 8}})}}));
      }
    });
    EngineClient client(configuration(host));
    auto stream = client.events(0.05, false, kQuick);
    auto e = nextNonResync(*stream, std::chrono::seconds(5));
    QVERIFY(e == statusChanged(HostEvent::allDomains(), "poll"));
    QVERIFY(snapshots.load() >= 3);
  }

  void realHost() {
    sandbox.extraVariables["ZEVAVED_TEST_HEARTBEAT_MS"] = "200";
    const fs::path draft = sandbox.root / "drafts/Note";
    fs::create_directories(draft);
    std::ofstream(draft / "SKILL.md") << "---\nname: note\ndescription: A note.\n---\nBody\n";
    const fs::path draft2 = sandbox.root / "drafts/Memo";
    fs::create_directories(draft2);
    std::ofstream(draft2 / "SKILL.md") << "---\nname: memo\ndescription: A memo.\n---\nBody\n";
    EngineClient client(sandbox.configuration(sandbox.launcher()));
    // The first retry leaves a dropped stream unsubscribed long enough for a
    // change to happen while it is away, however slow the machine; a late
    // heartbeat on a loaded machine does not drop it.
    auto stream = client.events(2, false, HostEventTiming{10, 8, 8});
    QVERIFY(real_host::eventually([&] { return stream->following(); }, std::chrono::seconds(60)));
    sandbox.pids.insert(static_cast<pid_t>(client.welcome()->hostPID));

    auto importAndApply = [&](const fs::path& folder) {
      auto review = client.review("review.importFolder",
                                  JSONValue::object({{"path", folder.string()}, {"agents", JSONValue::array({"claude"})}}));
      QVERIFY2(review, review ? "" : review.error().message().c_str());
      QCOMPARE(review->kind, "importFolder");
      auto applied = client.apply(*review);
      QVERIFY2(applied, applied ? "" : applied.error().message().c_str());
      QVERIFY((*applied)["installed"].string());
    };
    importAndApply(draft);
    auto applied = nextStatusChange(*stream, std::chrono::seconds(30));
    QVERIFY(applied);
    QCOMPARE(applied->reason, std::optional<std::string>("operation.apply"));

    // A dropped stream resubscribes from its last cursor of the same
    // session; this host cannot replay the change it missed and says so,
    // which the stream passes on as resync.
    stream->dropConnection();
    // The lost connection's own resync comes first; the one that counts
    // comes from the host once the stream is back.
    QVERIFY(nextWhere(*stream, [](const HostEvent& e) { return e.kind == HostEvent::Kind::resync; },
                      std::chrono::seconds(30)));
    QVERIFY(!stream->following());
    while (stream->next(std::chrono::milliseconds(0))) {
    }
    importAndApply(draft2);
    QVERIFY2(!stream->following(), "the stream was back before the change; nothing was missed");
    QVERIFY(real_host::eventually([&] { return stream->following(); }, std::chrono::seconds(60)));
    auto missed = stream->next(std::chrono::milliseconds(0));
    QVERIFY(missed && missed->kind == HostEvent::Kind::resync);

    // A restarted host (a new session) gives resync.
    const auto before = client.welcome()->session;
    while (stream->next(std::chrono::milliseconds(0))) {
    }
    real_host::Sandbox::stop(static_cast<pid_t>(client.welcome()->hostPID));
    bool resync = false;
    QVERIFY(real_host::eventually(
        [&] {
          if (auto e = stream->next(std::chrono::milliseconds(50)); e && e->kind == HostEvent::Kind::resync) resync = true;
          return resync && stream->following() && client.welcome()->session != before;
        },
        std::chrono::seconds(90)));
    sandbox.pids.insert(static_cast<pid_t>(client.welcome()->hostPID));
    stream.reset();
  }
};

RUROZ_TEST(EventsTest)
#include "events_test.moc"
