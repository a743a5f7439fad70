// The signed-in side heard through orca against the cloud service's
// stand-in, from the keyboard only. A result counts as told when orca speaks
// it, once; each step ends on a named stop.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "hearing_steps.h"
#include "screen_reader.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace std::chrono_literals;
using ruroz_test::Walk;

class AccountHearingTest : public QObject {
  Q_OBJECT

  ruroz_test::ScreenReader reader;
  ruroz_test::WindowHarness harness{"AccountHearingTest"};

 private slots:
  void initTestCase() {
    const QString failed = reader.start(std::filesystem::path(RUROZ_HEARD) / "AccountHearingTest");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanupTestCase() { reader.stop(); }
  void init() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    harness.writeSkill(".agents/skills", "alpha", "alpha", "Does the alpha thing.");
  }
  void cleanup() { harness.tearDown(); }

  void signInCheckTheConnectionAndSignOut();
  void syncNowPauseResumeAndABusyService();

 private:
  void signInCheckTheConnectionAndSignOutWalk();
  void syncNowPauseResumeAndABusyServiceWalk();
};

void AccountHearingTest::signInCheckTheConnectionAndSignOut() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { signInCheckTheConnectionAndSignOutWalk(); });
}

void AccountHearingTest::signInCheckTheConnectionAndSignOutWalk() {
  Walk walk(reader, "account-sign-in-and-out");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  hearing_steps::signIn(walk, harness);
  if (Walk::failed()) return;
  Walk::onMain([&] { harness.shot("signed-in"); });

  // Check Connection with the service up, then down, then up again.
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign Out push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Check Connection push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Zevaved reached the service."}));
  Walk::onMain([&] { harness.cloud().set_every_request_fault(zevaved_testsupport::Fault::drop()); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Zevaved can’t reach the service right now."}));
  Walk::onMain([&] { harness.shot("connection-down"); });
  Walk::onMain([&] { harness.cloud().set_every_request_fault(std::nullopt); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Zevaved reached the service."}));

  // Sign Out asks first, on its alert's own Sign Out.
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+Tab", {"Sign Out push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"alert", "Sign out on this computer?", "Sign Out push button"}));
  Walk::onMain([&] { harness.shot("sign-out"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Cancel push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign Out push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Signed out. Your skills stay on this computer."}));
  Walk::onMain([&] { harness.shot("signed-out"); });
}

void AccountHearingTest::syncNowPauseResumeAndABusyService() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { syncNowPauseResumeAndABusyServiceWalk(); });
}

void AccountHearingTest::syncNowPauseResumeAndABusyServiceWalk() {
  Walk walk(reader, "account-sync-now-pause-resume");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  hearing_steps::signIn(walk, harness);
  if (Walk::failed()) return;
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  const auto idle = [&] { return Walk::waitFor([&] { return !session.busy(); }, 60s); };

  // The status box, read as the Tab comes to it.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Check Connection"));
  RUROZ_HEARD_BUT_FOR(walk.key("Tab", {"Ready to sync panel", "Last completed"}),
                      "\"Last completed …\" is read twice, on its own and again with the box's text");

  // Pause and Resume, each told once, the focus on the button that took
  // the pressed one's place.
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Pause push button"}));
  // (Which orca says first, the result or the button, varies.)
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Sync paused. Nothing is sent or installed until you resume."}));
  RUROZ_HEARD_BUT_AT_TIMES_FOR(walk.key("space", {"Sync resumed."}),
                               "\"Sync resumed.\" shows, but on some runs is never spoken");
  RUROZ_WALK_VERIFY(idle());

  // Sync Now with the service up, then busy (a 503 with Retry-After).
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sync Now push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Sync complete."}));
  RUROZ_WALK_VERIFY(idle());
  Walk::onMain([&] { harness.cloud().set_every_request_fault(zevaved_testsupport::Fault::retry_after(503, 30)); });
  RUROZ_HEARD_BUT_FOR(walk.key("space", {"The service is busy. Sync tries again at"}),
                      "A 503 with Retry-After is told as \"Zevaved is being asked to do a lot right now\", "
                      "while the status box says the service is busy and when sync tries again");
  Walk::onMain([&] { harness.shot("busy"); });
  Walk::onMain([&] { harness.cloud().set_every_request_fault(std::nullopt); });

  // Back to the page from elsewhere while signed in: Ctrl+Shift+A.
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+1", {"Skills panel"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+shift+a", {"Zevaved Sync panel", "Stand-in User label"}));
  Walk::onMain([&] { harness.shot("sync-page-again"); });
}

RUROZ_TEST(AccountHearingTest)
#include "account_hearing_test.moc"
