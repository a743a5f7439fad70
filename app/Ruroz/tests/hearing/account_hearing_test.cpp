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
#include "synced_skill.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace std::chrono_literals;
using ruroz_test::result;
using ruroz_test::Walk;

class AccountHearingTest : public QObject {
  Q_OBJECT

  ruroz_test::ScreenReader reader;
  ruroz_test::WindowHarness harness{"AccountHearingTest"};
  std::filesystem::path alpha;

 private slots:
  void initTestCase() {
    const QString failed = reader.start(std::filesystem::path(RUROZ_HEARD) / "AccountHearingTest");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanupTestCase() { reader.stop(); }
  void init() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    alpha = harness.writeSkill(".agents/skills", "alpha", "alpha", "Does the alpha thing.");
  }
  void cleanup() { harness.tearDown(); }

  void signInCheckTheConnectionAndSignOut();
  void signInAgainPauseResumeAndComeBack();
  void enrolASkillThenStopItsSyncHere();

 private:
  void signInCheckTheConnectionAndSignOutWalk();
  void signInAgainPauseResumeAndComeBackWalk();
  void enrolASkillThenStopItsSyncHereWalk();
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
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Zevaved reached the service.")}));
  Walk::onMain([&] { harness.cloud().set_every_request_fault(zevaved_testsupport::Fault::drop()); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Zevaved can’t reach the service right now.")}));
  Walk::onMain([&] { harness.shot("connection-down"); });
  Walk::onMain([&] { harness.cloud().set_every_request_fault(std::nullopt); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Zevaved reached the service.")}));

  // Sign Out asks first, on its alert's own Sign Out.
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+Tab", {"Sign Out push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"alert", "Sign out on this computer?", "Sign Out push button"}));
  Walk::onMain([&] { harness.shot("sign-out"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Cancel push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign Out push button"}));
  RUROZ_HEARD_AS_EXPECTED(
      walk.key("space", {"This computer’s name text", result("Signed out. Your skills stay on this computer.")}));
  Walk::onMain([&] { harness.shot("signed-out"); });
}

void AccountHearingTest::signInAgainPauseResumeAndComeBack() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { signInAgainPauseResumeAndComeBackWalk(); });
}

// Each sign-in, the earlier sign-in's review and its Keep, Pause and
// Resume, Sync Now, one the service asks to call again later, and the page
// entered again from the library while signed in: every result heard once,
// every step on a stop that is heard.
void AccountHearingTest::signInAgainPauseResumeAndComeBackWalk() {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  const auto idle = [&] { return session.identity().has_value() && !session.busy() && session.status(); };
  Walk walk(reader, "account-again-pause-resume");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  hearing_steps::signIn(walk, harness);
  if (Walk::failed()) return;
  RUROZ_WALK_VERIFY(Walk::waitFor(idle, 60s));
  // alpha synced (by the host, not heard): this sign-in leaves work that
  // the next one of the same account on this computer reviews.
  QString synced;
  Walk::onMain([&] {
    synced = synced_skill::sync(harness, alpha, {"alpha", "Does the alpha thing.", {}});
    harness.cloud().set_browser_decision(zevaved_testsupport::CloudStandIn::BrowserDecision::Approve,
                                         session.identity()->accountId);
  });
  RUROZ_WALK_VERIFY(synced.isEmpty());
  RUROZ_WALK_VERIFY(Walk::waitFor(idle, 60s));

  // Signed out and in again: the second sign-in's result is the review of
  // the first one's work, heard as the review shows; Keep tells its own.
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign Out push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Sign out on this computer?", "Sign Out push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"This computer’s name text", result("Signed out.")}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Sign In push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key(
      "space", {result("Manage Account in Browser"),
                result("This computer has preserved changes from an earlier sign-in. Review recovery before syncing."),
                result("This computer kept 0 unsent changes, 0 publishing actions and 1 synced skill")}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return idle() && session.deviceRecovery().has_value(); }, 60s));
  Walk::onMain([&] { harness.shot("earlier-sign-in"); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Keep Earlier Changes and Continue"));
  RUROZ_HEARD_AS_EXPECTED(
      walk.key("space", {result("Earlier changes are preserved. Review each skill before syncing it again.")}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return idle() && !session.deviceRecovery(); }, 60s));
  Walk::onMain([&] { harness.shot("signed-in-again"); });

  // The status box, heard with its texts once (no sync has run since the
  // review); Pause, then Resume where Pause was.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("shift+Tab", "Check Connection"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Ready to sync panel", "No completed sync yet"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Pause push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Resume push button"), result("Sync paused.")}));
  RUROZ_WALK_VERIFY(Walk::waitFor(idle, 60s));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Pause push button"), result("Sync resumed.")}));
  RUROZ_WALK_VERIFY(Walk::waitFor(idle, 60s));

  // Sync Now with the service up, then while it asks to be called later:
  // when sync tries again is the answer.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Sync Now"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Sync complete.")}));
  RUROZ_WALK_VERIFY(Walk::waitFor(idle, 60s));
  Walk::onMain([&] { harness.cloud().set_every_request_fault(zevaved_testsupport::Fault::retry_after(503, 30)); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("The service is busy. Sync tries again at")}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return !session.busy(); }, 60s));
  Walk::onMain([&] {
    harness.cloud().set_every_request_fault(std::nullopt);
    harness.shot("sync-now-busy");
  });

  // From the library, Ctrl+Shift+A comes to the page on a stop that is heard.
  Walk::onMain([&] { harness.app().model().setPlace(ruroz::AppPlace::Kind::skills); });
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return !harness.shown("accountSyncView") && harness.shown("skillList"); }, 10s));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+shift+a", {"Zevaved Sync panel", "Stand-in User"}));
  Walk::onMain([&] { harness.shot("page-again"); });
}

void AccountHearingTest::enrolASkillThenStopItsSyncHere() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { enrolASkillThenStopItsSyncHereWalk(); });
}

// Add from this computer: alpha's Sync…, its files reviewed and approved,
// the upload told queued and sent by Sync Now; then, in the cloud library,
// its Options → Stop Sync on This Computer, told once.
void AccountHearingTest::enrolASkillThenStopItsSyncHereWalk() {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  Walk walk(reader, "account-enrol-and-stop-sync");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  hearing_steps::signIn(walk, harness);
  if (Walk::failed()) return;

  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(tabCloud)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Right"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Sync alpha"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Sync alpha dialog", "Source URL text"}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return harness.shown("enrollmentSelection"); }, 30s));
  Walk::onMain([&] { harness.shot("enrolment"); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(reviewFiles)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"alpha dialog", "I reviewed the whole folder, its source and destination check box not checked"}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return harness.shown("bundleApproval") && !session.busy(); }, 60s));
  Walk::onMain([&] { harness.shot("approval"); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(acknowledgement)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"checked"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(approveButton)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key(
      "space", {result("alpha, Already linked"), result("alpha is queued for private upload with the next sync.")}));
  Walk::onMain([&] { harness.shot("upload-queued"); });
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return !session.busy(); }, 60s));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(syncNow)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Sync complete.")}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] {
    return !session.busy() && session.status() && !session.status()->cloudLibrary().empty();
  }, 60s));

  // The cloud library: alpha's Options, Stop Sync on This Computer.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("shift+Tab", "(tabLocal)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Left"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(cloudOptions)"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Stop Sync on This Computer"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Down", "MenuItem \"Stop Sync on This Computer"));
  RUROZ_HEARD_AS_EXPECTED(
      walk.key("Return", {result("Options push button"), result("Stopped syncing alpha on this computer.")}));
  Walk::onMain([&] { harness.shot("sync-stopped"); });
}

RUROZ_TEST(AccountHearingTest)
#include "account_hearing_test.moc"
