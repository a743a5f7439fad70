// The library's upkeep heard through orca, from the keyboard only: Library
// Setup checking the library and repairing what it found, undoing a change
// the helper was stopped in the middle of, and a skill's source updates
// reviewed and taken. A result counts as told when orca
// speaks it, once; each step ends on a named stop.
#include <QApplication>
#include <QMainWindow>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/settings_router.h"
#include "screen_reader.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"

using ruroz_test::result;
using ruroz_test::Walk;

class LibraryWorkHearingTest : public QObject {
  Q_OBJECT

  ruroz_test::ScreenReader reader;
  ruroz_test::WindowHarness harness{"LibraryWorkHearingTest"};
  // The file whose making lets a held helper go on (and stop).
  std::filesystem::path helperMayStop;

 private slots:
  void initTestCase() {
    const QString failed = reader.start(std::filesystem::path(RUROZ_HEARD) / "LibraryWorkHearingTest");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanupTestCase() { reader.stop(); }
  void init() {
    const QString failed = harness.setUp();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Every launch starts on the General tab; the router outlives one app.
    ruroz::SettingsRouter::shared().setTab(ruroz::SettingsTab::general);
    for (const char* name : {"alpha", "bravo", "charlie"})
      harness.writeSkill(".agents/skills", name, name, std::string("Does the ") + name + " thing.");
  }
  void cleanup() {
    qunsetenv("ZEVAVED_TEST_CRASH_AT");
    harness.tearDown();
  }

  void librarySetupChecksReviewsAndRepairs();
  void anUndoStopsAtAFileChangedSince();
  void reviewSourceUpdatesTakesAFile();
  void aRenameTheHelperStopsInIsAlertedWithItsCause();

 private:
  void librarySetupChecksReviewsAndRepairsWalk();
  void anUndoStopsAtAFileChangedSinceWalk();
  void reviewSourceUpdatesTakesAFileWalk();
  void aRenameTheHelperStopsInIsAlertedWithItsCauseWalk();
};

void LibraryWorkHearingTest::librarySetupChecksReviewsAndRepairs() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { librarySetupChecksReviewsAndRepairsWalk(); });
}

// Settings' tabs gone through with Ctrl+Tab, the Library tab's folder
// chooser opened and closed on the way. Claude's skills folder does not
// exist yet: Library Setup finds it, ticked to repair. Check Again, Review
// Repair and Repair each tell what they did once, the focus kept where the
// person acted or on the button that takes the pressed one's place.
void LibraryWorkHearingTest::librarySetupChecksReviewsAndRepairsWalk() {
  Walk walk(reader, "library-setup-check-and-repair");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+comma", {"Settings", "General page tab list"}));
  // Ctrl+Tab from inside a tab's page, from the combo box of its theme,
  // names the tab it comes to.
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Theme combo box"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+Tab", {"Library"}));
  // The real folder chooser, opened and closed from the keys: each stop
  // after it is heard.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Add Project Folder"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Select a project to include its .agents/skills and .claude/skills folders."}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Escape", {"Add Project Folder… push button"}));
  for (int stop = 0; stop < 4; ++stop) RUROZ_HEARD_AS_EXPECTED(walk.key("Tab"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+Tab", {"Library Setup"}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return harness.shown("finding") && harness.find("reviewRepair")->isEnabled(); },
                                  std::chrono::seconds(60)));
  Walk::onMain([&] { harness.shot("setup-findings"); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Check Again"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("Check complete. 1 finding.")}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Review Repair"));
  // Repair takes the pressed button's place. (Which orca says first, the
  // result or the button, varies.)
  const Walk::Heard reviewed = walk.key(
      "space", {result("Repair push button"), result("Review ready. Check the reviewed repair, then choose Repair.")});
  RUROZ_HEARD_AS_EXPECTED(reviewed);
  RUROZ_WALK_VERIFY(reviewed.focus.contains("(repair)"));
  Walk::onMain([&] { harness.shot("setup-reviewed"); });
  // Done, the focus goes back to Review Repair, which has nothing left to
  // review.
  const Walk::Heard repaired = walk.key("space", {result("Review Repair push button"), result("Repaired 1 finding.")});
  RUROZ_HEARD_AS_EXPECTED(repaired);
  RUROZ_WALK_VERIFY(repaired.focus.contains("(reviewRepair)"));
  Walk::onMain([&] { harness.shot("setup-repaired"); });
}

void LibraryWorkHearingTest::anUndoStopsAtAFileChangedSince() {
  // The helper the app starts kills itself after a rename's second step
  // (the folder moved, its SKILL.md rewritten); the next one does not.
  qputenv("ZEVAVED_TEST_CRASH_AT", "acted:2");
  QVERIFY(harness.start().isEmpty());
  qunsetenv("ZEVAVED_TEST_CRASH_AT");
  ruroz::LibraryModel& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return model.skills().size() == 3; }, std::chrono::seconds(60)));
  for (const auto& skill : model.skills())
    if (skill.name == "alpha") model.select(skill.id());
  harness.answerNextAlert("Rename", "renamed");
  QVERIFY(harness.waitFor([&] { return harness.chooseMenuItem("skillActions", "Rename\u2026"); }));
  const std::filesystem::path edited = harness.home() / ".agents/skills/renamed/SKILL.md";
  QVERIFY(harness.waitFor([&] { return std::filesystem::exists(edited) && model.error().has_value(); },
                          std::chrono::seconds(60)));
  const int answered = harness.alertAnswers();
  harness.answerNextAlert("OK");
  QVERIFY(harness.waitFor([&] { return harness.alertAnswers() > answered && !QApplication::activeModalWidget(); }));
  // The person writes in the renamed skill, as an editor outside the app
  // does, and comes back to the library's window.
  zevaved_testsupport::write_file(edited, zevaved_testsupport::read_file(edited) + "The user's own line.\n");
  QWidget* library = harness.app().libraryWindow();
  library->activateWindow();
  QVERIFY(harness.waitFor([&] { return library->isActiveWindow(); }));
  Walk::aside([&] { anUndoStopsAtAFileChangedSinceWalk(); });
}

// A rename the helper was stopped in the middle of, and its file written in
// since: Library Setup's Undo stops at that file and says so once, the
// focus kept on Undo.
void LibraryWorkHearingTest::anUndoStopsAtAFileChangedSinceWalk() {
  Walk walk(reader, "library-undo-stops");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app, a rename interrupted", {}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+comma", {"Settings", "General page tab list"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+Tab", {"Library page tab"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+Tab", {"Library Setup page tab"}));
  RUROZ_WALK_VERIFY(Walk::waitFor([&] { return harness.shown("interruptedList"); }, std::chrono::seconds(60)));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Undo Interrupted Changes"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"alert Zevaved", "Undo the interrupted changes?", "Undo Changes push button"}));
  const Walk::Heard stopped = walk.key("space", {result("Recovery stopped at ")});
  RUROZ_HEARD_AS_EXPECTED(stopped);
  RUROZ_WALK_VERIFY(stopped.focus.contains("(undoInterrupted)"));
  Walk::onMain([&] { harness.shot("undo-stopped"); });
}

void LibraryWorkHearingTest::reviewSourceUpdatesTakesAFile() {
  // bravo's changed copy in a folder it was never taken from: no baseline,
  // a new file and a file both sides changed.
  const std::filesystem::path source = harness.home() / "upstream/bravo";
  std::filesystem::create_directories(source);
  std::ofstream(source / "SKILL.md") << "---\nname: bravo\ndescription: Does the bravo thing.\n---\nBody, upstream.\n";
  std::ofstream(source / "NOTES.md") << "# Notes about bravo\n";
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { reviewSourceUpdatesTakesAFileWalk(); });
}

// The row's menu, Review Source Updates…, the source folder typed: the
// review's note and its rows are heard, Space on a row tells what the file
// takes, and Apply Selected Changes tells what it changed, back on the
// skill's row.
void LibraryWorkHearingTest::reviewSourceUpdatesTakesAFileWalk() {
  Walk walk(reader, "library-review-source-updates");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "ListItem \"alpha"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Down", {"bravo, Does the bravo thing."}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+F10", {"Rename…"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Down", "MenuItem \"Review Source Updates"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {"Review Source Updates dialog", "Source text"}));
  Walk::onMain([&] { harness.shot("review-form"); });
  RUROZ_HEARD_AS_EXPECTED(walk.type(QString::fromStdString((harness.home() / "upstream/bravo").string())));
  // The rows take the focus on the first; the note is told (before or
  // after the row, as orca takes them).
  const Walk::Heard compared =
      walk.key("Return", {result("NOTES.md \u2014 New upstream file"),
                          result("No original baseline exists. Review every change; nothing is selected automatically.")});
  RUROZ_HEARD_AS_EXPECTED(compared);
  RUROZ_WALK_VERIFY(compared.focus.contains("ListItem \"NOTES.md \u2014 New upstream file\""));
  Walk::onMain([&] { harness.shot("review"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("Down", {"SKILL.md \u2014 Both copies changed",
                                            "Merge Selected File\u2026 is available for SKILL.md."}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("SKILL.md uses the source version.")}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "(primary)"));
  // Back on the row whose menu opened the review.
  const Walk::Heard applied = walk.key("space", {result("bravo, Does the bravo thing."), result("Updated bravo")});
  RUROZ_HEARD_AS_EXPECTED(applied);
  RUROZ_WALK_VERIFY(applied.focus.contains("ListItem \"bravo"));
  Walk::onMain([&] { harness.shot("applied"); });
}

void LibraryWorkHearingTest::aRenameTheHelperStopsInIsAlertedWithItsCause() {
  // The helper the app starts kills itself after a rename's second step;
  // the next one does not. It waits there until the walk lets it go, once
  // orca has taken in the Return that closed the rename's own alert: orca
  // takes an alert that comes up before it has handled that key's release
  // as presented already, and says only its button.
  helperMayStop = harness.home().parent_path() / "helper-may-stop";
  qputenv("ZEVAVED_TEST_CRASH_AT", "acted:2");
  qputenv("ZEVAVED_TEST_PAUSE_AT", "acted:2");
  qputenv("ZEVAVED_TEST_PAUSE_FILE", QByteArray::fromStdString(helperMayStop.string()));
  QVERIFY(harness.start().isEmpty());
  for (const char* name : {"ZEVAVED_TEST_CRASH_AT", "ZEVAVED_TEST_PAUSE_AT", "ZEVAVED_TEST_PAUSE_FILE"}) qunsetenv(name);
  Walk::aside([&] { aRenameTheHelperStopsInIsAlertedWithItsCauseWalk(); });
}

// A rename from the row's menu that the helper stops in the middle of: the
// alert that follows the rename's own is heard with its cause, not only as
// its button.
void LibraryWorkHearingTest::aRenameTheHelperStopsInIsAlertedWithItsCauseWalk() {
  Walk walk(reader, "library-rename-stopped");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "ListItem \"alpha"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+F10", {"Rename…"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {"alert", "Rename skill Renames the folder", "Rename skill text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+a", {"entire document selected"}));
  RUROZ_HEARD_AS_EXPECTED(walk.type("renamed"));
  const Walk::Heard renaming = walk.key("Return", {"alpha, Does the alpha thing."});
  RUROZ_HEARD_AS_EXPECTED(renaming);
  RUROZ_WALK_VERIFY(std::filesystem::exists(helperMayStop.string() + ".reached"));
  const Walk::Heard alerted = walk.after(
      "the helper stops", [&] { std::ofstream{helperMayStop}; },
      {"alert", result("The connection to Zevaved\u2019s helper was interrupted"), "OK push button"});
  Walk::onMain([&] { harness.shot("rename-stopped"); });
  RUROZ_HEARD_AS_EXPECTED(alerted);
}

RUROZ_TEST(LibraryWorkHearingTest)
#include "library_work_hearing_test.moc"
