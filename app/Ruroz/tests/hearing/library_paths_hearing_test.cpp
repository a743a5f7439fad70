// The library's harder paths heard through orca, from the keyboard only: a
// skill's Files tab after a file came from outside, a draft whose skill's
// folder went, Move Skill Files… onto the skill's own folder and a move the
// host refuses, a version of Edit History brought back into the editor, and
// the page of a library that cannot open. A result counts as told when orca
// speaks it, once; each step ends on a named stop.
#include <QTest>
#include <filesystem>
#include <fstream>

#include "qtest_main.h"
#include "screen_reader.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"

using ruroz_test::result;
using ruroz_test::Walk;

class LibraryPathsHearingTest : public QObject {
  Q_OBJECT

  ruroz_test::ScreenReader reader;
  ruroz_test::WindowHarness harness{"LibraryPathsHearingTest"};

 private slots:
  void initTestCase() {
    const QString failed = reader.start(std::filesystem::path(RUROZ_HEARD) / "LibraryPathsHearingTest");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanupTestCase() { reader.stop(); }
  void init() {
    const QString failed = harness.setUp();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    for (const char* name : {"alpha", "bravo", "charlie"})
      harness.writeSkill(".agents/skills", name, name, std::string("Does the ") + name + " thing.");
  }
  void cleanup() { harness.tearDown(); }

  void filesAfterARefreshAndADraftWhoseSkillWent();
  void aMoveRefusedAndAnEarlierNameBroughtBack();
  void aLibraryThatCannotOpen();

 private:
  void filesAfterARefreshAndADraftWhoseSkillWentWalk();
  void aMoveRefusedAndAnEarlierNameBroughtBackWalk();
  void aLibraryThatCannotOpenWalk();
};

void LibraryPathsHearingTest::filesAfterARefreshAndADraftWhoseSkillWent() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { filesAfterARefreshAndADraftWhoseSkillWentWalk(); });
}

// alpha's Files tab: a file put into its folder outside is listed by the
// next Refresh. Then a draft of alpha, and alpha's folder removed outside:
// the going is told once, Copy Draft is heard with it, and Refresh's
// question names Copy Draft, Cancel its default.
void LibraryPathsHearingTest::filesAfterARefreshAndADraftWhoseSkillWentWalk() {
  Walk walk(reader, "library-files-and-a-gone-draft");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "RadioButton \"Instructions"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Right", {"Files", "radio button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"table with 1 row"}));
  const std::filesystem::path alpha = harness.home() / ".agents/skills/alpha";
  Walk::onMain([&] { std::ofstream(alpha / "checklist.md") << "# Checklist\n"; });
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+r", {result("3 skills")}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Down", {"Edit checklist.md"}));
  Walk::onMain([&] { harness.shot("files-refreshed"); });

  // A draft in the editor, then the folder gone.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("shift+Tab", "RadioButton \"Files"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Left", {"Instructions", "radio button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "RadioButton \"Read"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Right", {"Edit", "radio button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Skill Markdown editor"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+End"));
  RUROZ_HEARD_AS_EXPECTED(walk.type("More", {"Unsaved changes"}));
  RUROZ_HEARD_AS_EXPECTED(walk.after(
      "rm -r alpha", [&] { std::filesystem::remove_all(alpha); },
      {result("This skill is no longer in your library")}));
  Walk::onMain([&] { harness.shot("draft-of-a-gone-skill"); });
  const Walk::Heard copy = walk.keyUntil("shift+Tab", "Button \"Copy Draft");
  RUROZ_HEARD_AS_EXPECTED(copy);
  RUROZ_WALK_VERIFY(copy.heard("can\u2019t be saved here"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+r", {"alert", "Choose Cancel, then Copy Draft to keep it", "Cancel push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Escape", {"Copy Draft push button"}));
}

void LibraryPathsHearingTest::aMoveRefusedAndAnEarlierNameBroughtBack() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { aMoveRefusedAndAnEarlierNameBroughtBackWalk(); });
}

// alpha is in the shared folder already: Move Skill Files… opens with Move
// off and the field heard with why; a name the host refuses is told once,
// the focus on Move. Then alpha renamed in its text and saved, Shift+Tab
// back through its page to its menu button, and the version from before
// brought back from Edit History into the editor, which takes the focus,
// the name it brings back told.
void LibraryPathsHearingTest::aMoveRefusedAndAnEarlierNameBroughtBackWalk() {
  Walk walk(reader, "library-move-and-an-earlier-name");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "ListItem \"alpha"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+F10", {"Rename…"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Down", "MenuItem \"Move Skill Files"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {"Move alpha dialog", "The skill is already in this folder."}));
  Walk::onMain([&] { harness.shot("move-onto-itself"); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Folder name"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+a", {"selected"}));
  RUROZ_HEARD_AS_EXPECTED(walk.type("CON"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Move"));
  const Walk::Heard refused = walk.key("space", {result("name isn\u2019t usable on every computer")});
  RUROZ_HEARD_AS_EXPECTED(refused);
  RUROZ_WALK_VERIFY(refused.focus.contains("(move)"));
  Walk::onMain([&] { harness.shot("move-refused"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("Escape", {"alpha, Does the alpha thing."}));

  // Renamed in its text, saved.
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "RadioButton \"Read"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Right", {"Edit", "radio button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Skill Markdown editor"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+Home"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Down"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+End", {"selected"}));
  RUROZ_HEARD_AS_EXPECTED(walk.type("name: Trail Notes", {result("Unsaved changes")}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+s", {result("Saved.")}));

  // Edit History from the skill's menu button, reached by Shift+Tab from
  // the editor past the preview's toggle and the mode, back to the header
  // drawn again under the new name: its one version chosen, brought back
  // into the editor, which takes the focus and not the button.
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+Tab", {"Toggle Markdown preview"}));
  const Walk::Heard back = walk.key("shift+Tab", {"Edit"});
  RUROZ_HEARD_AS_EXPECTED(back);
  RUROZ_WALK_VERIFY(back.focus.contains("(editMode)"));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("shift+Tab", "\"More actions for Trail Notes"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Rename…"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Down", "MenuItem \"Edit History"));
  // The sheet opens on the list's one row, which Space chooses.
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {"Edit History dialog", "List with 1 item"}));
  Walk::onMain([&] { harness.shot("history"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"selected"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Restore to Editor"));
  const Walk::Heard restored =
      walk.key("space", {result("Skill Markdown editor"), result("It brings back the name \u201calpha\u201d")});
  RUROZ_HEARD_AS_EXPECTED(restored);
  RUROZ_WALK_VERIFY(restored.focus.contains("(markdownEditor)"));
  Walk::onMain([&] { harness.shot("restored-earlier-name"); });
}

void LibraryPathsHearingTest::aLibraryThatCannotOpen() {
  // A state database the helper refuses.
  const std::filesystem::path state = harness.home() / ".local/state/zevaved/default";
  std::filesystem::create_directories(state);
  std::ofstream(state / "state.sqlite3", std::ios::binary) << std::string(4096, 'x');
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { aLibraryThatCannotOpenWalk(); });
}

// The page of a library that cannot open tells its cause once, on Try
// Again; Ctrl+R is Try Again, told as it is.
void LibraryPathsHearingTest::aLibraryThatCannotOpenWalk() {
  Walk walk(reader, "library-cannot-open");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {result("damaged"), "Try Again push button"}));
  Walk::onMain([&] { harness.shot("cannot-open"); });
  const Walk::Heard retried = walk.key("ctrl+r", {result("damaged")});
  RUROZ_HEARD_AS_EXPECTED(retried);
  RUROZ_WALK_VERIFY(retried.focus.contains("(tryAgain)"));
}

RUROZ_TEST(LibraryPathsHearingTest)
#include "library_paths_hearing_test.moc"
