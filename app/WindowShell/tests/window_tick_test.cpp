// The window's loop over a real host: what one round starts for each state
// of the model, the loop running on a short pause, the pause setting, and
// the user's retry with its guard. A started refresh shows as a scan in
// flight (automatic ones without the spinner) and as a listing at the host;
// the update check as a call of the model's hook.
#include <QGuiApplication>
#include <QTest>
#include <chrono>

#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_window_shell/window_tick.h"

using namespace ruroz;
using namespace std::chrono_literals;
using model_world::World;

class WindowTickTest : public QObject {
  Q_OBJECT

  World world;
  int checks = 0;

  LibraryModel& loadedModel() {
    auto& model = world.makeModel();
    model.setHooks({.checkScheduledSkillUpdates = [this](LibraryModel&) { ++checks; }});
    return model;
  }

 private slots:
  void init() {
    world.setUp();
    checks = 0;
    QVERIFY(world.startHost());
  }
  void cleanup() {
    qunsetenv(WindowTick::intervalVariable);
    world.tearDown();
  }

  void interval_takesOnlyAPositiveNumber() {
    const struct {
      const char* value;  // null: unset
      std::chrono::milliseconds interval;
    } cases[] = {
        {nullptr, 4000ms}, {"250", 250ms}, {"1", 1ms},      {"0", 4000ms},          {"-5", 4000ms},
        {"", 4000ms},      {"12x", 4000ms}, {" 30", 4000ms}, {"99999999999", 4000ms}, {"soon", 4000ms},
    };
    for (const auto& c : cases) {
      if (c.value)
        qputenv(WindowTick::intervalVariable, c.value);
      else
        qunsetenv(WindowTick::intervalVariable);
      QVERIFY2(WindowTick::interval() == c.interval, c.value ? c.value : "unset");
    }
  }

  void round_decidesFromTheModel() {
    struct Case {
      const char* name;
      bool failure = false;
      std::optional<std::chrono::seconds> retryIn;  // from the model's clock
      bool autoRefresh = true;
      bool auxiliaryDirty = false;
      bool refreshes = false;
      bool checks = false;
    };
    const Case cases[] = {
        {.name = "host failure, no retry time: retried", .failure = true, .refreshes = true},
        {.name = "host failure, retry time ahead: nothing", .failure = true, .retryIn = 30s},
        {.name = "host failure, retry time reached: retried", .failure = true, .retryIn = 0s, .refreshes = true},
        {.name = "retry time without failure is ignored", .retryIn = 30s, .refreshes = true, .checks = true},
        {.name = "unsaved supporting file: only the check", .auxiliaryDirty = true, .checks = true},
        {.name = "automatic refresh off: only the check", .autoRefresh = false, .checks = true},
        {.name = "healthy: refresh and check", .refreshes = true, .checks = true},
    };
    auto& model = loadedModel();
    QVERIFY(world.refreshed());
    WindowTick tick(model, 1h);
    for (const auto& c : cases) {
      auto settings = model.settings();
      settings.autoRefresh = c.autoRefresh;
      model.setSettings(settings);
      model.setAuxiliaryDirty(c.auxiliaryDirty);
      model.setHostFailure(c.failure ? std::optional<std::string>("The host stopped answering.") : std::nullopt);
      model.hostRetryAt() = c.retryIn ? std::optional(world.clock + *c.retryIn) : std::nullopt;
      world.relay->clear();
      checks = 0;
      tick.round();
      QVERIFY2(model.scanInFlight() == c.refreshes, c.name);
      QVERIFY2(!model.scanning(), c.name);  // automatic: no spinner
      QVERIFY2(checks == (c.checks ? 1 : 0), c.name);
      QVERIFY2(world.settle(), c.name);
      QVERIFY2(world.count("library.list") == (c.refreshes ? 1 : 0), c.name);
      // A retry that reached the host clears the failure.
      QVERIFY2(model.hostFailure().has_value() == (c.failure && !c.refreshes), c.name);
    }
  }

  // The first load is the user's kind (with the spinner); then rounds follow
  // one pause apart for as long as the loop lives, holding back while a
  // host failure waits for its retry time.
  void start_loadsThenRunsRoundsAfterEachPause() {
    auto& model = loadedModel();
    WindowTick tick(model, 20ms);
    tick.start();
    QVERIFY(tick.started());
    QVERIFY(model.scanInFlight() && model.scanning());
    // The user's load ends. Rounds one short pause apart may keep an
    // automatic refresh (without the spinner) in flight at every look, so
    // the wait is for the spinner, not for a moment with nothing in flight.
    QTRY_VERIFY_WITH_TIMEOUT(!model.scanning(), model_world::patience);
    QTRY_VERIFY_WITH_TIMEOUT(checks >= 3, 10000);

    // A refresh still in flight when the failure is set ends by clearing
    // it; set it again until it holds with nothing in flight.
    for (int attempt = 0; attempt < 50; ++attempt) {
      model.setHostFailure("The host stopped answering.");
      model.hostRetryAt() = world.clock + 60s;
      QVERIFY(world.settle());
      if (model.hostFailure() && !model.scanInFlight()) break;
    }
    QVERIFY(model.hostFailure() && !model.scanInFlight());
    world.relay->clear();
    const int before = checks;
    QTest::qWait(200);
    QCOMPARE(checks, before);
    QCOMPARE(world.count("library.list"), 0L);

    world.clock += 61s;
    QTRY_VERIFY_WITH_TIMEOUT(!model.hostFailure(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(checks > before, 10000);
    // A second start changes nothing.
    world.relay->clear();
    tick.start();
    QVERIFY(!model.scanning());
  }

  // Becoming active asks the session for a foreground sync; the session
  // decides (here: signed in, so it syncs).
  void activation_asksForAForegroundSync() {
    auto& model = loadedModel();
    auto& session = model.accountSync();
    WindowTick tick(model, 1h);
    tick.start();
    QVERIFY(world.settle());
    QTRY_VERIFY_WITH_TIMEOUT(!session.busy(), model_world::patience);
    session.setAvailable(true);
    session.setIdentity(NativeAccountIdentity{"0b6f8e52-3c1d-4e2a-9f10-1a2b3c4d5e6f", "Ada", "active"});
    world.relay->clear();
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    emit app->applicationStateChanged(Qt::ApplicationInactive);
    QTest::qWait(100);
    QCOMPARE(world.count("sync.once"), 0L);
    emit app->applicationStateChanged(Qt::ApplicationActive);
    QTRY_COMPARE_WITH_TIMEOUT(world.count("sync.once"), 1L, model_world::patience);
  }

  void retry_runsOnceAndClearsItsFlagWhenNoScanStarts() {
    struct Case {
      const char* name;
      bool retrying = false;
      bool declined = false;  // the user keeps unsaved edits: the refresh starts no scan
      bool scans = false;
      bool retryingAfter = false;
      bool retryTimeCleared = false;
    };
    const Case cases[] = {
        {.name = "a retry already runs: nothing", .retrying = true, .retryingAfter = true},
        {.name = "no scan starts: flag cleared at once", .declined = true, .retryTimeCleared = true},
        {.name = "a scan starts: flag held until it ends", .scans = true, .retryingAfter = true,
         .retryTimeCleared = true},
    };
    auto& model = loadedModel();
    QVERIFY(world.refreshed());
    WindowTick tick(model, 1h);
    for (const auto& c : cases) {
      model.setHostFailure("The host stopped answering.");
      model.hostRetryAt() = world.clock + 60s;
      model.setRetryingHost(c.retrying);
      if (c.declined) {
        model.setDraft(model.baseline() + "Edited.\n");
        world.prompts->answer("Cancel");
      }
      world.relay->clear();
      tick.retry();
      world.prompts->answers.clear();
      model.setDraft(model.baseline());
      QVERIFY2(model.retryingHost() == c.retryingAfter, c.name);
      QVERIFY2(model.hostRetryAt().has_value() != c.retryTimeCleared, c.name);
      QVERIFY2(model.scanning() == c.scans, c.name);  // the user's refresh, with its spinner
      QVERIFY2(world.settle(), c.name);
      QVERIFY2(world.count("library.list") == (c.scans ? 1 : 0), c.name);
      if (c.scans) QVERIFY2(!model.retryingHost() && !model.hostFailure(), c.name);
    }
  }
};

RUROZ_TEST(WindowTickTest)
#include "window_tick_test.moc"
