// A conflict over the cloud service's stand-in heard through orca, from the
// keyboard only: the skill "Memo", synced and installed, edited here while
// another computer's upload of it lands first; the conflict found by a sync
// is told as news, and settled from History & Conflicts, once with the
// reviewed candidate and once keeping the current version; on the second,
// the service goes out of reach and comes back while the sheet is open. A
// result counts as told when orca speaks it, once; each step ends on a
// named stop.
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "hearing_steps.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "screen_reader.h"
#include "synced_skill.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/cloud_standin.h"

using namespace std::chrono_literals;
using ruroz_test::result;
using ruroz_test::Walk;
namespace fs = std::filesystem;

class SyncConflictHearingTest : public QObject {
  Q_OBJECT

  ruroz_test::ScreenReader reader;
  ruroz_test::WindowHarness harness{"SyncConflictHearingTest"};

  ruroz::PersonalSyncSession& session() const { return harness.app().model().accountSync(); }
  std::optional<std::string> memo() const {
    if (!session().status()) return std::nullopt;
    for (const auto& skill : session().status()->cloudLibrary())
      if (skill.metadata.displayName == "Memo") return skill.skillId;
    return std::nullopt;
  }
  std::optional<ruroz::SyncSkillStatus> memoStatus() const {
    const auto id = memo();
    if (!id) return std::nullopt;
    for (const auto& state : session().status()->skills())
      if (state.cloudID() == *id) return state.status;
    return std::nullopt;
  }
  // Syncs until memo's state is `wanted`, from the walk's thread.
  bool syncUntil(ruroz::SyncSkillStatus wanted) {
    return Walk::waitFor(
        [&] {
          if (!session().busy() && memoStatus() != wanted) session().sync(ruroz::SyncTrigger::foreground);
          return !session().busy() && memoStatus() == wanted;
        },
        60s);
  }
  // Memo edited here, and another computer's upload of it set to land while
  // this computer's upload of the edit is on its way.
  void editMeetsAnotherUpload(int edit) {
    std::ofstream(harness.home() / ".agents/skills/memo/SKILL.md", std::ios::app) << "Edited here " << edit << ".\n";
    const fs::path elsewhere = harness.home() / ("elsewhere/memo-" + std::to_string(edit));
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "SKILL.md") << "---\nname: memo\ndescription: Keeps memos.\n---\nEdited there " << edit
                                          << ".\n";
    char revision[40];
    std::snprintf(revision, sizeof revision, "e1e1e1e1-0000-4000-8000-%012d", edit);
    Walk::onMain([&] {
      harness.cloud().during("POST", "/api/native/v1/uploads", [this, skill = *memo(), elsewhere, id = std::string(revision)] {
        (void)harness.cloud().upload_elsewhere(skill, id, elsewhere);
      });
    });
  }

 private slots:
  void initTestCase() {
    const QString failed = reader.start(std::filesystem::path(RUROZ_HEARD) / "SyncConflictHearingTest");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanupTestCase() { reader.stop(); }
  void init() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    harness.writeSkill(".agents/skills", "memo", "memo", "Keeps memos.");
  }
  void cleanup() { harness.tearDown(); }

  void aConflictSettledWithTheCandidateThenKeepingTheCurrent();

 private:
  void aConflictSettledWithTheCandidateThenKeepingTheCurrentWalk();
  // One conflict, found by a sync and settled from History & Conflicts:
  // the conflict's candidate (or else the current version) chosen and
  // reviewed, then `choice` pressed and confirmed by its alert's
  // `confirmation`, told with `told`.
  void settle(Walk& walk, int edit, bool candidate, const QString& choice, const QString& confirmation,
              const QString& told);
  // With the sheet open on a version, the service goes out of reach: a
  // sync tells it, the version's files can't be fetched, and the service's
  // return is told once the host's next sync reaches it.
  void outageOnTheVersion(Walk& walk);
};

void SyncConflictHearingTest::aConflictSettledWithTheCandidateThenKeepingTheCurrent() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { aConflictSettledWithTheCandidateThenKeepingTheCurrentWalk(); });
}

void SyncConflictHearingTest::aConflictSettledWithTheCandidateThenKeepingTheCurrentWalk() {
  Walk walk(reader, "sync-conflict-both-ways");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  hearing_steps::signIn(walk, harness);
  if (Walk::failed()) return;
  QString synced;
  Walk::onMain([&] {
    ruroz::SyncMetadata metadata;
    metadata.displayName = "Memo";
    metadata.description = "Keeps memos.";
    synced = synced_skill::sync(harness, harness.home() / ".agents/skills/memo/SKILL.md", metadata);
  });
  RUROZ_WALK_VERIFY(synced.isEmpty());
  RUROZ_WALK_VERIFY(syncUntil(ruroz::SyncSkillStatus::installed));
  // The cloud library's tab, then memo's row.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(tabCloud)"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(cloudSkill)"));

  settle(walk, 1, true, "Use Reviewed Candidate", "Use Candidate", "The reviewed candidate is queued");
  if (Walk::failed()) return;
  // The candidate sent, memo's row says it is installed again, as a person
  // sees it before the next conflict comes.
  RUROZ_WALK_VERIFY(syncUntil(ruroz::SyncSkillStatus::installed));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return ruroz_test::textOf(harness.find("cloudStatus")) == "Installed"; }, 60s));
  settle(walk, 2, false, "Keep Reviewed Current", "Keep Current", "Keeping the current version is queued");
}

void SyncConflictHearingTest::outageOnTheVersion(Walk& walk) {
  using zevaved_testsupport::Fault;
  RUROZ_HEARD_AS_EXPECTED(walk.after(
      "a sync meets the service down",
      [&] {
        Walk::onMain([&] {
          harness.cloud().set_every_request_fault(Fault::drop());
          session().sync(ruroz::SyncTrigger::foreground);
        });
        Walk::waitFor([&] { return !session().busy() && session().offline(); }, 60s);
      },
      {result("Zevaved can\u2019t reach the service right now.")}));
  // The version's files can't be fetched: told, the focus kept on it.
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("can\u2019t reach the service")}));
  RUROZ_HEARD_AS_EXPECTED(walk.after(
      "the service answers again",
      [&] {
        Walk::onMain([&] { harness.cloud().set_every_request_fault(std::nullopt); });
        // The host tries again when it said it would.
        Walk::waitFor([&] { return !session().offline() && !session().busy(); }, 90s);
      },
      {result("The service answers again. Sync continues.")}));
  // Nothing says any more that it can't be reached: not the sheet's line
  // (the version's failure), nor the page's under it.
  RUROZ_WALK_VERIFY(Walk::waitFor(
      [&] {
        for (const char* line : {"historyMessage", "accountMessage", "syncService"})
          if (ruroz_test::textOf(harness.find(line)).contains(QStringLiteral("can\u2019t reach")) && harness.shown(line))
            return false;
        return true;
      },
      10s));
}

void SyncConflictHearingTest::settle(Walk& walk, int edit, bool candidate, const QString& choice,
                                     const QString& confirmation, const QString& told) {
  editMeetsAnotherUpload(edit);
  const Walk::Heard found = walk.after(
      "a sync meets another computer's upload",
      // The step listens from the moment the app holds the conflict: a slow
      // sync, or the status read after it, is no silence of the app's.
      [&] {
        Walk::onMain([&] { session().sync(ruroz::SyncTrigger::foreground); });
        Walk::waitFor([&] { return !session().busy() && memoStatus() == ruroz::SyncSkillStatus::conflict; }, 60s);
      },
      {result("Versions of Memo need review.")});
  RUROZ_HEARD_AS_EXPECTED(found);
  RUROZ_WALK_VERIFY(Walk::waitFor(
      [&] { return !session().busy() && memoStatus() == ruroz::SyncSkillStatus::conflict; }, 60s));
  Walk::onMain([&] { harness.shot(QStringLiteral("conflict-%1").arg(edit)); });
  // On to the row's History & Conflicts…, unless the focus came back there.
  bool onHistory = false;
  Walk::onMain([&] {
    QWidget* focus = QApplication::focusWidget();
    onHistory = focus && focus->objectName() == "openHistory";
  });
  if (!onHistory) RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(openHistory)", 6));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"History & Conflicts dialog", "Done push button"}));
  RUROZ_WALK_VERIFY(Walk::waitFor(
      [&] { return harness.shown("cloudHistory") && !session().busy() && !session().unresolvedConflicts().empty(); },
      60s));
  // The version's button, by the name it is heard with.
  QString version;
  Walk::onMain([&] {
    const std::string wanted = candidate ? session().unresolvedConflicts().front().candidateRevisionId
                                         : session().historySkill()->currentRevisionId;
    for (auto* button : harness.find("cloudHistory")->findChildren<QWidget*>("revisionButton"))
      if (button->isVisible() && button->property("revisionId").toString().toStdString() == wanted)
        version = button->accessibleName();
  });
  RUROZ_WALK_VERIFY(!version.isEmpty());
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"" + version + "\""));
  if (edit == 2) outageOnTheVersion(walk);
  // The version's files, downloaded and verified, are heard under it, the
  // focus on the first.
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Files", result("SKILL.md")}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"" + choice));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"alert", confirmation + " push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"" + confirmation));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result(told)}));
  Walk::onMain([&] { harness.shot(QStringLiteral("settled-%1").arg(edit)); });
  // Escape: back on History & Conflicts….
  RUROZ_HEARD_AS_EXPECTED(walk.key("Escape", {"History & Conflicts\u2026 push button"}));
}

RUROZ_TEST(SyncConflictHearingTest)
#include "sync_conflict_hearing_test.moc"
