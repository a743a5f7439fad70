// Frames, the handshake and the request envelope against a scripted host;
// the engine client's retry rules and pool.
#include <QTest>

#include <limits>

#include "fake_host.h"
#include "qtest_main.h"
#include "ruroz_engine_client/engine_client.h"
#include "zevaved_testsupport/helpers.h"

using namespace fake_host;
using ruroz::EngineClient;
using ruroz::EngineError;
using ruroz::HostConnection;
using ruroz::HostSocket;

namespace {

// A connection whose host end runs `script` after the handshake.
ruroz::EngineResult<std::shared_ptr<HostConnection>> handshaken(FakeHost& host) {
  auto socket = host.connector()();
  if (!socket) return std::unexpected(socket.error());
  return HostConnection::handshake(*socket, "default", "mac-app", "dev", "request");
}

}  // namespace

class ConnectionTest : public QObject {
  Q_OBJECT
 private slots:
  void framesAtAndPastTheLimit() {
    // A JSON string body of exactly the limit, then one byte over.
    const std::string atLimit = "\"" + std::string(ruroz::HostFrame::maximumLength - 2, 'a') + "\"";
    struct Case {
      std::string bytes;
      std::optional<EngineError> error;
    };
    const Case cases[] = {
        {header(static_cast<std::uint32_t>(atLimit.size())) + atLimit, std::nullopt},
        {header(ruroz::HostFrame::maximumLength + 1), EngineError::protocolViolation("oversized frame")},
        {header(0), EngineError::protocolViolation("the host sent a frame that is not JSON")},
        {header(10) + "{\"a\"", EngineError::connectionClosed()},  // closed mid-body
        {"\x00\x00", EngineError::connectionClosed()},               // closed mid-header
    };
    for (const auto& c : cases) {
      FakeHost host([&](int fd, int) {
        writeRaw(fd, c.bytes);
        ::shutdown(fd, SHUT_WR);
      });
      auto socket = host.connector()();
      QVERIFY(socket);
      auto frame = (*socket)->read();
      if (c.error) {
        QVERIFY(!frame);
        QVERIFY(frame.error() == *c.error);
      } else {
        QVERIFY(frame);
        QCOMPARE(frame->string()->size(), ruroz::HostFrame::maximumLength - 2);
      }
    }
    QVERIFY(ruroz::HostFrame::encode(JSONValue(atLimit.substr(1, atLimit.size() - 2))));
    QVERIFY(ruroz::HostFrame::encode(JSONValue(std::string(ruroz::HostFrame::maximumLength - 1, 'a'))).error() ==
            EngineError::frameTooLarge());
    // A value the writer refuses fails with the writer's cause, whatever its size.
    for (double refused : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
      QVERIFY(ruroz::HostFrame::encode(JSONValue::array({JSONValue(refused)})).error() ==
              EngineError::unwritableRequest("a JSON number must be finite"));
  }

  // A script that records once its connection is shut down, as one does
  // that was reading when the test ended, lets the fake host go.
  void aFakeHostEndsWhileItsScriptRecords() {
    std::atomic<bool> recorded = false;
    {
      FakeHost host([&](int fd, int) {
        (void)readFrame(fd);  // ends when the host shuts the connection down
        host.record(JSONValue("after the shutdown"));
        recorded = true;
      });
      QVERIFY(host.connector()());
    }
    QVERIFY(recorded);
  }

  void handshakeRefusalsAndWelcomes() {
    struct Case {
      JSONValue reply;
      std::optional<EngineError> error;
    };
    const Case cases[] = {
        {JSONValue::object({{"error", JSONValue::object({{"code", "incompatible_protocol"},
                                                         {"supported", JSONValue::array({1, "2", 2.5, 3})}})}}),
         EngineError::incompatibleHost({1, 3})},
        {JSONValue::object({{"error", JSONValue::object({{"code", "wrong_profile"}})}}), EngineError::wrongProfile("")},
        {JSONValue::object({{"error", "nope"}}), EngineError::protocolViolation("the host refused the connection")},
        {JSONValue::object({{"welcome", JSONValue::object({{"protocol", 1}, {"profile", "default"}})}}),
         EngineError::protocolViolation("the host's welcome is incomplete")},
        {JSONValue::object({{"welcome", JSONValue::object({{"protocol", 2}, {"session", "s"}, {"profile", "default"}})}}),
         EngineError::incompatibleHost({2})},
        {JSONValue::object({{"welcome", JSONValue::object({{"protocol", 1}, {"session", "s"}, {"profile", "other"}})}}),
         EngineError::wrongProfile("other")},
        {JSONValue::object({{"welcome", JSONValue::object({{"protocol", 1},
                                                           {"session", "s"},
                                                           {"profile", "default"},
                                                           {"capabilities", JSONValue::array({"a", 3, "b"})}})}}),
         std::nullopt},
    };
    for (const auto& c : cases) {
      FakeHost host([&](int fd, int) {
        auto hello = readFrame(fd);
        if (hello) host.record(*hello);
        writeFrame(fd, c.reply);
        readFrame(fd);  // until the client closes
      });
      auto socket = host.connector()();
      auto connection = HostConnection::handshake(*socket, "default", "mac-app", "dev", "request");
      if (c.error) {
        QVERIFY(!connection);
        QVERIFY(connection.error() == *c.error);
        QVERIFY(!(*socket)->isOpen());
      } else {
        QVERIFY(connection);
        const auto& w = (*connection)->welcome();
        QCOMPARE(w.hostVersion, "unknown");
        QCOMPARE(w.hostPID, 0);
        QVERIFY((w.capabilities == std::set<std::string>{"a", "b"}));
        (*socket)->close();
      }
      const auto hello = host.frames().at(0)["hello"];
      QVERIFY((hello == JSONValue::object({{"protocol", 1}, {"client", "mac-app"}, {"clientVersion", "dev"},
                                            {"profile", "default"}})));
    }
  }

  void repliesMatchTheirRequest() {
    struct Case {
      JSONValue reply;  // to request 1
      std::optional<EngineError> error;
      JSONValue result;
    };
    const Case cases[] = {
        {JSONValue::object({{"id", 1}}), std::nullopt, JSONValue()},
        {JSONValue::object({{"id", 1.0}, {"result", "r"}}), std::nullopt, "r"},
        {JSONValue::object({{"id", "1"}, {"result", "r"}}), EngineError::protocolViolation("the host replied out of order"), {}},
        {JSONValue::object({{"id", 7}, {"result", "r"}}), EngineError::protocolViolation("the host replied out of order"), {}},
        {JSONValue::object({{"id", 1}, {"error", JSONValue::object({{"code", "busy"}})}}),
         EngineError::host("busy", "", false), {}},
        {JSONValue::object({{"id", 1}, {"error", JSONValue::object({{"message", "m"}, {"retryable", true},
                                                                     {"operationId", "op"}, {"data", 5}})}}),
         EngineError::host("internal", "m", true, "op", 5), {}},
        {JSONValue::object({{"id", 1}, {"error", "text"}, {"result", 2}}), std::nullopt, 2},
    };
    for (const auto& c : cases) {
      FakeHost host([&](int fd, int) {
        if (!welcome(host, fd)) return;
        while (auto request = readFrame(fd)) {
          host.record(*request);
          writeFrame(fd, c.reply);
        }
      });
      auto connection = handshaken(host);
      QVERIFY(connection);
      auto reply = (*connection)->request("library.list", JSONValue::object({{"k", "v"}}), 5);
      if (c.error) {
        QVERIFY(!reply);
        QVERIFY(reply.error().error == *c.error);
        const bool outOfOrder = c.error->kind() == EngineError::Kind::protocolViolation;
        QCOMPARE((*connection)->socket().isOpen(), !outOfOrder);
      } else {
        QVERIFY(reply);
        QVERIFY(*reply == c.result);
      }
      (*connection)->socket().close();
      QVERIFY((host.frames().at(1) ==
               JSONValue::object({{"id", 1}, {"method", "library.list"}, {"params", JSONValue::object({{"k", "v"}})}})));
    }
  }

  void idsGrowPerConnection() {
    FakeHost host([&](int fd, int) {
      if (!welcome(host, fd)) return;
      while (auto request = readFrame(fd)) writeFrame(fd, JSONValue::object({{"id", (*request)["id"]}, {"result", (*request)["id"]}}));
    });
    auto connection = handshaken(host);
    QCOMPARE((*connection)->request("a", {}, 5)->integer(), 1);
    QCOMPARE((*connection)->request("a", {}, 5)->integer(), 2);
    (*connection)->socket().close();
  }

  void stopInterruptsAWaitingRequest() {
    FakeHost host([&](int fd, int) {
      if (!welcome(host, fd)) return;
      readFrame(fd);
      readFrame(fd);  // never answers
    });
    auto connection = handshaken(host);
    std::stop_source stop;
    std::jthread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    const auto began = std::chrono::steady_clock::now();
    auto reply = (*connection)->request("library.list", {}, 900, stop.get_token());
    QVERIFY(!reply);
    QVERIFY(reply.error().stage == ruroz::RequestFailure::Stage::replyLost);
    QVERIFY(std::chrono::steady_clock::now() - began < std::chrono::seconds(5));
    (*connection)->socket().close();
  }

  // Read or write x reply lost, time-out, not sent, error reply.
  void retryMatrix() {
    enum class Fault { replyLost, timeOut, notSent, unwritable, errorReply };
    struct Case {
      std::string method;
      Fault fault;
      EngineError error;
      int attempts;  // connections opened
      std::size_t pooled;
    };
    const Case cases[] = {
        {"status.snapshot", Fault::replyLost, EngineError::connectionLost("status.snapshot", false), 2, 0},
        {"library.save", Fault::replyLost, EngineError::connectionLost("library.save", true), 1, 0},
        {"status.snapshot", Fault::timeOut, EngineError::timedOut(), 1, 0},
        {"library.save", Fault::timeOut, EngineError::timedOut(), 1, 0},
        {"status.snapshot", Fault::notSent, EngineError::frameTooLarge(), 3, 0},
        {"library.save", Fault::notSent, EngineError::frameTooLarge(), 3, 0},
        // A value the JSON writer refuses is no frame on any connection: its
        // cause, at once, and the connection, which sent nothing, stays.
        {"status.snapshot", Fault::unwritable, EngineError::unwritableRequest("a JSON number must be finite"), 1, 1},
        {"library.save", Fault::unwritable, EngineError::unwritableRequest("a JSON number must be finite"), 1, 1},
        {"status.snapshot", Fault::errorReply, EngineError::host("busy", "m", true), 1, 1},
        {"library.save", Fault::errorReply, EngineError::host("busy", "m", true), 1, 1},
    };
    for (const auto& c : cases) {
      FakeHost host([&](int fd, int) {
        if (!welcome(host, fd)) return;
        auto request = readFrame(fd);
        if (!request) return;
        host.record(*request);
        if (c.fault == Fault::replyLost) {
          ::shutdown(fd, SHUT_RDWR);
          return;
        }
        if (c.fault == Fault::errorReply)
          writeFrame(fd, JSONValue::object({{"id", (*request)["id"]},
                                            {"error", JSONValue::object({{"code", "busy"}, {"message", "m"},
                                                                         {"retryable", true}})}}));
        readFrame(fd);
      });
      EngineClient client(fake_host::configuration(host, 0.3));
      JSONValue params = JSONValue::object();
      if (c.fault == Fault::notSent)
        params = JSONValue::object({{"text", std::string(ruroz::HostFrame::maximumLength, 'x')}});
      if (c.fault == Fault::unwritable)
        params = JSONValue::object({{"limit", std::numeric_limits<double>::quiet_NaN()}});
      auto result = client.call(c.method, params);
      QVERIFY(!result);
      QVERIFY2(result.error() == c.error, (c.method + " " + result.error().code()).c_str());
      QCOMPARE(host.connections.load(), c.attempts);
      QCOMPARE(client.idleCount(), c.pooled);
      if (c.fault == Fault::notSent || c.fault == Fault::unwritable) {
        std::size_t requests = 0;
        for (const auto& f : host.frames())
          if (!f["method"].isNull()) ++requests;
        QCOMPARE(requests, std::size_t{0});
      }
    }
  }

  // A host that greets while a call waits is busy with it, not stuck: it
  // never counts as silent, and the call's late reply comes back.
  void aBusyHostThatGreetsStillAnswers() {
    FakeHost host([&](int fd, int) {
      if (!welcome(host, fd)) return;
      while (auto request = readFrame(fd)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        writeFrame(fd, JSONValue::object({{"id", (*request)["id"]}, {"result", true}}));
      }
    });
    auto config = fake_host::configuration(host, 60);
    config.unansweredAfter = 0.5;
    config.probeLimit = 0.5;
    EngineClient client(config);
    std::atomic<int> silent{0};
    client.observeAnswering([&](bool answering) { silent += answering ? 0 : 1; });
    QVERIFY(client.call("library.save", {}));
    QCOMPARE(silent.load(), 0);
    QVERIFY(host.connections.load() >= 2);  // greeted on a connection of its own meanwhile
    QVERIFY(client.answering());
  }

  void poolKeepsTwoAndDropsDeadOnes() {
    std::atomic<int> hanging{0};
    FakeHost host([&](int fd, int) {
      if (!welcome(host, fd)) return;
      while (auto request = readFrame(fd)) {
        // No "hang" is answered before all three are in: three at once.
        if ((*request)["method"].string() == "hang") {
          ++hanging;
          zevaved_testsupport::eventually([&] { return hanging.load() >= 3; }, std::chrono::seconds(30));
        }
        writeFrame(fd, JSONValue::object({{"id", (*request)["id"]}, {"result", true}}));
      }
    });
    EngineClient client(fake_host::configuration(host, 60));
    {
      std::vector<std::jthread> calls;
      for (int i = 0; i < 3; ++i) calls.emplace_back([&] { QVERIFY(client.call("hang", {})); });
    }
    QCOMPARE(host.connections.load(), 3);
    QCOMPARE(client.idleCount(), std::size_t{2});
    // A pooled connection whose host went away is dropped without an error.
    closeHostEnds(host);  // a socket pair's peer sees the shutdown at once
    QVERIFY(client.call("status.snapshot", {}));
    QCOMPARE(host.connections.load(), 4);
  }

  // What a job holds is freed on its own thread before the job counts as
  // finished: starting the next job (as the window's thread does for every
  // piece of host work) joins finished jobs, and would wait for the freeing
  // of whatever a job held, such as a whole library's skills.
  void aJobsLeftoversDoNotHoldUpTheNextJob() {
    FakeHost host([&](int fd, int) { welcome(host, fd); });
    EngineClient client(fake_host::configuration(host, 60));
    struct SlowToFree {
      ~SlowToFree() { std::this_thread::sleep_for(std::chrono::milliseconds(800)); }
    };
    std::atomic<bool> ran{false};
    client.runAsync([held = std::make_shared<SlowToFree>(), &ran](std::stop_token) { ran = true; });
    QVERIFY(zevaved_testsupport::eventually([&] { return ran.load(); }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its body has returned
    const auto began = std::chrono::steady_clock::now();
    client.runAsync([](std::stop_token) {});
    QVERIFY(std::chrono::steady_clock::now() - began < std::chrono::milliseconds(400));
  }

  void readMethods() {
    const std::pair<std::string, bool> cases[] = {
        {"status.snapshot", true},      {"review.read", true},        {"library.revisions", true},
        {"library.revision.read", true}, {"github.token.status", true}, {"status", true},
        {"review.importFolder", false}, {"library.saveFile", false},   {"library.duplicate", false},
        {"review.list", false},         {"operation.apply", false},   {"library..list", true},
    };
    for (const auto& [method, read] : cases) QVERIFY2(EngineClient::isRead(method) == read, method.c_str());
  }

 private:
  static void closeHostEnds(FakeHost& host) { host.shutdownAll(); }
};

RUROZ_TEST(ConnectionTest)
#include "connection_test.moc"
