// The library's sheets in the real window over the real host, from an empty
// library: a skill made with Ctrl+N, duplicated into a personal copy, a
// supporting file of the copy edited and saved, the copy removed and restored
// from Recently removed by the keyboard, and a skill that a plugin also ships compared line by
// line and moved to Recently removed.
#include <QAbstractItemView>
#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "Detail/files_view.h"
#include "Sheets/duplicate_review_view.h"
#include "Skills/skill_list.h"
#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/plugin_preview.h"
#include "window_harness.h"
#include "zevaved_testsupport/helpers.h"

using ruroz::AgentPlugin;
using ruroz::DuplicateReviewView;
using ruroz::FileRowsModel;
using ruroz::FilesView;
using ruroz::GroupedSkillList;
using ruroz::PluginPreview;
using ruroz::SkillOverlap;
namespace fs = std::filesystem;
using ruroz_test::textOf;

class SheetsWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"SheetsWindowTest"};

  GroupedSkillList* list() const {
    auto* found = harness.find<GroupedSkillList>("skillList");
    return found && found->isVisible() ? found : nullptr;
  }
  bool listed(const fs::path& skillMD) const {
    return list() && list()->rows()->indexOfSkill(skillMD.string()).isValid();
  }
  // The rows of the shown Recently removed page; -1 while it is not shown.
  int removedRows() const {
    if (!harness.shown("removedView")) return -1;
    if (harness.shown("nothingRemoved")) return 0;
    QWidget* list = harness.find("removedList");
    return list && list->isVisible() ? int(list->findChildren<QWidget*>("removedRow").size()) : -1;
  }
  bool enabled(const QString& name) const {
    QWidget* widget = harness.find(name);
    return widget && widget->isVisible() && widget->isEnabled();
  }
  // Clicks the Files tab's "Edit" of this file; false while it is not listed.
  bool editFile(const QString& relative) {
    auto* files = harness.find<FilesView>("filesView");
    if (!files || !files->isVisible()) return false;
    const auto rows = files->rows().match(files->rows().index(0, FileRowsModel::pathColumn), Qt::DisplayRole,
                                          relative, 1, Qt::MatchExactly);
    if (rows.isEmpty()) return false;
    const QModelIndex edit = rows.front().siblingAtColumn(FileRowsModel::editColumn);
    files->rowsView()->scrollTo(edit);
    harness.clickOn(files->rowsView()->viewport(), files->buttonRect(edit).center());
    return true;
  }
  std::string onDisk(const fs::path& file) const { return zevaved_testsupport::read_file(file.string()); }

 private slots:
  void init() {
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanup() { harness.tearDown(); }

  void createDuplicateEditRemoveRestoreReview();
};

void SheetsWindowTest::createDuplicateEditRemoveRestoreReview() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  const fs::path shared = harness.home() / ".agents/skills";
  // From here on, what a screen reader is told is recorded.
  const QString notOn = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(notOn.isEmpty(), qPrintable(notOn));
  QWidget* window = harness.app().libraryWindow();
  // The skill whose row has the focus; empty when the list has none.
  auto focusedRow = [&] {
    if (!list() || window->focusWidget() != list()) return QString();
    return list()->currentIndex().data(ruroz::SkillListModel::idRole).toString();
  };
  auto told = [&](const ruroz_test::AccessibilityEvents& heard, const char* name) {
    const auto shown = heard.of(QAccessible::ObjectShow, harness.find(name));
    return shown.empty() ? QString() : shown.back().name;
  };

  // --- New skill ------------------------------------------------------------------------------
  harness.press(QKeySequence(QStringLiteral("Ctrl+N")));
  QVERIFY(harness.waitFor([&] { return harness.shown("newSkillView"); }));
  QVERIFY(!enabled("createSkillButton"));
  QVERIFY(harness.type("newSkillName", "Release Notes"));
  QVERIFY(harness.type("newSkillDescription", "Writes the notes of a release."));
  QVERIFY(harness.waitFor([&] {
    return textOf(harness.find("newSkillFolder")) ==
           QString::fromStdString("Folder: " + harness.home().string() + "/.agents/skills/release-notes");
  }));
  QVERIFY(enabled("createSkillButton"));
  harness.shot("new-skill");
  QVERIFY(harness.click("createSkillButton"));
  const fs::path created = shared / "release-notes" / "SKILL.md";
  QVERIFY(harness.waitFor([&] { return !harness.shown("newSkillView"); }));
  QVERIFY(harness.waitFor([&] { return model.selection() == created.string() && listed(created); }));
  QVERIFY(fs::exists(created));
  // The focus lands on the new skill's row, not in the search field.
  QVERIFY2(harness.waitFor([&] { return focusedRow() == QString::fromStdString(created.string()); }),
           qPrintable(window->focusWidget() ? window->focusWidget()->objectName() : QString("none")));

  // --- Personal copy --------------------------------------------------------------------------
  QVERIFY(harness.waitFor([&] { return harness.chooseMenuItem("skillActions", "Duplicate\u2026"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("personalCopyView"); }));
  QCOMPARE(harness.find<QLineEdit>("copyName")->text(), QStringLiteral("release-notes-personal"));
  harness.shot("personal-copy");
  QVERIFY(harness.click("createCopyButton"));
  const fs::path copy = shared / "release-notes-personal" / "SKILL.md";
  QVERIFY(harness.waitFor([&] { return !harness.shown("personalCopyView"); }));
  QVERIFY2(harness.waitFor([&] { return model.selection() == copy.string() && listed(copy); }),
           qPrintable(QString::fromStdString(model.selection().value_or("none")) + " listed " +
                      QString::number(listed(copy)) + " error " + QString::fromStdString(model.error().value_or(""))));

  // --- A supporting file of the copy, edited and saved through the host --------------------------
  const fs::path notes = copy.parent_path() / "notes.md";
  std::ofstream(notes) << "# Notes\n";
  QVERIFY(harness.waitFor([&] { return harness.click("filesTab"); }));
  QVERIFY(harness.waitFor([&] {
    auto* files = harness.find<FilesView>("filesView");
    return files && files->isVisible() && files->rows().rowCount() == 2;
  }));
  harness.shot("files");
  QVERIFY(harness.waitFor([&] { return editFile("notes.md"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("supportingFileEditor") && enabled("supportingText"); }));
  QCOMPARE(textOf(harness.find("supportingTitle")), QStringLiteral("notes.md"));
  QVERIFY(!enabled("saveSupporting"));
  auto* text = harness.find<QPlainTextEdit>("supportingText");
  text->moveCursor(QTextCursor::End);
  QVERIFY(harness.type("supportingText", "Ship on Thursday."));
  harness.pressOn(text, QKeySequence(Qt::Key_Return));
  QVERIFY(harness.waitFor([&] { return enabled("saveSupporting"); }));
  QVERIFY(model.auxiliaryDirty());
  {
    // Save from the keys: the button keeps the focus as it turns off, and
    // "Saved." is told alone, once, the status beside the buttons telling
    // nothing.
    ruroz_test::AccessibilityEvents heard;
    QWidget* save = harness.find("saveSupporting");
    save->setFocus(Qt::TabFocusReason);
    harness.pressOn(save, QKeySequence(Qt::Key_Space));
    QVERIFY(harness.waitFor([&] { return onDisk(notes) == "# Notes\nShip on Thursday.\n"; }));
    QVERIFY(harness.waitFor([&] { return !enabled("saveSupporting") && !model.auxiliaryDirty(); }));
    QCOMPARE(save->window()->focusWidget(), save);
    QVERIFY2(harness.waitFor([&] { return told(heard, "supportingSaved") == "Saved."; }), qPrintable(heard.listing()));
    QCOMPARE(heard.of(QAccessible::ObjectShow, harness.find("supportingSaved")).size(), std::size_t(1));
    for (const auto& event : heard.of(QAccessible::ObjectShow, harness.find("supportingStatus")))
      QVERIFY2(event.role != QAccessible::Notification, qPrintable(heard.listing()));
  }
  harness.shot("supporting-file-saved");
  QVERIFY(harness.click("closeSupporting"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("supportingFileEditor"); }));

  // --- Remove the copy, then restore it from Recently removed -------------------------------------
  // The removed skill's neighbour takes the focus, and the removal is told.
  {
    ruroz_test::AccessibilityEvents heard;
    harness.answerNextAlert("Remove Skill");
    QVERIFY(harness.chooseMenuItem("skillActions", "Remove\u2026"));
    QVERIFY(harness.waitFor([&] { return !fs::exists(copy) && !listed(copy); }));
    QVERIFY(harness.waitFor([&] { return focusedRow() == QString::fromStdString(created.string()); }));
    // Told once the window settled, after the row took the focus: the
    // removal alone, on its line beside the count, which is not told.
    QVERIFY2(harness.waitFor([&] { return told(heard, "libraryResult") == "Removed release-notes-personal."; }),
             qPrintable(heard.listing()));
    QCOMPARE(told(heard, "footer"), QString());
    harness.shot("removed-neighbour-focused");
  }
  QVERIFY(harness.trigger("removedAction"));
  QVERIFY(harness.waitFor([&] { return removedRows() == 1; }));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("removedName")) == "release-notes-personal"; }));
  harness.shot("recently-removed");
  // Its button, which the focus reaches alone, tells the date too; Return
  // on it restores, as in a dialog.
  QWidget* restore = harness.find("restoreButton");
  QCOMPARE(restore->accessibleDescription(), textOf(harness.find("removedDate")));
  QVERIFY(!restore->accessibleDescription().isEmpty());
  restore->setFocus();
  QCOMPARE(restore->window()->focusWidget(), restore);
  harness.pressOn(restore->window(), QKeySequence(Qt::Key_Return));
  QVERIFY(harness.waitFor([&] { return fs::exists(copy) && onDisk(notes) == "# Notes\nShip on Thursday.\n"; }));
  QVERIFY(harness.waitFor([&] { return removedRows() == 0; }));
  QVERIFY(harness.waitFor([&] { return model.selection() == copy.string(); }));
  // Back to Skills, with the restored copy selected, once the restore is told.
  harness.waitForAnswer();
  model.setPlace(ruroz::AppPlace(ruroz::AppPlace::Kind::skills));
  QVERIFY(harness.waitFor([&] { return listed(copy) && textOf(harness.find("skillTitle")).contains("personal"); }));
  harness.shot("restored");

  // --- A plugin ships the same skill: compare, then move the library's copy aside ---------------
  const fs::path pluginRoot = harness.home() / ".claude/plugins/cache/acme/alpha/1.0.0";
  const std::string name = [&] {
    for (const auto& skill : model.skills())
      if (skill.file == created) return skill.name;
    return std::string();
  }();
  QVERIFY(!name.empty());
  const fs::path included = harness.writeSkill(".claude/plugins/cache/acme/alpha/1.0.0/skills", "release-notes", name,
                                               "Writes the notes of a release.", "Write the notes.\nList every fix.\n");
  std::ofstream(included.parent_path() / "template.md") << "## Fixes\n";
  auto preview = PluginPreview::read(pluginRoot);
  QVERIFY(preview.has_value());
  const auto overlaps = preview->overlaps(model.skills(), shared);
  QCOMPARE(overlaps.size(), std::size_t(1));
  AgentPlugin plugin;
  plugin.agent = ruroz::AgentTool::claude;
  plugin.selector = "alpha@acme";
  plugin.name = "alpha";
  plugin.version = "1.0.0";
  plugin.scope = "user";
  plugin.installed = true;
  plugin.enabled = true;
  plugin.localPath = pluginRoot.string();
  QPointer<DuplicateReviewView> review = new DuplicateReviewView(
      model, overlaps.front(), plugin, [] {}, harness.app().libraryWindow());
  review->setAttribute(Qt::WA_DeleteOnClose);
  review->setWindowModality(Qt::WindowModal);
  review->open();
  QVERIFY(harness.waitFor([&] { return enabled("moveToRemoved"); }));
  QCOMPARE(textOf(harness.find("reviewCounts")), QStringLiteral("2 differing files · 2 files compared"));
  harness.shot("duplicate-review");
  harness.answerNextAlert("Move to Recently Removed");
  QVERIFY(harness.click("moveToRemoved"));
  QVERIFY(harness.waitFor([&] { return review.isNull() || !review->isVisible(); }));
  QVERIFY(harness.waitFor([&] { return !fs::exists(created) && fs::exists(included); }));
  QVERIFY(harness.trigger("removedAction"));
  QVERIFY(harness.waitFor([&] { return removedRows() == 1; }));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("removedName")) == QString::fromStdString(name); }));
  harness.shot("review-removed");
}

RUROZ_TEST(SheetsWindowTest)
#include "sheets_window_test.moc"
