// A group heard through orca against the cloud service's stand-in, from the
// keyboard only: the account's group "Team Alpha" with its collection "Core",
// a release of two skills, opened by "Your Groups" heard by its name, its
// subscription reviewed from its consent box, approved and told, and the
// collection placed on this computer; a release held back by local edits
// there, and the collection unsubscribed from; a synced skill shared to it.
// A result counts as told when orca speaks it, once; each step ends on a
// named stop.
#include <QTest>
#include <filesystem>

#include "hearing_steps.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "screen_reader.h"
#include "synced_skill.h"
#include "team_group.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace std::chrono_literals;
using ruroz_test::result;
using ruroz_test::resultOneOf;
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
    const std::string put = team_group::put(harness);
    QVERIFY2(put.empty(), put.c_str());
  }
  void cleanup() { harness.tearDown(); }

  void openTheGroupAndReviewItsSubscription();
  void shareASyncedSkillToTheGroup();
  void aReleaseHeldBackByLocalEditsThenUnsubscribe();

 private:
  void openTheGroupAndReviewItsSubscriptionWalk();
  void shareASyncedSkillToTheGroupWalk();
  void aReleaseHeldBackByLocalEditsThenUnsubscribeWalk();
};

void GroupHearingTest::openTheGroupAndReviewItsSubscription() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { openTheGroupAndReviewItsSubscriptionWalk(); });
}

void GroupHearingTest::openTheGroupAndReviewItsSubscriptionWalk() {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  Walk walk(reader, "group-subscription");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));

  // Signed in, then "Your Groups": the group's page, heard by its name with
  // its first control.
  hearing_steps::signIn(walk, harness);
  if (Walk::failed()) return;
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return !session.groups().empty() && !session.busy(); }, 60s));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+3", {"Team Alpha panel"}));
  RUROZ_WALK_VERIFY(Walk::waitFor(
      [&] { return harness.shown("collectionRow-" + QString(kCollection)) && !session.busy(); }, 60s));
  Walk::onMain([&] { harness.shot("group-opened"); });

  // The collection's details open under its row; Review Subscription…
  // opens its sheet on its consent box, heard with its title, and Escape
  // closes it back to the button; pressed again, it opens anew.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Core\""));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Core push button"}));
  Walk::onMain([&] { harness.shot("core"); });
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return harness.shown("reviewSubscription") && !session.busy(); }, 60s));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Review Subscription…\"", 10));
  const ruroz_test::Phrases review{"Review subscription dialog",
                           "I reviewed the exact files, locations and consequences above"};
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", review));
  Walk::onMain([&] { harness.shot("subscription-review"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("Escape", {"Review Subscription… push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", review));

  // Ticked, then Subscribe to Published Releases: the request is told
  // queued, back on Review Subscription….
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"checked"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Subscribe to Published Releases push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Review Subscription… push button"), result("Waiting to send")}));
  Walk::onMain([&] { harness.shot("subscribed"); });

  // Sent, the collection is this computer's to place: Management → Review
  // Installation…, a parent folder, Review Exact Files, and the approval,
  // told with the focus back on Management.
  Walk::onMain([&] { session.sync(ruroz::SyncTrigger::manual); });
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return !session.busy() && harness.shown("management") &&
                                               !harness.shown("collectionsWaiting"); }, 60s));
  const fs::path parent = harness.home() / "Team";
  fs::create_directories(parent);
  RUROZ_HEARD_AS_EXPECTED(walk.after(
      "the focus on Management",
      [&] { Walk::onMain([&] { harness.find("management")->setFocus(Qt::TabFocusReason); }); }, {"Management"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Review Installation"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {"Choose Existing Parent Folder"}));
  // The real folder chooser, from the keys: it opens in the home folder,
  // where "Team/" names the folder; typed with its slash, it names a folder
  // with nothing in it, so no completion is left open for Return to take.
  // Back from the chooser, the dialog
  // is heard by its name, not its paragraph again, the folder chosen is told
  // once (orca names the dialog again before a line told in it), and every
  // stop after it is heard.
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Choose an existing parent folder for the collection dialog"}));
  RUROZ_HEARD_AS_EXPECTED(walk.type("Team/"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {result(QString::fromStdString(parent.string()))}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return harness.find("reviewExactFiles")->isEnabled(); }, 30s));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "reviewExactFiles"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Review installation on this computer",
                                             "I reviewed the exact files, locations and consequences above"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"checked"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Approve This Computer’s Installation push button"}));
  // Told as its own line, not only inside the page's text read again:
  // waiting to send, or, when the host's own round sent it before the work
  // ended, the collection as its row now says.
  RUROZ_HEARD_AS_EXPECTED(walk.key(
      "space", {result("Management"), resultOneOf({"Waiting to send", "Core. Up to date.", "Core. Waiting."})}));
  Walk::onMain([&] { harness.shot("installed"); });

  // The host's rounds send the installation; then another device of the
  // account unsubscribes, and the next round here is told so as a notice,
  // the focus left on Management: the rounds keep the controls that stay,
  // and Management is not heard again.
  const Walk::Heard rounds = walk.after(
      "the installation sent, another device unsubscribes, a round",
      [&] {
        Walk::onMain([&] { session.sync(ruroz::SyncTrigger::idle); });
        Walk::waitFor([&] { return !session.busy() && !harness.shown("collectionsWaiting"); }, 60s);
        Walk::onMain([&] { harness.shot("installation-sent"); });
        std::string unsubscribed;
        Walk::onMain([&] {
          unsubscribed = team_group::unsubscribeElsewhere(harness);
          session.sync(ruroz::SyncTrigger::idle);
        });
        Walk::waitFor([&] { return !session.busy() && harness.shown("collectionsNews"); }, 60s);
        Walk::onMain([&] { harness.shot("unsubscribed-elsewhere"); });
        if (!unsubscribed.empty()) qWarning("another device's unsubscribe: %s", unsubscribed.c_str());
      },
      {result("Core is no longer managed on this computer: it was unsubscribed elsewhere.")});
  RUROZ_HEARD_AS_EXPECTED(rounds);
  RUROZ_WALK_VERIFY(!rounds.heard("Management"));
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
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Share “Field Guide” to a Group dialog", "Cancel push button"}));
  Walk::onMain([&] { harness.shot("share-sheet"); });

  // The sheet opens on Cancel, and Tab goes from it straight to Team
  // Alpha's Review…; Review… tells the review ready, on its Share; Share,
  // and Escape back to the header's button. (Escape before sharing comes
  // back to it.)
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Review… Team Alpha push button"}));
  const Walk::Heard reviewed = walk.key("space", {result("Share with Team Alpha push button"), result("Review ready.")});
  RUROZ_HEARD_AS_EXPECTED(reviewed);
  RUROZ_WALK_VERIFY(reviewed.focus.contains("Button \"Share with Team Alpha\""));
  Walk::onMain([&] { harness.shot("share-review"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key(
      "space", {result("Done push button"), result("Offered to Team Alpha. It’s waiting for a Team Alpha admin to add it.")}));
  Walk::onMain([&] { harness.shot("shared"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("Escape", {"Share to Group… push button"}));
}

void GroupHearingTest::aReleaseHeldBackByLocalEditsThenUnsubscribe() {
  QVERIFY(harness.start().isEmpty());
  const std::string placed = team_group::subscribeAndPlace(harness, harness.home() / "Team");
  QVERIFY2(placed.empty(), placed.c_str());
  Walk::aside([&] { aReleaseHeldBackByLocalEditsThenUnsubscribeWalk(); });
}

// Core placed here, alpha edited in its folder, then the group's next
// release: it is held back, the edit kept, and told once as it happens.
// Then Management → Unsubscribe…, its review approved and told queued.
void GroupHearingTest::aReleaseHeldBackByLocalEditsThenUnsubscribeWalk() {
  ruroz::PersonalSyncSession& session = harness.app().model().accountSync();
  Walk walk(reader, "group-held-back-and-unsubscribe");
  // Where the steps before left the focus is no step of the person's.
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app, signed in, Core placed", {"Team Alpha panel"}));
  RUROZ_HEARD_AS_EXPECTED(walk.after(
      "the focus on Management",
      [&] { Walk::onMain([&] { harness.find("management")->setFocus(Qt::TabFocusReason); }); }, {"Management"}));

  const fs::path placed = harness.home() / "Team/collection";
  const fs::path next = harness.home() / "release-source-2";
  RUROZ_HEARD_AS_EXPECTED(walk.after(
      "alpha edited here, the next release published, a sync",
      [&] {
        team_group::write(placed / "alpha/SKILL.md", "---\nname: alpha\ndescription: First of the team.\n---\nMy alpha.\n");
        team_group::write(next / "alpha/SKILL.md", "---\nname: alpha\ndescription: First of the team.\n---\nAlpha, again.\n");
        team_group::write(next / "beta/SKILL.md", "---\nname: beta\ndescription: Second of the team.\n---\nBeta, again.\n");
        Walk::onMain([&] {
          (void)harness.cloud().publish_folder_release(
              team_group::kGroup, kCollection, "d38e91a2-bfc0-4d12-93e4-8f9a0b1c2d34",
              {{team_group::kAlpha.skillID, "c27d8091-aebf-4c01-82d3-7e8f9a0b1c23", "alpha", next / "alpha", {}, {}},
               {team_group::kBeta.skillID, "e49fa2b3-c0d1-4e23-a4f5-9a0b1c2d3e45", "beta", next / "beta", {}, {}}});
          session.sync(ruroz::SyncTrigger::manual);
        });
        Walk::waitFor([&] { return !session.busy(); }, 60s);
      },
      {result("A new release of Core was held back: this computer\u2019s copy has local edits, and they\u2019re kept.")}));
  Walk::onMain([&] { harness.shot("held-back"); });

  // Unsubscribe… from Management: its review opens on its first stop, and
  // the approval is told queued, the focus back on Management.
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Review Installation"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Down", "MenuItem \"Unsubscribe"));
  RUROZ_HEARD_AS_EXPECTED(walk.key(
      "Return", {"Unsubscribe from this collection dialog", "I reviewed the exact files, locations and consequences above"}));
  Walk::onMain([&] { harness.shot("unsubscribe-review"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"checked"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Unsubscribe push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key(
      "space", {result("Management"), resultOneOf({"Waiting to send", "Core. Stopped on this computer."})}));
  Walk::onMain([&] { harness.shot("unsubscribed"); });
}

RUROZ_TEST(GroupHearingTest)
#include "group_hearing_test.moc"
