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

 private:
  void signInCheckTheConnectionAndSignOutWalk();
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

RUROZ_TEST(AccountHearingTest)
#include "account_hearing_test.moc"
