// The Skills place in the real window over the real host: a library where
// "Deploy" lives in three places shows as one group; its personal copy is
// made available to Codex from its context menu and the host writes that to
// Codex's configuration; the availability filter and the Plugins chip narrow
// the list; a new project without skills shows its empty state; the group's
// copies are compared; Skill Info shows where the copy lives. An empty
// library greets with the desk drawing; one whose skills are still being
// found does not. A skill opened from Quick Access leaves the focus on its
// row. The scan warnings, sixty or ten thousand, open in a sheet that fits the
// screen.
#include <sys/stat.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/components.h"
#include "Skills/skill_list.h"
#include "window_harness.h"
#include "zevaved_testsupport/helpers.h"

using ruroz::GroupedSkillList;
using ruroz::SkillListModel;
using Kind = SkillListModel::Kind;
namespace fs = std::filesystem;
using ruroz_test::textOf;

namespace {

QString path(const fs::path& file) { return QString::fromStdString(file.string()); }

// Codex loads every shared skill unless its configuration turns it off.
bool codexSwitchedOff(const fs::path& home, const fs::path& skillMD) {
  const fs::path config = home / ".codex/config.toml";
  if (!fs::exists(config)) return false;
  const std::string text = zevaved_testsupport::read_file(config.string());
  const auto at = text.find("\"" + skillMD.string() + "\"");
  if (at == std::string::npos) return false;
  const std::string entry = text.substr(at, text.find("[[", at) - at);
  return entry.find("enabled = false") != std::string::npos;
}

QModelIndex headerOf(const SkillListModel& rows, const QString& name) {
  for (int row = 0; row < rows.rowCount(); ++row) {
    const QModelIndex index = rows.index(row);
    if (rows.kind(index) == Kind::header && index.data(SkillListModel::nameRole).toString() == name) return index;
  }
  return {};
}

// The SKILL.md files the list holds, closed groups included, sorted.
QStringList listed(const GroupedSkillList& list) {
  QStringList files;
  for (const auto& group : list.rows()->groups())
    for (const auto* skill : group.copies) files << path(skill->file);
  files.sort();
  return files;
}

}  // namespace

class SkillsWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"SkillsWindowTest"};

  GroupedSkillList* list() const {
    auto* found = harness.find<GroupedSkillList>("skillList");
    return found && found->isVisible() ? found : nullptr;
  }
  // The shown row of a skill; invalid while its group is closed.
  QModelIndex rowOf(const fs::path& skillMD) const {
    GroupedSkillList* shownList = list();
    return shownList ? shownList->rows()->indexOfSkill(skillMD.string()) : QModelIndex();
  }
  // Clicks a point of a row as the pointer would.
  void click(GroupedSkillList& view, const QModelIndex& index, std::optional<QPoint> at = std::nullopt) {
    view.scrollTo(index);
    harness.clickOn(view.viewport(), at.value_or(view.visualRect(index).center()));
  }

 private slots:
  void init() {
    // The desktop's session bus, as the app finds it on a desktop.
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
  }
  void cleanup() { harness.tearDown(); }

  void theLibraryFromGroupToInspector();
  void anEmptyLibraryStartsAtTheDesk();
  void aLibraryBeingFoundIsNotGreetedAsEmpty();
  void aClearedSearchLeavesEveryRowItsLines();
  void quickAccessLeavesTheFocusOnTheOpenedRow();
  void scanWarningsOpenInASheetThatFitsTheScreen();
};

void SkillsWindowTest::theLibraryFromGroupToInspector() {
  const fs::path home = harness.home();
  // Deploy in the shared library, in Claude's and Codex's own folders, in a
  // project and in the Alpha plugin's cache; the copies differ in SKILL.md
  // alone. The library lists the three an agent loads.
  const fs::path personal = harness.writeSkill(".agents/skills", "deploy", "Deploy", "Ships the app.");
  const fs::path claudeCopy =
      harness.writeSkill(".claude/skills", "deploy-by-hand", "Deploy", "Ships it from Claude.");
  const fs::path codexCopy =
      harness.writeSkill(".codex/skills", "deploy-by-hand", "Deploy", "Ships it from Codex.");
  const fs::path pluginCopy = harness.writeSkill(".claude/plugins/cache/acme/alpha/1.2.0/skills", "deploy", "Deploy",
                                                 "Ships with the Alpha plugin.");
  harness.writeSkill("projects/app/.agents/skills", "deploy", "Deploy", "Ships this project.");
  harness.writeSkill("projects/app/.agents/skills", "project-notes", "Project Notes", "Notes for this project.");
  harness.writeSkill(".claude/skills", "claude-only", "Claude Only", "Only Claude has it.");
  const fs::path builtIn =
      harness.writeSkill(".codex/skills/.system", "builtin-helper", "Builtin Helper", "Comes with Codex.");
  for (const fs::path& skillMD : {personal, claudeCopy, codexCopy, pluginCopy})
    std::ofstream(skillMD.parent_path() / "notes.md") << "Same in every copy.\n";
  // Claude loads the personal copy through its link; Codex starts without it.
  fs::create_directory_symlink(personal.parent_path(), home / ".claude/skills/deploy");
  fs::create_directories(home / ".codex");
  std::ofstream(home / ".codex/config.toml")
      << "[[skills.config]]\npath = \"" << personal.string() << "\"\nenabled = false\n";
  const fs::path emptyProject = home / "projects/empty";
  fs::create_directories(emptyProject);

  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();

  // --- The group ------------------------------------------------------------------------------
  QVERIFY(harness.waitFor([&] { return list() && headerOf(*list()->rows(), "Deploy").isValid(); }));
  GroupedSkillList* view = list();
  const QModelIndex header = headerOf(*view->rows(), "Deploy");
  QCOMPARE(header.data(SkillListModel::copyCountRole).toInt(), 3);
  QCOMPARE(header.data(Qt::AccessibleTextRole).toString(), "Deploy, 3 copies");
  harness.shot("deploy-group");

  // --- Available in Codex, from the personal copy's context menu ------------------------------
  click(*view, header);
  QVERIFY(harness.waitFor([&] { return view->rows()->indexOfSkill(personal.string()).isValid(); }));
  QModelIndex copy = view->rows()->indexOfSkill(personal.string());
  QVERIFY(!copy.data(SkillListModel::agentsRole).toStringList().contains("Codex"));
  // Through the window system, which turns a right button into a context menu.
  view->scrollTo(copy);
  QMainWindow* window = harness.app().libraryWindow();
  harness.clickOn(view->viewport(), view->visualRect(copy).center(), Qt::RightButton);
  QVERIFY(harness.waitFor([&] { return harness.shown("availabilityMenu"); }));
  auto* menu = harness.find<QMenu>("availabilityMenu");
  QAction* availableIn = menu->findChild<QAction*>("availableInAction");
  QVERIFY(availableIn && availableIn->text() == "Available in");
  harness.clickOn(menu, menu->actionGeometry(availableIn).center());
  QVERIFY(harness.waitFor([&] { return harness.shown("availableInMenu"); }));
  auto* agents = harness.find<QMenu>("availableInMenu");
  QAction* codex = agents->findChild<QAction*>("availableCodex");
  QVERIFY(codex && !codex->isChecked());
  harness.clickOn(agents, agents->actionGeometry(codex).center());
  QVERIFY(harness.waitFor([&] { return !codexSwitchedOff(home, personal); }));
  QVERIFY(harness.waitFor([&] {
    const QModelIndex row = rowOf(personal);
    return !model.changingAvailability() && row.isValid() &&
           row.data(SkillListModel::agentsRole).toStringList().contains("Codex");
  }));
  harness.shot("personal-copy-in-codex");

  // --- Inactive & Unverified, then the Plugins chip -------------------------------------------
  auto* inactive = harness.app().libraryWindow()->findChild<QAction*>("statusInactive");
  QVERIFY(inactive && inactive->isCheckable() && !inactive->isChecked());
  QCOMPARE(inactive->text(), "Inactive && Unverified");  // a menu shows "&&" as one "&"
  QVERIFY(harness.trigger("statusInactive"));
  QVERIFY(harness.waitFor([&] { return model.statusFilter() == "Inactive"; }));
  QVERIFY(harness.waitFor([&] { return list() != nullptr; }));
  // Only the plugin's copy: no agent loads it while the plugin is off.
  QCOMPARE(listed(*list()), QStringList{path(pluginCopy)});
  QVERIFY(harness.trigger("statusAvailable"));
  QVERIFY(harness.click("chipPlugins"));
  QVERIFY(harness.waitFor([&] { return list() && listed(*list()).size() == 1; }));
  QVERIFY(harness.find<QAbstractButton>("chipPlugins")->isChecked());
  QVERIFY(!harness.find<QAbstractButton>("chipAll")->isChecked());
  // What comes with Codex; the plugin's copy stays out while no agent loads it.
  QCOMPARE(listed(*list()), QStringList{path(builtIn)});
  QVERIFY(harness.click("chipAll"));

  // --- A project without skills ---------------------------------------------------------------
  harness.answerNextFolder(emptyProject);
  QVERIFY(harness.trigger("addProject"));
  QVERIFY(harness.waitFor([&] { return harness.shown("projectEmptyState"); }));
  QCOMPARE(textOf(harness.find("projectEmptyState")->findChild<QLabel*>("title")), "No project skills yet");
  QCOMPARE(textOf(harness.find("footer")), "0 skills in this project");
  QCOMPARE(harness.alertAnswers(), 1);
  harness.shot("project-empty");
  QVERIFY(harness.trigger("yourLibrary"));

  // --- Compare copies… ------------------------------------------------------------------------
  QVERIFY(harness.waitFor([&] { return list() && headerOf(*list()->rows(), "Deploy").isValid(); }));
  view = list();
  const std::string groupId = ruroz::groupingKey("Deploy").toStdString();
  if (!view->expanded().contains(groupId)) click(*view, headerOf(*view->rows(), "Deploy"));
  QModelIndex footer;
  QVERIFY(harness.waitFor([&] { return (footer = view->rows()->indexOfGroup(groupId, Kind::footer)).isValid(); }));
  view->scrollTo(footer);
  std::optional<QPoint> link;
  for (const auto& area : view->rowDelegate()->hitAreas(view->rowOption(footer), footer))
    if (area.area == ruroz::SkillRowDelegate::Area::compare) link = area.rect.center();
  QVERIFY(link);
  click(*view, footer, link);
  QVERIFY(harness.waitFor([&] { return harness.shown("compareCopies"); }));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("compareSummary")) == "1 file differs."; }));
  // Of the two files, the one that differs is marked.
  auto* files = harness.find<QComboBox>("compareFile");
  QCOMPARE(files->count(), 2);
  QCOMPARE(files->currentText(), "SKILL.md \u00b7 changed");
  harness.shot("compare-copies");
  QVERIFY(harness.click("doneButton"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("compareCopies"); }));

  // --- Skill Info -----------------------------------------------------------------------------
  QVERIFY(harness.waitFor([&] { return rowOf(personal).isValid(); }));
  click(*view, rowOf(personal));
  QVERIFY(harness.waitFor([&] { return model.selection() == personal.string(); }));
  QVERIFY(harness.click("skillInfoButton"));
  QVERIFY(harness.waitFor([&] { return harness.shown("inspector") && harness.shown("displayPath"); }));
  QCOMPARE(textOf(harness.find("displayPath")), "~/.agents/skills/deploy/SKILL.md");
  harness.shot("skill-info");
}

void SkillsWindowTest::anEmptyLibraryStartsAtTheDesk() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(harness.waitFor([&] { return harness.shown("emptyLibrary") && !harness.app().model().scanning(); }));
  QWidget* empty = harness.find("emptyLibrary");
  QCOMPARE(textOf(empty->findChild<QLabel*>("title")), "Your setup starts here");
  QVERIFY(empty->findChild<QWidget*>("deskIllustration")->isVisible());
  harness.shot("empty-library");
}

// While a scan looks for the skills of a library with none known yet, as the
// first load of a large library does, the list says it is finding them with a
// busy indicator, and the welcome panel beside it does not greet an empty
// library; once the scan lists a skill, the list shows it.
void SkillsWindowTest::aLibraryBeingFoundIsNotGreetedAsEmpty() {
  // The window tick's own rescans would take the place of the one held
  // below: in this test the tick never comes round.
  harness.tearDown();
  const QString home = harness.setUp({.sessionBus = true, .tickMilliseconds = 600000});
  QVERIFY2(home.isEmpty(), qPrintable(home));
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return harness.shown("emptyLibrary") && !model.scanInFlight(); }));
  const fs::path deploy = harness.writeSkill(".agents/skills", "deploy", "Deploy", "Ships the app.");

  // A stopped host holds its replies: the scan stays under way until it
  // goes on.
  const auto host = harness.hostPID();
  QVERIFY(host);
  QCOMPARE(::kill(*host, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{*host};
  QVERIFY(harness.trigger("refreshAction"));
  QVERIFY(harness.waitFor([&] { return harness.shown("findingSkills"); }));
  QVERIFY(model.scanning());
  auto* busy = harness.find("findingSkills")->findChild<ruroz::BusyIndicator*>("progress");
  QVERIFY(busy && busy->isVisible());
  QWidget* welcome = harness.find("emptyLibrary");
  QVERIFY(welcome->isVisible());
  for (const char* part : {"title", "message", "actions"})
    QVERIFY2(!welcome->findChild<QWidget*>(part)->isVisible(), part);
  QVERIFY(!harness.texts("title").contains("Your setup starts here"));
  harness.shot("finding-skills");

  QCOMPARE(::kill(*host, SIGCONT), 0);
  QVERIFY(harness.waitFor([&] { return !model.scanning() && rowOf(deploy).isValid(); }));
  QVERIFY(!harness.shown("findingSkills"));
}

// A summary that takes two lines only beside the list's scroll bar: a search
// that hides the bar, then clearing it, leaves that row its two lines, and
// no row runs into the next.
void SkillsWindowTest::aClearedSearchLeavesEveryRowItsLines() {
  for (int i = 0; i < 30; ++i) {
    const std::string name = "zone-" + std::to_string(i);
    harness.writeSkill(".agents/skills", name, name, "Keeps zone " + std::to_string(i) + " tidy.");
  }
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return list() && model.skills().size() == 30 && !model.scanning(); }));
  GroupedSkillList& shownList = *list();
  QVERIFY(harness.waitFor([&] { return shownList.verticalScrollBar()->isVisible(); }));
  const int bar = shownList.verticalScrollBar()->width();
  const int wide = shownList.viewport()->width() + bar;

  // The longest summary that keeps to one line of the list without its bar.
  ruroz::Skill wrapping;
  wrapping.name = "a-wrapping";
  wrapping.file = "/a-wrapping/SKILL.md";
  ruroz::SkillListModel rows;
  ruroz::SkillRowDelegate delegate;
  const auto lines = [&](const std::string& summary, int width) {
    wrapping.summary = summary;
    rows.show({wrapping}, {});
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, 100);
    return delegate.sizeHint(option, rows.index(0)).height();
  };
  const int oneLine = lines("Short.", wide);
  std::string summary = "Takes a second line beside the scroll bar";
  while (lines(summary + " x", wide) == oneLine) summary += " x";
  QVERIFY(lines(summary, wide - bar) > oneLine);
  const fs::path skillMD = harness.writeSkill(".agents/skills", "a-wrapping", "a-wrapping", summary);
  QVERIFY(harness.trigger("refreshAction"));
  QVERIFY(harness.waitFor([&] { return rowOf(skillMD).isValid() && !model.scanning(); }));
  QVERIFY(rowOf(skillMD).row() == 0);

  QVERIFY(harness.type("searchField", "a-wrapping"));
  QVERIFY(harness.waitFor([&] { return shownList.rows()->rowCount() == 1; }));
  QVERIFY(harness.waitFor([&] { return !shownList.verticalScrollBar()->isVisible(); }));
  harness.find<QLineEdit>("searchField")->clear();
  QVERIFY(harness.waitFor([&] { return shownList.rows()->rowCount() == 31; }));
  QVERIFY(harness.waitFor([&] { return shownList.verticalScrollBar()->isVisible(); }));
  QTest::qWait(300);
  QStyleOptionViewItem option;
  option.widget = &shownList;
  QVERIFY(shownList.itemDelegate()->sizeHint(option, rowOf(skillMD)).height() > oneLine);
  for (int row = 0; row + 1 < shownList.rows()->rowCount(); ++row)
    QVERIFY2(shownList.visualRect(shownList.rows()->index(row)).bottom() <
                 shownList.visualRect(shownList.rows()->index(row + 1)).top(),
             qPrintable(QString::number(row)));
  harness.shot("search-cleared");
}

// Ctrl+K, a word, Return, from a control of the skill shown before (which
// goes with its detail): the focus is on the opened skill's row, where the
// arrows and the actions menu's keys go on from.
void SkillsWindowTest::quickAccessLeavesTheFocusOnTheOpenedRow() {
  harness.writeSkill(".agents/skills", "deploy", "Deploy", "Ships the app.");
  const fs::path notes = harness.writeSkill(".agents/skills", "release-notes", "Release Notes", "Writes the notes.");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return model.skills().size() == 2 && list(); }, 60s));
  QMainWindow* window = harness.app().libraryWindow();
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window));
  for (const auto& skill : model.skills())
    if (skill.file != notes) model.select(skill.id());
  QVERIFY(harness.waitFor([&] { return harness.shown("skillActions"); }));
  harness.find("skillActions")->setFocus();

  harness.press(QKeySequence(QStringLiteral("Ctrl+K")));
  QVERIFY(harness.waitFor([&] { return harness.shown("quickAccess"); }));
  QVERIFY(harness.type("quickSearch", "release"));
  QVERIFY(harness.waitFor([&] { return textOf(harness.find("resultCount")) == "1 skill"; }));
  harness.press(QKeySequence(Qt::Key_Return));
  QVERIFY(harness.waitFor([&] { return !harness.shown("quickAccess") && model.selection() == notes.string(); }));
  QVERIFY2(harness.waitFor([&] { return window->focusWidget() == list(); }),
           qPrintable(window->focusWidget() ? window->focusWidget()->objectName() : QString("no focus")));
  QCOMPARE(list()->currentIndex(), rowOf(notes));
  harness.shot("quick-access-row-focused");
}

// The warnings pill of a library with 60 folders whose SKILL.md is a pipe,
// then 10,000: a titled sheet of one row a warning, inside the screen, the
// focus on its first row and moved by the keys, opened at once, and, closed
// with Escape or Done, the focus back on the pill. The listing of the 10,000
// carries as many warnings as fit in its reply and counts the rest.
void SkillsWindowTest::scanWarningsOpenInASheetThatFitsTheScreen() {
  const fs::path notes = harness.writeSkill(".agents/skills", "notes", "Notes", "Takes notes.");
  const fs::path skills = notes.parent_path().parent_path();
  const auto pipes = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const fs::path folder = skills / ("pipe-" + std::to_string(i));
      fs::create_directories(folder);
      if (::mkfifo((folder / "SKILL.md").c_str(), 0600) != 0) return false;
    }
    return true;
  };
  QVERIFY(pipes(0, 60));
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  auto& model = harness.app().model();
  QVERIFY(harness.waitFor([&] { return model.warnings().size() == 60 && harness.shown("warningsPill"); }, 60s));
  QMainWindow* window = harness.app().libraryWindow();
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window));
  const QRect screen = window->screen()->availableGeometry();

  // Opened from the keyboard, for the sixty.
  QWidget* pill = harness.find("warningsPill");
  QCOMPARE(pill->accessibleName(), QString("60 scan warnings"));
  pill->setFocus(Qt::TabFocusReason);
  harness.press(QKeySequence(Qt::Key_Space));
  QVERIFY(harness.waitFor([&] { return harness.shown("scanWarnings"); }));
  auto* sheet = harness.find<QDialog>("scanWarnings");
  QCOMPARE(sheet->windowTitle(), QString("Scan warnings"));
  QVERIFY(!model.error());
  QVERIFY(!harness.shown("errorAlert"));
  auto* list = harness.find<QAbstractItemView>("scanWarningList");
  QCOMPARE(list->model()->rowCount(), 60);
  QVERIFY(harness.waitFor([&] { return sheet->isActiveWindow() && QApplication::focusWidget() == list; }));
  QVERIFY2(screen.contains(sheet->frameGeometry()),
           qPrintable(QString("%1,%2 %3x%4").arg(sheet->frameGeometry().x()).arg(sheet->frameGeometry().y())
                          .arg(sheet->frameGeometry().width()).arg(sheet->frameGeometry().height())));
  QCOMPARE(list->currentIndex().row(), 0);
  harness.press(QKeySequence(Qt::Key_Down));
  QCOMPARE(list->currentIndex().row(), 1);
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(list);
  QVERIFY(read && read->text(QAccessible::Name) == "Scan warnings");
  harness.shot("scan-warnings-60");
  harness.press(QKeySequence(Qt::Key_Escape));
  QVERIFY(harness.waitFor([&] { return !harness.find("scanWarnings"); }));
  QVERIFY2(harness.waitFor([&] { return QApplication::focusWidget() == pill; }),
           qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString("no focus")));

  // Ten thousand, more than one reply of the listing carries: opened with
  // the pointer, at once, with the first warnings in order and a last row
  // that counts those left out.
  QVERIFY(pipes(60, 10'000));
  model.refresh(std::nullopt, false);
  QVERIFY2(harness.waitFor([&] { return model.warnings().size() > 60; }, 120s),
           qPrintable(QString::fromStdString(model.error().value_or("no error"))));
  const std::size_t rows = model.warnings().size();
  QVERIFY2(rows > 5'000 && rows < 10'000, qPrintable(QString::number(rows)));
  QCOMPARE(model.warnings().back(),
           std::to_string(10'000 - (rows - 1)) + " more warnings are not shown; fix those above, then refresh to see them");
  // The pill counts every warning found, not the rows the reply carried.
  QVERIFY(harness.waitFor([&] { return harness.find("warningsPill")->accessibleName() == "10000 scan warnings"; }));
  QElapsedTimer opening;
  opening.start();
  QVERIFY(harness.click("warningsPill"));
  QVERIFY(harness.waitFor([&] { return harness.shown("scanWarnings"); }));
  QCoreApplication::processEvents();
  const qint64 took = opening.elapsed();
  qInfo("%zu scan warnings shown after %lld ms", rows, took);
  QVERIFY2(took < 2000, qPrintable(QString::number(took)));
  sheet = harness.find<QDialog>("scanWarnings");
  list = harness.find<QAbstractItemView>("scanWarningList");
  QCOMPARE(list->model()->rowCount(), int(rows));
  QCOMPARE(list->model()->index(0, 0).data().toString(), QString::fromStdString(model.warnings().front()));
  QVERIFY(screen.contains(sheet->frameGeometry()));
  QVERIFY(harness.waitFor([&] { return QApplication::focusWidget() == list; }));
  harness.press(QKeySequence(Qt::Key_End));
  QCOMPARE(list->currentIndex().row(), int(rows) - 1);
  QCoreApplication::processEvents();
  QVERIFY(list->viewport()->rect().intersects(list->visualRect(list->currentIndex())));
  harness.shot("scan-warnings-10000");
  QVERIFY(harness.click("scanWarningsDone"));
  QVERIFY(harness.waitFor([&] { return !harness.find("scanWarnings"); }));
  QVERIFY(harness.waitFor([&] { return QApplication::focusWidget() == pill; }));
}

RUROZ_TEST(SkillsWindowTest)
#include "skills_window_test.moc"
