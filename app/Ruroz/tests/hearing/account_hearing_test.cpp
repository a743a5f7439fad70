// The signed-in side heard through orca against the cloud service's
// stand-in, from the keyboard only. A result counts as told when orca speaks
// it, once; each step ends on a named stop.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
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
  void signInAgainPauseResumeAndComeBack();

 private:
  void signInCheckTheConnectionAndSignOutWalk();
  void signInAgainPauseResumeAndComeBackWalk();
};

void AccountHearingTest::signInCheckTheConnectionAndSignOut() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { signInCheckTheConnectionAndSignOutWalk(); });
}

void AccountHearingTest::signInCheckTheConnectionAndSignOutWalk() {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  Walk walk(reader, "account-sign-in-and-out");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));

  // Zevaved Sync's page takes the focus into its first field; Sign In, the
  // browser approving through the opener's stand-in.
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+shift+a", {"Zevaved Sync panel", "This computer’s name text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign In push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Signed in as Stand-in User"}));
  QVERIFY(Walk::waitFor([&] { return session.identity().has_value() && !session.busy(); }, 60s));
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

void AccountHearingTest::signInAgainPauseResumeAndComeBack() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { signInAgainPauseResumeAndComeBackWalk(); });
}

// Each sign-in, Pause and Resume, a Sync Now the service asks to call
// again later, and the page entered again from the library while signed
// in: every result heard once, every step on a stop that is heard.
void AccountHearingTest::signInAgainPauseResumeAndComeBackWalk() {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  const auto idle = [&] { return session.identity().has_value() && !session.busy() && session.status(); };
  Walk walk(reader, "account-again-pause-resume");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+shift+a", {"Zevaved Sync panel", "This computer’s name text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign In push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Signed in as Stand-in User"}));
  QVERIFY(Walk::waitFor(idle, 60s));

  // Signed out and in again: the second sign-in is heard as the first.
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign Out push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Sign out on this computer?", "Sign Out push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Signed out."}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign In push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Signed in as Stand-in User"}));
  QVERIFY(Walk::waitFor(idle, 60s));
  Walk::onMain([&] { harness.shot("signed-in-again"); });

  // The status box, heard with its texts once; Pause, then Resume where
  // Pause was.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Check Connection"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Ready to sync panel", "Last completed"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Pause push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Sync paused."}));
  QVERIFY(Walk::waitFor(idle, 60s));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Sync resumed."}));
  QVERIFY(Walk::waitFor(idle, 60s));

  // Sync Now while the service asks to be called later: when sync tries
  // again is the answer.
  Walk::onMain([&] { harness.cloud().set_every_request_fault(zevaved_testsupport::Fault::retry_after(503, 30)); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Sync Now"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"The service is busy. Sync tries again at"}));
  QVERIFY(Walk::waitFor([&] { return !session.busy(); }, 60s));
  Walk::onMain([&] {
    harness.cloud().set_every_request_fault(std::nullopt);
    harness.shot("sync-now-busy");
  });

  // From the library, Ctrl+Shift+A comes to the page on a stop that is heard.
  Walk::onMain([&] { harness.app().model().setPlace(ruroz::AppPlace::Kind::skills); });
  QVERIFY(Walk::waitFor([&] { return !harness.shown("accountSyncView") && harness.shown("skillList"); }, 10s));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+shift+a", {"Zevaved Sync panel", "Stand-in User"}));
  Walk::onMain([&] { harness.shot("page-again"); });
}

RUROZ_TEST(AccountHearingTest)
#include "account_hearing_test.moc"
