// A group's side heard through orca against the cloud service's stand-in,
// from the keyboard only: "Your Groups" opens the account's group heard by
// its name, and its collection's subscription review opens on its consent
// box, heard with what it is, and its approval is told.
#include <QTest>
#include <filesystem>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "screen_reader.h"
#include "team_group.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace std::chrono_literals;
using ruroz_test::Walk;
namespace fs = std::filesystem;

using team_group::kCollection;

class GroupHearingTest : public QObject {
  Q_OBJECT

  ruroz_test::ScreenReader reader;
  ruroz_test::WindowHarness harness{"GroupHearingTest"};

 private slots:
  void initTestCase() {
    const QString failed = reader.start(std::filesystem::path(RUROZ_HEARD) / "GroupHearingTest");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanupTestCase() { reader.stop(); }
  void init() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    const std::string published =
        team_group::offer(harness.cloud(), harness.home() / "release-source", {team_group::kAlpha});
    QVERIFY2(published.empty(), published.c_str());
  }
  void cleanup() { harness.tearDown(); }

  void openTheGroupAndReviewItsSubscription();

 private:
  void openTheGroupAndReviewItsSubscriptionWalk();
};

void GroupHearingTest::openTheGroupAndReviewItsSubscription() {
  QVERIFY(harness.start().isEmpty());
  const QString failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  QVERIFY(harness.waitFor([&] { return !session.groups().empty() && !session.busy(); }, 60s));
  Walk::aside([&] { openTheGroupAndReviewItsSubscriptionWalk(); });
}

void GroupHearingTest::openTheGroupAndReviewItsSubscriptionWalk() {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  Walk walk(reader, "group-subscription");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app, signed in"));

  // "Your Groups": the group's page, heard by its name with its first control.
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+3", {"Team Alpha panel"}));
  QVERIFY(Walk::waitFor([&] { return harness.shown("collectionRow-" + QString(kCollection)) && !session.busy(); },
                        60s));
  Walk::onMain([&] { harness.shot("group-opened"); });

  // The collection's details, then Review Subscription…: the sheet opens on
  // its consent box, heard with its title.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "collectionRow-"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space"));
  QVERIFY(Walk::waitFor([&] { return harness.shown("reviewSubscription") && !session.busy(); }, 60s));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "reviewSubscription"));
  RUROZ_HEARD_AS_EXPECTED(
      walk.key("space", {"Review subscription", "I reviewed the exact files, locations and consequences above"}));
  Walk::onMain([&] { harness.shot("subscription-review"); });

  // Ticked, then Subscribe to Published Releases: the request is told queued.
  RUROZ_HEARD_AS_EXPECTED(walk.key("space"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Subscribe to Published Releases push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Waiting to send"}));
  Walk::onMain([&] { harness.shot("subscribed"); });

  // Sent, the collection is this computer's to place: Management → Review
  // Installation…, a parent folder, Review Exact Files, and the approval,
  // told with the focus back on Management.
  Walk::onMain([&] { session.sync(ruroz::SyncTrigger::manual); });
  QVERIFY(Walk::waitFor([&] { return !session.busy() && harness.shown("management") &&
                                     !harness.shown("collectionsWaiting"); }, 60s));
  const fs::path parent = harness.home() / "Team";
  fs::create_directories(parent);
  RUROZ_HEARD_AS_EXPECTED(walk.after(
      "the focus on Management",
      [&] { Walk::onMain([&] { harness.find("management")->setFocus(Qt::TabFocusReason); }); }, {"Management"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Review Installation"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {"Choose Existing Parent Folder"}));
  Walk::onMain([&] { harness.answerNextFolder(parent); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("space"));
  QVERIFY(Walk::waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }, 30s));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "reviewExactFiles"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Review installation on this computer",
                                             "I reviewed the exact files, locations and consequences above"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Approve This Computer’s Installation push button"}));
  const auto approved = walk.key("space", {"Management"});
  RUROZ_HEARD_AS_EXPECTED(approved);
  QVERIFY2(approved.heard("Waiting to send") || approved.heard("Up to date") || approved.heard("Installed"),
           qPrintable(approved.listing()));
  Walk::onMain([&] { harness.shot("installed"); });
}

RUROZ_TEST(GroupHearingTest)
#include "group_hearing_test.moc"
