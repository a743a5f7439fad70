// The background service bridge: the real `zevaved service` against the
// service managers' stand-ins in a private home, and a stand-in helper script
// for the answers a real program gives only on a bad day.
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/background_sync_service.h"
#include "service_tools.h"
#include "session_tasks.h"

using ruroz::BackgroundSyncService;
using ruroz::EngineResult;
using ruroz::JSONValue;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using service_tools::placeApp;
using service_tools::writeExecutable;

namespace {

using State = BackgroundSyncService::State;

std::string shown(const EngineResult<State>& result) {
  if (!result) return "failed: " + result.error().code() + ": " + result.error().message();
  std::string out = result->installed ? "installed" : "not installed";
  if (result->ownedByThisApp) out += ", ours";
  if (result->otherOwner) out += ", set up by " + *result->otherOwner;
  if (result->running) out += ", running";
  return out;
}

std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

class BackgroundSyncServiceTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  QObject context;

  EngineResult<State> finish(ruroz::tasks::Task<EngineResult<State>> task) {
    auto result = session_tasks::finish(context, std::move(task));
    if (!result) return std::unexpected(ruroz::EngineError::timedOut());
    return std::move(*result);
  }

 private slots:
  void init() {
    sandbox.setUp();
    service_tools::useStandIns(sandbox);
  }

  void cleanup() {
    service_tools::stopUnits(sandbox.home);
    sandbox.tearDown();
  }

  void theAppsServiceRunsItsOwnHelperWithTheServiceCommand() {
    const fs::path app = sandbox.root / "app";
    fs::create_directories(app);
    QVERIFY(!BackgroundSyncService::forApp(app.string()));
    std::ofstream(app / "zevaved") << "#!/bin/sh\n";
    QVERIFY(!BackgroundSyncService::forApp(app.string()));
    ::chmod((app / "zevaved").c_str(), 0755);
    const auto service = BackgroundSyncService::forApp(app.string());
    QVERIFY(service);
    QCOMPARE(service->helper(), app / "zevaved");
    QCOMPARE(service->profile(), std::string("default"));
    QVERIFY(service->extraArguments().empty());
    QCOMPARE(service->arguments("status"),
             (std::vector<std::string>{"service", "status", "--profile", "default", "--json"}));
    // The test program has no `zevaved` beside it.
    QVERIFY(!BackgroundSyncService::forApp());

    // What each command hands the child, extra arguments last.
    const fs::path received = sandbox.root / "received";
    writeExecutable(app / "zevaved", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + received.string() +
                                         "'\nprintf '{\"ok\":true,\"result\":{}}'\n");
    const BackgroundSyncService work(app / "zevaved", "work", {"--state-dir", "/x y"});
    QCOMPARE(work.arguments("disable"),
             (std::vector<std::string>{"service", "disable", "--profile", "work", "--json", "--state-dir", "/x y"}));
    QCOMPARE(shown(finish(work.status())), std::string("not installed"));
    QCOMPARE(shown(finish(work.enable())), std::string("not installed"));
    QCOMPARE(shown(finish(work.disable())), std::string("not installed"));
    QCOMPARE(lines(received), (std::vector<std::string>{"service status --profile work --json --state-dir /x y",
                                                        "service enable --profile work --json --state-dir /x y",
                                                        "service disable --profile work --json --state-dir /x y"}));
  }

  void enablingFromACopyOfTheAppMakesTheServiceItsOwn() {
    const fs::path first = sandbox.home / "apps/first";
    const fs::path second = sandbox.home / "apps/second";
    placeApp(first);
    placeApp(second);
    fs::create_directory_symlink(first, sandbox.root / "linked");
    const BackgroundSyncService app(first / "zevaved", "default", {});
    const BackgroundSyncService throughLink(sandbox.root / "linked/zevaved", "default", {});
    const BackgroundSyncService otherCopy(second / "zevaved", "default", {});

    QCOMPARE(shown(finish(app.enable())), std::string("installed, ours, running"));
    QCOMPARE(shown(finish(throughLink.status())), std::string("installed, ours, running"));
    QCOMPARE(shown(finish(otherCopy.status())),
             std::string("installed, set up by another copy of the Zevaved app, running"));

    // The other copy cannot take it over unasked; the service stays the app's,
    // and the report names its program through "~", as the app must read it.
    const auto refused = finish(otherCopy.enable());
    QVERIFY(!refused);
    QCOMPARE(refused.error().kind(), ruroz::EngineError::Kind::host);
    QCOMPARE(refused.error().code(), std::string("review_stale"));
    QVERIFY(refused.error().message().find("~/apps/first/zevaved") != std::string::npos);
    const auto report = app.invoke("status");
    QVERIFY(report);
    QCOMPARE((*report)["executable"].string(), std::optional<std::string>("~/apps/first/zevaved"));
    QCOMPARE((*report)["owner"]["channel"].string(), std::optional<std::string>("mac-app"));
    QCOMPARE(shown(app.state(*report)), std::string("installed, ours, running"));

    QCOMPARE(shown(finish(app.disable())), std::string("not installed"));
  }

  void answersBecomeStatesOrFailures() {
    const fs::path helper = sandbox.home / "tool/zevaved";
    fs::create_directory_symlink(sandbox.home / "tool", sandbox.root / "linked");
    writeExecutable(sandbox.home / "other-app/Ruroz", "#!/bin/sh\n");
    const std::string self = helper.string();
    const std::string link = (sandbox.root / "linked/zevaved").string();
    auto ok = [](const std::string& result) { return R"({"ok":true,"result":)" + result + "}"; };
    auto installed = [&](const std::string& members) { return ok(R"({"installed":true)" + members + "}"); };
    const std::string noAnswer = "failed: protocol_violation: the background service tool gave no answer";

    struct Case {
      std::string answer;
      std::string then;  // the script's last line
      std::string expected;
    };
    const std::vector<Case> cases = {
        {ok(R"({"installed":false,"running":false,"owner":{"channel":"homebrew"}})"), "", "not installed"},
        {installed(R"(,"running":true,"owner":{"channel":"mac-app"})"), "", "installed, ours, running"},
        {installed(R"(,"executable":")" + link + R"(","owner":{"channel":"mac-app"})"), "", "installed, ours"},
        {installed(R"(,"executable":"~/tool/zevaved","owner":{"channel":"mac-app"})"), "", "installed, ours"},
        {installed(R"(,"executable":"~/other-app/zevaved","owner":{"channel":"mac-app"})"), "",
         "installed, set up by another copy of the Zevaved app"},
        {installed(R"(,"executable":")" + self + R"(","owner":null)"), "", "installed, ours"},
        {installed(R"(,"executable":"~/tool/zevaved","owner":{"channel":7})"), "", "installed, ours"},
        {installed(R"(,"executable":"/opt/homebrew/Cellar/zevaved/1.2/bin/zevaved")"), "",
         "installed, set up by Homebrew"},
        {installed(R"(,"executable":"/opt/homebrew/opt/zevaved/bin/zevaved")"), "", "installed, set up by Homebrew"},
        {installed(R"(,"executable":"~/other-app/zevaved")"), "",
         "installed, set up by another copy of the Zevaved app"},
        {installed(R"(,"executable":"/usr/local/bin/zevaved")"), "",
         "installed, set up by the Zevaved command-line tool"},
        {installed(""), "", "installed, set up by the Zevaved command-line tool"},
        {installed(R"(,"executable":")" + self + R"(","owner":{"channel":"scoop"})"), "", "installed, set up by scoop"},
        {installed(R"(,"owner":{"channel":"homebrew"})"), "", "installed, set up by Homebrew"},
        {installed(R"(,"owner":{"channel":"manual"})"), "", "installed, set up by the Zevaved command-line tool"},
        {installed(R"(,"owner":{"channel":"install-script"})"), "",
         "installed, set up by the Zevaved command-line tool"},
        {installed(R"(,"owner":{"channel":"development"})"), "", "installed, set up by development"},
        // Mistyped fields read as false or absent.
        {ok(R"({"installed":"true","owner":{"channel":"mac-app"}})"), "", "not installed"},
        {installed(R"(,"running":"true","owner":{"channel":"mac-app"})"), "", "installed, ours"},
        {ok("null"), "", "not installed"},
        {R"({"ok":true})", "", "not installed"},
        // Standard error is not read, and the exit status never consulted.
        {installed(R"(,"owner":{"channel":"manual"})"), "echo warning >&2; exit 3",
         "installed, set up by the Zevaved command-line tool"},
        {R"({"ok":false})", "", "failed: internal: "},
        {R"({"ok":false,"error":{"code":"service_unavailable","message":"no user manager"}})", "exit 6",
         "failed: service_unavailable: no user manager"},
        {R"({"ok":false,"error":{"code":6,"message":["no"]}})", "", "failed: internal: "},
        {R"({"ok":"true","result":{"installed":true}})", "", "failed: internal: "},
        {R"([true])", "", "failed: internal: "},
        {"", "", noAnswer},
        {"", "exit 0", noAnswer},
        {"Background service: off", "", noAnswer},
        {R"({"ok":true} {"ok":true})", "", noAnswer},
        // Hangs, ended by the watchdog: what was written until then counts.
        {"", "sleep 30", noAnswer},
        {installed(R"(,"owner":{"channel":"mac-app"})"), "sleep 30", "installed, ours"},
    };
    for (const auto& c : cases) {
      writeExecutable(helper, "#!/bin/sh\nprintf '%s' '" + c.answer + "'\n" + c.then + "\n");
      BackgroundSyncService service(helper, "default", {});
      const bool hangs = c.then.starts_with("sleep");
      service.setWatchdog(hangs ? 500ms : 30s);
      QElapsedTimer clock;
      clock.start();
      const auto result = finish(service.status());
      QVERIFY2(shown(result) == c.expected, (c.answer + " " + c.then + " -> " + shown(result)).c_str());
      if (hangs) QVERIFY2(clock.elapsed() < 15000, c.answer.c_str());
      if (!result && result.error().kind() == ruroz::EngineError::Kind::host) {
        QVERIFY(!result.error().retryable());
        QVERIFY(!result.error().operationID());
        QVERIFY(result.error().data().isNull());
      }
    }

    // A helper that cannot be started fails with the system's launch error.
    const auto missing = finish(BackgroundSyncService(sandbox.root / "gone/zevaved", "default", {}).status());
    QVERIFY(!missing);
    QCOMPARE(missing.error().kind(), ruroz::EngineError::Kind::posix);
    QCOMPARE(missing.error().number(), ENOENT);
  }
};

RUROZ_TEST(BackgroundSyncServiceTest)
#include "background_sync_service_test.moc"
