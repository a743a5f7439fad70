// Tasks on the GUI thread: host calls and other blocking work resume there
// with their results, cancellation reaches the call in flight and the delays,
// and a scope that goes away abandons its waiting tasks without resuming them
// later.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>

#include "fake_host.h"
#include "qtest_main.h"
#include "ruroz_engine_client/main_tasks.h"
#include "zevaved_testsupport/helpers.h"

using namespace fake_host;
using namespace std::chrono_literals;
using ruroz::EngineClient;
using ruroz::EngineError;
using ruroz::EngineResult;
using ruroz::tasks::Task;
using ruroz::tasks::TaskScope;

namespace {

// A host answering each call with its params; a call whose params are the
// string "hold" is answered only once `release` is set.
struct EchoHost {
  std::atomic<bool> release{false};
  std::atomic<int> held{0};
  FakeHost host{[this](int fd, int) {
    if (!welcome(host, fd)) return;
    while (auto request = readFrame(fd)) {
      if ((*request)["params"].string() == std::optional<std::string>("hold")) {
        ++held;
        zevaved_testsupport::eventually([&] { return release.load(); }, std::chrono::seconds(30));
      }
      writeFrame(fd, JSONValue::object({{"id", (*request)["id"]}, {"result", (*request)["params"]}}));
    }
  }};
};

struct Probe {
  std::vector<std::string> steps;
  bool onContextThread = true;
  QThread* thread = QThread::currentThread();
  void note(std::string step) {
    onContextThread = onContextThread && QThread::currentThread() == thread;
    steps.push_back(std::move(step));
  }
};

std::string text(const EngineResult<JSONValue>& r) {
  if (!r) return "error:" + r.error().code();
  if (auto i = r->integer()) return std::to_string(*i);
  return r->string().value_or("?");
}

Task<std::int64_t> doubled(EngineClient& client, std::int64_t n) {
  auto r = co_await ruroz::tasks::hostCall(client, "status.snapshot", JSONValue(n));
  co_return r ? r->integer().value_or(-1) * 2 : -1;
}

Task<void> sequence(EngineClient& client, Probe& probe) {
  probe.note("start");
  auto first = co_await ruroz::tasks::hostCall(client, "status.snapshot", JSONValue(std::int64_t{1}));
  probe.note("first " + text(first));
  std::int64_t twice = co_await doubled(client, 21);
  probe.note("doubled " + std::to_string(twice));
  bool waited = co_await ruroz::tasks::delay(20ms);
  probe.note(waited ? "waited" : "woken");
  auto work = ruroz::tasks::onWorkerThread([](std::stop_token) { return QThread::currentThread(); });
  QThread* worker = co_await work;
  probe.note(worker != probe.thread ? "worked elsewhere" : "worked here");
}

Task<void> holdThenNote(EngineClient& client, Probe& probe) {
  auto r = co_await ruroz::tasks::hostCall(client, "status.snapshot", JSONValue("hold"));
  bool cancelled = co_await ruroz::tasks::cancelled();
  probe.note(text(r) + (cancelled ? " cancelled" : " running"));
}

Task<void> sleepThenNote(Probe& probe, std::chrono::milliseconds wait) {
  bool passed = co_await ruroz::tasks::delay(wait);
  probe.note(passed ? "passed" : "cut short");
}

Task<std::string> heldCall(EngineClient& client) {
  auto r = co_await ruroz::tasks::hostCall(client, "status.snapshot", JSONValue("hold"));
  co_return text(r);
}

Task<bool> nestedDelay(std::chrono::milliseconds wait) { co_return co_await ruroz::tasks::delay(wait); }

// Two levels down: a held call, then a call and a long delay that start after
// the root may have been cancelled.
Task<void> nested(EngineClient& client, Probe& probe) {
  probe.note(co_await heldCall(client));
  probe.note("then " + std::to_string(co_await doubled(client, 5)));
  probe.note(co_await nestedDelay(60s) ? "passed" : "cut short");
}

Task<void> noWait(Probe& probe) {
  probe.note("ran");
  co_return;
}

}  // namespace

class MainTasksTest : public QObject {
  Q_OBJECT
 private slots:
  void callsAndDelaysResumeOnTheContextThreadInOrder() {
    EchoHost echo;
    EngineClient client(configuration(echo.host, 30));
    QObject context;
    TaskScope scope(&context);
    Probe probe;
    auto handle = scope.start(sequence(client, probe));
    // It ran up to its first wait at once, and waits without blocking.
    QCOMPARE(probe.steps, std::vector<std::string>{"start"});
    QVERIFY(!handle.finished());
    QTRY_VERIFY_WITH_TIMEOUT(handle.finished(), 30000);
    QCOMPARE(probe.steps, (std::vector<std::string>{"start", "first 1", "doubled 42", "waited", "worked elsewhere"}));
    QVERIFY(probe.onContextThread);
    QCOMPARE(scope.running(), std::size_t{0});

    // A task with nothing to wait for ends inside start.
    Probe quick;
    auto done = scope.start(noWait(quick));
    QVERIFY(done.finished());
    QCOMPARE(quick.steps, std::vector<std::string>{"ran"});
  }

  void cancellingStopsTheCallInFlightAndCutsDelaysShort() {
    EchoHost echo;
    EngineClient client(configuration(echo.host, 30));
    QObject context;
    TaskScope scope(&context);

    Probe call;
    auto handle = scope.start(holdThenNote(client, call));
    QTRY_COMPARE_WITH_TIMEOUT(echo.held.load(), 1, 30000);
    handle.cancel();
    QVERIFY(handle.cancelled());
    // The call ends with the client's cancellation although the host holds it.
    QTRY_VERIFY_WITH_TIMEOUT(handle.finished(), 30000);
    QCOMPARE(call.steps, std::vector<std::string>{"error:cancelled cancelled"});
    echo.release = true;

    Probe sleep;
    QElapsedTimer clock;
    clock.start();
    auto sleeping = scope.start(sleepThenNote(sleep, 60s));
    sleeping.cancel();
    // Cancelling never resumes the task from inside cancel().
    QVERIFY(sleep.steps.empty());
    QTRY_VERIFY_WITH_TIMEOUT(sleeping.finished(), 5000);
    QCOMPARE(sleep.steps, std::vector<std::string>{"cut short"});
    QVERIFY(clock.elapsed() < 5000);
  }

  void nestedTasksShareTheirRootsCancellationAndFate() {
    EchoHost echo;
    EngineClient client(configuration(echo.host, 30));
    QObject context;
    TaskScope scope(&context);

    // Cancelled while a nested call waits: that call ends, and the nested
    // call and delay that follow end at once without reaching the host.
    Probe cancelled;
    QElapsedTimer clock;
    clock.start();
    auto handle = scope.start(nested(client, cancelled));
    QTRY_COMPARE_WITH_TIMEOUT(echo.held.load(), 1, 30000);
    handle.cancel();
    QTRY_VERIFY_WITH_TIMEOUT(handle.finished(), 10000);
    QCOMPARE(cancelled.steps, (std::vector<std::string>{"error:cancelled", "then -1", "cut short"}));
    QVERIFY(cancelled.onContextThread);
    QVERIFY(clock.elapsed() < 10000);
    echo.release = true;

    // A scope that goes away destroys the nested frames of a waiting task
    // (the leak check sees none left) and resumes none of them later.
    EchoHost later;
    EngineClient other(configuration(later.host, 30));
    Probe abandoned;
    {
      QObject inner;
      TaskScope gone(&inner);
      auto waiting = gone.start(nested(other, abandoned));
      QTRY_COMPARE_WITH_TIMEOUT(later.held.load(), 1, 30000);
    }
    later.release = true;
    QTest::qWait(300);
    QVERIFY(abandoned.steps.empty());
  }

  void aScopeThatGoesAwayAbandonsItsWaitingTasks() {
    EchoHost echo;
    EngineClient client(configuration(echo.host, 30));
    Probe probe;
    ruroz::tasks::TaskHandle waiting, sleeping;
    {
      QObject context;
      TaskScope scope(&context);
      waiting = scope.start(holdThenNote(client, probe));
      sleeping = scope.start(sleepThenNote(probe, 50ms));
      QTRY_COMPARE_WITH_TIMEOUT(echo.held.load(), 1, 30000);
      QCOMPARE(scope.running(), std::size_t{2});
    }
    // The frames are gone (the leak check sees none) and a late reply or
    // timer resumes nothing.
    QVERIFY(waiting.finished());
    QVERIFY(sleeping.finished());
    echo.release = true;
    QTest::qWait(300);
    QVERIFY(probe.steps.empty());
  }
};

RUROZ_TEST(MainTasksTest)
#include "main_tasks_test.moc"
