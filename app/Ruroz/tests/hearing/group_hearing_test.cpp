// A group heard through orca against the cloud service's stand-in, from the
// keyboard only: the account's group "Team Alpha" with its collection "Core",
// a release of two skills, opened and its subscription reviewed; a synced
// skill shared to it. A result counts as told when orca speaks it,
// once; each step ends on a named stop.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "hearing_steps.h"
#include "screen_reader.h"
#include "synced_skill.h"
#include "team_alpha.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace std::chrono_literals;
using ruroz_test::Walk;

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
    const std::string put = team_alpha::put(harness);
    QVERIFY2(put.empty(), put.c_str());
  }
  void cleanup() { harness.tearDown(); }

  void openTheGroupAndReviewASubscription();
  void shareASyncedSkillToTheGroup();

 private:
  void openTheGroupAndReviewASubscriptionWalk();
  void shareASyncedSkillToTheGroupWalk();
};

void GroupHearingTest::openTheGroupAndReviewASubscription() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { openTheGroupAndReviewASubscriptionWalk(); });
}

void GroupHearingTest::openTheGroupAndReviewASubscriptionWalk() {
  Walk walk(reader, "group-open-and-review-subscription");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));

  // Signed in, then Your Groups.
  hearing_steps::signIn(walk, harness);
  if (Walk::failed()) return;
  RUROZ_HEARD_BUT_FOR(walk.key("ctrl+3", {"Team Alpha"}),
                      "Your Groups (Ctrl+3) lands on the group's name, a label, and nothing is spoken");
  Walk::onMain([&] { harness.shot("your-groups"); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Core\""));
  // The collection's details open under its row; Review Subscription…
  // opens its sheet, and Escape closes it.
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Core push button"}));
  Walk::onMain([&] { harness.shot("core"); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Review Subscription…\"", 10));
  RUROZ_HEARD_BUT_FOR(walk.key("space", {"Review subscription dialog"}),
                      "Review Subscription… opens on an unnamed filler (the review's scroll area) and says nothing");
  Walk::onMain([&] { harness.shot("review-subscription"); });
  RUROZ_HEARD_BUT_FOR(walk.key("Escape", {"Review Subscription… push button"}),
                      "Escape from the subscription review leaves no object with the focus, and nothing is spoken");
}

void GroupHearingTest::shareASyncedSkillToTheGroup() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { shareASyncedSkillToTheGroupWalk(); });
}

void GroupHearingTest::shareASyncedSkillToTheGroupWalk() {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  Walk walk(reader, "group-share-to-group");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  hearing_steps::signIn(walk, harness);
  if (Walk::failed()) return;
  // The library's skill synced through the app's own host.
  QString synced;
  Walk::onMain([&] {
    ruroz::SyncMetadata metadata;
    metadata.displayName = "Field Guide";
    metadata.description = "Guides field work.";
    synced = synced_skill::sync(harness, harness.home() / ".agents/skills/field-guide/SKILL.md", metadata);
  });
  RUROZ_WALK_VERIFY(synced.isEmpty());
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return !session.busy(); }, 60s));

  // Skills, the skill's row, its Share to Group… in the header.
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+1", {"Skills panel"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "ListItem \"field-guide"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Share to Group…\""));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Share “Field Guide” to a Group dialog", "Review… Team Alpha push button"}));
  Walk::onMain([&] { harness.shot("share-sheet"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Cancel push button"}));
  RUROZ_HEARD_BUT_FOR(walk.key("Tab", {"Refresh Groups push button"}),
                      "The share sheet's scroll area is a Tab stop of its own, unnamed and silent");

  // Review… on Team Alpha, Share, and Escape back to the header's button.
  // (Escape before sharing comes back to it.)
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Review… Team Alpha\"", 4));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Share with Team Alpha push button"}));
  Walk::onMain([&] { harness.shot("share-review"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Offered to Team Alpha. It’s waiting for a Team Alpha admin to add it."}));
  Walk::onMain([&] { harness.shot("shared"); });
  RUROZ_HEARD_BUT_FOR(walk.key("Escape", {"Share to Group… push button"}),
                      "Escape from Share to Group once shared leaves no object with the focus, and nothing is spoken");
}

RUROZ_TEST(GroupHearingTest)
#include "group_hearing_test.moc"
