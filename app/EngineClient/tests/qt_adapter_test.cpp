// The Qt adapter: a call finishes off the GUI thread and its result arrives
// on the receiver's thread; a receiver that is gone gets nothing.
#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include "fake_host.h"
#include "qtest_main.h"
#include "ruroz_engine_client/qt_adapter.h"
#include "zevaved_testsupport/helpers.h"

using namespace fake_host;

class QtAdapterTest : public QObject {
  Q_OBJECT
 private slots:
  void resultsArriveOnTheReceiversThread() {
    std::atomic<QThread*> servedOn{nullptr};
    std::atomic<int> arrived{0};
    FakeHost host([&](int fd, int) {
      if (!welcome(host, fd)) return;
      while (auto request = readFrame(fd)) {
        // The first three calls are answered only once all three are in.
        ++arrived;
        zevaved_testsupport::eventually([&] { return arrived.load() >= 3; }, std::chrono::seconds(30));
        writeFrame(fd, JSONValue::object({{"id", (*request)["id"]}, {"result", (*request)["params"]}}));
      }
    });
    ruroz::EngineClient client(configuration(host, 60));
    QObject receiver;
    std::vector<std::int64_t> results;
    bool onReceiverThread = true;
    for (int i = 0; i < 3; ++i)
      ruroz::callOnThreadOf(client, &receiver, "status.snapshot", i, [&](ruroz::EngineResult<JSONValue> r) {
        onReceiverThread = onReceiverThread && QThread::currentThread() == receiver.thread();
        results.push_back(r ? r->integer().value_or(-1) : -1);
      });
    // Three calls in flight at once, none of them on this thread.
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), std::size_t{3}, 60000);
    QVERIFY(onReceiverThread);
    std::sort(results.begin(), results.end());
    QVERIFY((results == std::vector<std::int64_t>{0, 1, 2}));
    QCOMPARE(host.connections.load(), 3);

    bool delivered = false;
    {
      QObject gone;
      ruroz::callOnThreadOf(client, &gone, "status.snapshot", 0, [&](auto) { delivered = true; });
    }
    QTest::qWait(400);
    QVERIFY(!delivered);
  }
};

RUROZ_TEST(QtAdapterTest)
#include "qt_adapter_test.moc"
