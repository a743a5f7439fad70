// The library side heard through orca, from the keyboard only: what a
// screen-reader user hears as a skill is made, edited, saved and its changes
// discarded, and as the folder of a skill being edited is moved outside.
// A result counts as told when orca speaks it, once; each step
// ends on a named stop.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <filesystem>

#include "ruroz_window_shell/telling.h"

#include "qtest_main.h"
#include "screen_reader.h"
#include "window_harness.h"
#include "zevaved_testsupport/build_paths.h"

using ruroz_test::result;
using ruroz_test::Walk;

class LibraryHearingTest : public QObject {
  Q_OBJECT

  ruroz_test::ScreenReader reader;
  ruroz_test::WindowHarness harness{"LibraryHearingTest"};

 private slots:
  void initTestCase() {
    const QString failed = reader.start(std::filesystem::path(RUROZ_HEARD) / "LibraryHearingTest");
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

  void createEditSaveAndDiscard();
  void searchRenameRemoveAndRestore();
  void aDraftFollowsItsSkillMovedOutside();

 private:
  void createEditSaveAndDiscardWalk();
  void searchRenameRemoveAndRestoreWalk();
  void aDraftFollowsItsSkillMovedOutsideWalk();
  void newsAfterABurstOfChangesIsHeard(Walk& walk);
};

void LibraryHearingTest::createEditSaveAndDiscard() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { createEditSaveAndDiscardWalk(); });
}

void LibraryHearingTest::createEditSaveAndDiscardWalk() {
  Walk walk(reader, "library-create-edit-save");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  // The window redrawn as a sync would redraw it, the focus in the search
  // field (no app of its own to start for it).
  newsAfterABurstOfChangesIsHeard(walk);
  if (Walk::failed()) return;

  // New Skill: its name and description typed, Tab past Cancel, Space on
  // Create Skill; the new skill's row takes the focus.
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+n", {"New Skill dialog", "Name text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.type("Release Notes"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Description text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.type("Writes the notes of a release."));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Cancel push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Create Skill push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {result("release-notes, Writes the notes of a release.")}));
  Walk::onMain([&] { harness.shot("created"); });

  // On from the row past its buttons to Read and Edit.
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"More actions for release-notes push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Claude check box checked"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Codex check box checked"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Share to Group… push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Instructions.", "selected radio button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Read", "selected radio button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Right", {"Edit", "radio button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Toggle Markdown preview check box not checked"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Skill Markdown editor text"}));

  // A word typed, saved, another typed: each change of state told once.
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+End"));
  RUROZ_HEARD_AS_EXPECTED(walk.type("More", {result("Unsaved changes")}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+s", {result("Saved.")}));
  Walk::onMain([&] { harness.shot("saved"); });
  RUROZ_HEARD_AS_EXPECTED(walk.type("Less", {result("Unsaved changes")}));

  // Leaving for Discover asks first; Discard Changes drops the draft, on
  // Discover's first stop.
  RUROZ_HEARD_AS_EXPECTED(walk.key(
      "ctrl+2", {"alert", "Save your changes? You have unsaved edits to release-notes.", "Save push button"}));
  Walk::onMain([&] { harness.shot("save-your-changes"); });
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Discard Changes push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Discover panel", "Community setups ↗ push button"}));
  Walk::onMain([&] { harness.shot("discarded"); });
}

void LibraryHearingTest::searchRenameRemoveAndRestore() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { searchRenameRemoveAndRestoreWalk(); });
}

void LibraryHearingTest::searchRenameRemoveAndRestoreWalk() {
  Walk walk(reader, "library-search-rename-remove-restore");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));

  // A search tells its count once typing pauses; Tab on to its one row.
  RUROZ_HEARD_AS_EXPECTED(walk.type("bravo", {result("1 skill matches")}));
  Walk::onMain([&] { harness.shot("searched"); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "ListItem \"bravo"));

  // Rename from the row's menu: the row comes back under its new name.
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+F10", {"Rename…"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {"alert", "Rename skill Renames the folder", "Rename skill text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+a", {"entire document selected"}));
  RUROZ_HEARD_AS_EXPECTED(walk.type("bravissimo"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {result("bravissimo, Does the bravo thing.")}));
  Walk::onMain([&] { harness.shot("renamed"); });

  // Remove, confirmed in its alert: the search's one row gone, the focus on
  // the filters before it.
  RUROZ_HEARD_AS_EXPECTED(walk.key("shift+F10", {"Rename…"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Up", {"Remove…"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {"alert", "Remove bravissimo?", "Cancel push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Tab", {"Remove Skill push button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Filters push button", result("Removed bravissimo.")}));
  Walk::onMain([&] { harness.shot("removed"); });

  // View > Recently Removed, and the skill restored from there.
  RUROZ_HEARD_AS_EXPECTED(walk.key("F10", {"About Zevaved"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Right", {"New Skill…"}));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Right", {"Skills"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Down", "MenuItem \"Recently Removed"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Return", {"Recently removed panel", "Restore bravissimo push button"}));
  Walk::onMain([&] { harness.shot("recently-removed"); });
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Button \"Restore bravissimo"));
  // The list emptied, the focus on what says so.
  RUROZ_HEARD_AS_EXPECTED(walk.key("space", {"Nothing removed", result("Restored bravissimo")}));
  Walk::onMain([&] { harness.shot("restored"); });
}

void LibraryHearingTest::aDraftFollowsItsSkillMovedOutside() {
  QVERIFY(harness.start().isEmpty());
  Walk::aside([&] { aDraftFollowsItsSkillMovedOutsideWalk(); });
}

void LibraryHearingTest::aDraftFollowsItsSkillMovedOutsideWalk() {
  Walk walk(reader, "library-draft-follows-a-move");
  RUROZ_HEARD_AS_EXPECTED(walk.begin("start the app", {"Search skills text"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "RadioButton \"Read"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("Right", {"Edit", "radio button"}));
  RUROZ_HEARD_AS_EXPECTED(walk.keyUntil("Tab", "Skill Markdown editor"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+End"));
  RUROZ_HEARD_AS_EXPECTED(walk.type("More", {"Unsaved changes"}));

  // Its folder moved outside: the move is told, the focus stays in the
  // editor, and Ctrl+S saves where the skill is now.
  const std::filesystem::path skills = harness.home() / ".agents/skills";
  RUROZ_HEARD_AS_EXPECTED(walk.after(
      "mv alpha alpha-moved", [&] { std::filesystem::rename(skills / "alpha", skills / "alpha-moved"); },
      {result("This skill\u2019s folder moved to"), result("Your draft goes with it.")}));
  Walk::onMain([&] { harness.shot("moved"); });
  RUROZ_HEARD_AS_EXPECTED(walk.type("Again"));
  RUROZ_HEARD_AS_EXPECTED(walk.key("ctrl+s", {result("Saved.")}));
  Walk::onMain([&] { harness.shot("saved-after-the-move"); });
}

// A sync and the group refresh after it disable the page's controls and
// enable them again, twice within a moment, and the news of what the sync
// found comes after them; the list's row is selected again soon after.
// Orca reads such a burst slowly and drops the showings among a flood of
// updates: the news waits until it could have read them.
void LibraryHearingTest::newsAfterABurstOfChangesIsHeard(Walk& walk) {
  QPointer<QWidget> line;
  QPointer<QAbstractItemView> list;
  Walk::onMain([&] {
    QWidget* window = harness.find("skillList")->window();
    line = new QWidget(window);
    line->setObjectName("burstNews");
    line->setGeometry(0, 0, 0, 0);
    line->show();
    list = qobject_cast<QAbstractItemView*>(harness.find("skillList"));
  });
  RUROZ_WALK_VERIFY(line && list);
  RUROZ_HEARD_AS_EXPECTED(walk.after(
      "a burst of changes, then news",
      [&] {
        Walk::onMain([&] {
          QList<QAbstractButton*> buttons;
          // As many as the account page's controls, which such a sync
          // disables and enables again: some sixty updates in all.
          for (QAbstractButton* button : line->window()->findChildren<QAbstractButton*>())
            if (button->isVisible() && button->isEnabled() && buttons.size() < 15) buttons << button;
          for (int round = 0; round < 2; ++round) {
            for (QAbstractButton* button : buttons) button->setEnabled(false);
            for (QAbstractButton* button : buttons) button->setEnabled(true);
          }
          ruroz::notifyOnceSettled(line, QStringLiteral("Versions of Trail Notes need review."), true);
        });
        QThread::msleep(250);
        Walk::onMain([&] {
          const QModelIndex current = list->currentIndex();
          list->setCurrentIndex(list->model()->index(current.row() == 0 ? 1 : 0, 0));
          list->setCurrentIndex(current);
        });
      },
      {result("Versions of Trail Notes need review.")}));
}

RUROZ_TEST(LibraryHearingTest)
#include "library_hearing_test.moc"
