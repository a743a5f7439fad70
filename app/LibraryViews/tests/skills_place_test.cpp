// The Skills place over the model of a real host and the fixture library:
// the texts of the list area, footer and header by the model's state, the
// pills and chips and what their clicks do, the detail pane made afresh for
// another skill, and the welcome panel.
#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QApplication>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QPushButton>
#include <QTest>

#include "brand.h"
#include "desk_illustration.h"
#include "Detail/skill_detail.h"
#include "Sheets/scan_warnings.h"
#include "Skills/skill_list.h"
#include "Skills/skills_place.h"
#include "library_fixture.h"
#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"

// Lays out what the model's last change showed or hid, then saves the shot.
void placeShot(QWidget& widget, const char* name) {
  QCoreApplication::processEvents();
  shot(widget, "SkillsPlaceTest", name);
}

using model_world::World;
using ruroz::AppPlace;
using ruroz::ChipButton;
using ruroz::InboxEntry;
using ruroz::LibraryModel;
using ruroz::Skill;
using ruroz::SkillsPlace;
using ruroz::StatusPill;

namespace {

QString labelTextIn(QWidget* parent, const char* name) {
  auto* label = parent ? parent->findChild<QLabel*>(name) : nullptr;
  return label ? label->text() : QString("<no %1>").arg(name);
}

// A waiting update for the skill: a change remembered from an earlier check.
InboxEntry waitingUpdate(const Skill& skill) {
  InboxEntry entry;
  entry.skill = skill;
  entry.cachedChanges = 1;
  return entry;
}

}  // namespace

class SkillsPlaceTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;
  LibraryModel* model = nullptr;
  std::vector<Skill> listed;  // the user library as the host listed it

  // The model as a fresh window has it, with the fixture's user library.
  void reset() {
    model->setProject({});
    model->setSkills(listed);
    model->setScanning(false);
    model->setSearch({});
    model->writeCategory("All Skills");
    model->writeUpdatesOnly(false);
    model->setStatusFilter("All on disk");
    model->setAgentFilter("All agents");
    model->setWarnings({});
    model->setCheckingUpdates(false);
    model->setUpdateEntries({});
    model->setPlace(AppPlace::Kind::skills);
    model->setError(std::nullopt);
    model->setShowNew(false);
    model->setSelection(std::nullopt);
    model->setBaseline({});
    model->setDraft({});
    world.prompts->alerts.clear();
  }

  const Skill& named(const std::string& name) {
    return *std::ranges::find_if(listed, [&](const Skill& s) { return s.name == name; });
  }

 private slots:
  void initTestCase() {
    world.setUp();
    paths = library_fixture::write(world);
    QVERIFY(world.startHost());
    model = &world.makeModel();
    QVERIFY(world.refreshed());
    listed = model->skills();
    // Deploy twice (the shared library and the plugin), Claude Only and the
    // built-in helper.
    QCOMPARE(listed.size(), std::size_t(4));
    std::filesystem::create_directories(world.sandbox.library / "projects/empty");
  }
  void cleanupTestCase() { world.tearDown(); }
  void init() { reset(); }

  // The list area, its texts, the footer and the selected chip by the
  // model's state; the first rule of the list area that holds decides.
  void listAreaAndFooterFollowTheModel() {
    const std::string emptyProject = (world.sandbox.library / "projects/empty").string();
    struct Case {
      const char* name;
      std::function<void()> set;
      QString footer;
      const char* content;  // the list area's object name
      QString title;        // its title ("" when it has none)
      QString message;
      const char* chip;  // the selected chip; "" for none
    };
    const QString noMatch = "No matching skills";
    const QString tryAnother = "Try another filter. Inactive skills show when availability is set to All on disk.";
    const QString trySearch = "Nothing matches that search. Try fewer words.";
    const std::vector<Case> cases{
        {"the fixture's library", [] {}, "4 skills in your library", "skillList", "", "", "chipAll"},
        {"one skill", [&] { model->setSkills({named("Claude Only")}); }, "1 skill in your library", "skillList", "",
         "", "chipAll"},
        {"an empty project", [&] { model->setProject(emptyProject); }, "0 skills in this project",
         "projectEmptyState", "No project skills yet", "Add a skill with instructions just for this project.",
         "chipAll"},
        {"an empty project, filters set",
         [&] {
           model->setProject(emptyProject);
           model->setSearch("zzz");
           model->writeCategory("My Library");
         },
         "0 skills in this project", "projectEmptyState", "No project skills yet",
         "Add a skill with instructions just for this project.", "chipMine"},
        {"an empty project with unread folders",
         [&] {
           model->setProject(emptyProject);
           model->setWarnings({"/x: denied"});
         },
         "0 skills in this project", "projectEmptyState", "No project skills found",
         "Some folders couldn\u2019t be read. Check the warnings or try refreshing.", "chipAll"},
        {"a rescan of a known library", [&] { model->setScanning(true); }, "Refreshing\u2026", "skillList", "", "",
         "chipAll"},
        {"the first scan",
         [&] {
           model->setSkills({});
           model->setScanning(true);
         },
         "Refreshing\u2026", "findingSkills", "Finding your skills\u2026", "", "chipAll"},
        {"a scan in a project",
         [&] {
           model->setProject(emptyProject);
           model->setScanning(true);
         },
         "Refreshing\u2026", "findingSkills", "Finding your skills\u2026", "", "chipAll"},
        {"no skills", [&] { model->setSkills({}); }, "0 skills in your library", "emptyState", "No skills yet",
         "Skills you make, import or install show up here.", "chipAll"},
        {"no skills and a search",
         [&] {
           model->setSkills({});
           model->setSearch("deploy");
         },
         "0 skills in your library", "emptyState", noMatch, trySearch, "chipAll"},
        {"updates only, none waiting",
         [&] {
           model->writeCategory("My Library");
           model->setSearch("deploy");
           model->writeUpdatesOnly(true);
         },
         "4 skills in your library", "emptyState", "You\u2019re all up to date",
         "No skill updates are waiting. Nice one.", "chipMine"},
        {"updates only, one waiting",
         [&] {
           model->writeUpdatesOnly(true);
           model->setUpdateEntries({waitingUpdate(named("Claude Only"))});
         },
         "4 skills in your library", "skillList", "", "", "chipAll"},
        {"a search under Mine",
         [&] {
           model->writeCategory("My Library");
           model->setSearch("zzz");
         },
         "4 skills in your library", "emptyState", "Nothing of your own yet", trySearch, "chipMine"},
        {"All, nothing passes", [&] { model->setAgentFilter("Nobody"); }, "4 skills in your library", "emptyState",
         noMatch, tryAnother, "chipAll"},
        {"Mine, nothing passes",
         [&] {
           model->writeCategory("My Library");
           model->setAgentFilter("Nobody");
         },
         "4 skills in your library", "emptyState", "Nothing of your own yet",
         "Make a new skill or import one, and it lives here.", "chipMine"},
        {"Groups, none from a group", [&] { model->writeCategory("Group Skills"); }, "4 skills in your library",
         "emptyState", "No group skills yet", "Skills you install from a group show up here, with who shared them.",
         "chipGroups"},
        {"Plugins, nothing passes",
         [&] {
           model->writeCategory("Plugin & Built-in Skills");
           model->setAgentFilter("Nobody");
         },
         "4 skills in your library", "emptyState", "No plugin skills here",
         "Skills that come with plugins and your agents appear here.", "chipPlugins"},
        {"a source that lists nothing", [&] { model->writeCategory("source:Nowhere"); }, "4 skills in your library",
         "emptyState", noMatch, tryAnother, ""},
        {"a source that lists a skill", [&] { model->writeCategory("source:Claude skills"); },
         "4 skills in your library", "skillList", "", "", ""},
    };
    for (const auto& c : cases) {
      reset();
      SkillsPlace place(*model, {}, {});
      // Set after the place is made: it follows the model's signals.
      c.set();
      QWidget* content = place.listContent();
      QVERIFY2(content, c.name);
      QVERIFY2(content->objectName() == c.content, qPrintable(QString(c.name) + ": " + content->objectName()));
      QVERIFY2(place.findChild<QLabel*>("footer")->text() == c.footer,
               qPrintable(QString(c.name) + ": " + place.findChild<QLabel*>("footer")->text()));
      if (!c.title.isEmpty())
        QVERIFY2(labelTextIn(content, "title") == c.title, qPrintable(labelTextIn(content, "title")));
      if (!c.message.isEmpty()) {
        const QString shown = labelTextIn(content, content->objectName() == "emptyState" ? "description" : "message");
        QVERIFY2(shown == c.message, qPrintable(QString(c.name) + ": " + shown));
      }
      QStringList selected;
      for (auto* chip : place.findChildren<ChipButton*>())
        if (chip->selected()) selected << chip->objectName();
      QVERIFY2(selected == (QString(c.chip).isEmpty() ? QStringList() : QStringList{c.chip}),
               qPrintable(QString(c.name) + ": " + selected.join(",")));
      // The source filter row shows exactly while a source filters.
      auto* sourceRow = place.findChild<QWidget*>("sourceFilterRow");
      QVERIFY2(sourceRow->isVisibleTo(&place) == model->sourceFilter().has_value(), c.name);
      if (model->sourceFilter())
        QCOMPARE(sourceRow->findChild<StatusPill*>()->title(), QString::fromStdString(*model->sourceFilter()));
      QVERIFY2(place.findChild<QWidget*>("updatesFilterRow")->isVisibleTo(&place) == model->updatesOnly(), c.name);
      QVERIFY2(place.findChild<QLabel*>("projectCaption")->isVisibleTo(&place) == !model->project().empty(), c.name);
    }
  }

  // The grouped list is made once and kept, hidden while an empty state
  // shows in its place, following the model all the while.
  void listKeptWhileFiltersLeaveSkills() {
    SkillsPlace place(*model, {}, {});
    QWidget* list = place.listContent();
    QVERIFY(qobject_cast<ruroz::GroupedSkillList*>(list));
    model->setSearch("deploy");
    model->writeCategory("My Library");
    QCOMPARE(place.listContent(), list);
    model->setSearch("zzz");
    QCOMPARE(place.listContent()->objectName(), QString("emptyState"));
    QVERIFY(!list->isVisibleTo(&place));
    model->setSearch({});
    QCOMPARE(place.listContent(), list);
    QVERIFY(list->isVisibleTo(&place));
    const auto* rows = static_cast<ruroz::GroupedSkillList*>(list)->rows();
    int listed = 0;
    for (const auto& group : rows->groups()) listed += static_cast<int>(group.copies.size());
    QCOMPARE(listed, static_cast<int>(model->passingFilters().size()));
    QCOMPARE(place.findChildren<ruroz::GroupedSkillList*>().size(), 1);
  }

  // Pill titles, visibility and accessible names by the update check and
  // the waiting updates; the warnings pill by the scan's warnings.
  void pillsTellUpdatesAndWarnings() {
    struct Case {
      const char* name;
      int waiting;
      bool checking;
      bool shown;
      QString title;
      QString accessible;
    };
    const Case cases[] = {
        {"none", 0, false, false, "", ""},
        {"one waiting", 1, false, true, "1 update", "1 updates waiting"},
        {"three waiting", 3, false, true, "3 updates", "3 updates waiting"},
        {"checking, none yet", 0, true, true, "Checking\u2026", "Checking for updates"},
        {"checking, one waiting", 1, true, true, "Checking\u2026", "Checking for updates"},
    };
    SkillsPlace place(*model, {}, {});
    auto* pill = place.findChild<QAbstractButton*>("updatesPill");
    QVERIFY(pill);
    QCOMPARE(pill->toolTip(), QString("Review skill and plugin updates"));
    for (const auto& c : cases) {
      std::vector<InboxEntry> entries;
      for (int i = 0; i < c.waiting; ++i) entries.push_back(waitingUpdate(listed[std::size_t(i)]));
      model->setUpdateEntries(entries);
      model->setCheckingUpdates(c.checking);
      QVERIFY2(pill->isVisibleTo(&place) == c.shown, c.name);
      if (!c.shown) continue;
      QVERIFY2(pill->findChild<StatusPill*>()->title() == c.title, c.name);
      QVERIFY2(pill->accessibleName() == c.accessible, qPrintable(pill->accessibleName()));
    }

    auto* warnings = place.findChild<QAbstractButton*>("warningsPill");
    QVERIFY(!warnings->isVisibleTo(&place));
    model->setWarnings({"/a: Permission denied", "/b: Not a directory"});
    QVERIFY(warnings->isVisibleTo(&place));
    QCOMPARE(warnings->findChild<StatusPill*>()->title(), QString("2"));
    QCOMPARE(warnings->accessibleName(), QString("2 scan warnings"));
    QCOMPARE(warnings->toolTip(), QString("Some folders couldn\u2019t be read. Show details."));
    // One is one warning; a listing that found more than its reply carried
    // (its last row counts the rest) is counted whole.
    model->setWarnings({"/a: Permission denied"});
    QCOMPARE(warnings->findChild<StatusPill*>()->title(), QString("1"));
    QCOMPARE(warnings->accessibleName(), QString("1 scan warning"));
    model->setWarnings({"/a: Permission denied", "9999 more warnings are not shown; fix those above, then refresh to see them"},
                       10'000);
    QCOMPARE(warnings->findChild<StatusPill*>()->title(), QString("10000"));
    QCOMPARE(warnings->accessibleName(), QString("10000 scan warnings"));
  }

  // The warnings pill opens a sheet of its own, not the alert of a failed
  // action: titled, one row a warning with its outside characters escaped,
  // the focus on the first row, the sheet inside the screen however many
  // rows there are, and, closed, the focus back on the pill.
  void warningsPillOpensTheirSheet() {
    SkillsPlace place(*model, {}, {});
    place.resize(900, 600);
    place.show();
    QVERIFY(QTest::qWaitForWindowExposed(&place));
    const std::string deep = "/home/someone/" + QString("deep/").repeated(40).toStdString() + "pipe/SKILL.md";
    model->setWarnings({"/a: Permission denied", "/b\u202e: SKILL.md is a link to nothing",
                        deep + ": SKILL.md is a special file (a pipe, socket or device) and is not read"});
    auto* pill = place.findChild<QAbstractButton*>("warningsPill");
    QVERIFY(pill->isVisibleTo(&place));
    place.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&place));
    pill->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pill, Qt::Key_Space);
    auto* sheet = place.findChild<ruroz::ScanWarningsSheet*>("scanWarnings");
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    QVERIFY(!model->error());
    QCOMPARE(sheet->windowTitle(), QString("Scan warnings"));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(labelTextIn(sheet, "scanWarningsTitle"), QString("Scan warnings"));
    QListView* list = sheet->list();
    QCOMPARE(list->accessibleName(), QString("Scan warnings"));
    QCOMPARE(list->model()->rowCount(), 3);
    QCOMPARE(list->model()->index(0, 0).data().toString(), QString("/a: Permission denied"));
    QCOMPARE(list->model()->index(1, 0).data().toString(), QString("/b\\u{202e}: SKILL.md is a link to nothing"));
    QVERIFY(QTest::qWaitFor([&] { return QApplication::focusWidget() == list; }));
    QCOMPARE(list->currentIndex().row(), 0);
    // A screen reader finds the rows as the list's children.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(list);
    QVERIFY(read && read->childCount() >= 2);
    placeShot(*sheet, "scan-warnings");
    // The long path gives way within the row: nothing to scroll sideways.
    QVERIFY(!list->horizontalScrollBar()->isVisible());

    // A new listing's warnings reach the open sheet.
    model->setWarnings({"/a: Permission denied"});
    QCOMPARE(list->model()->rowCount(), 1);
    QTest::keyClick(list, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !place.findChild<ruroz::ScanWarningsSheet*>("scanWarnings"); }));
    // The place's focus, which its window gives back as it is active again.
    QVERIFY(QTest::qWaitFor([&] { return place.focusWidget() == pill; }));

    // Ten thousand warnings: the sheet opens at once, no taller than the
    // screen leaves it, and the list scrolls to the last.
    std::vector<std::string> many;
    for (int i = 0; i < 10'000; ++i) many.push_back("/skills/folder-" + std::to_string(i) + ": SKILL.md is a link to nothing");
    model->setWarnings(many);
    QElapsedTimer opening;
    opening.start();
    QTest::mouseClick(pill, Qt::LeftButton);
    sheet = place.findChild<ruroz::ScanWarningsSheet*>("scanWarnings");
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    QCoreApplication::processEvents();
    const qint64 took = opening.elapsed();
    QVERIFY2(took < 1000, qPrintable(QString::number(took)));
    const QSize room = sheet->screen()->availableGeometry().size();
    QVERIFY2(sheet->height() <= room.height() && sheet->width() <= room.width(),
             qPrintable(QString("%1x%2").arg(sheet->width()).arg(sheet->height())));
    QCOMPARE(sheet->list()->model()->rowCount(), 10'000);
    sheet->list()->scrollToBottom();
    QCoreApplication::processEvents();
    QVERIFY(sheet->list()->viewport()->rect().intersects(sheet->list()->visualRect(sheet->list()->model()->index(9'999, 0))));
    placeShot(*sheet, "scan-warnings-10000");
    sheet->findChild<QPushButton*>("scanWarningsDone")->click();
    QVERIFY(QTest::qWaitFor([&] { return !place.findChild<ruroz::ScanWarningsSheet*>("scanWarnings"); }));
    model->setWarnings({});
  }

  // The updates pill moves to the updates, through the guard; already there,
  // it asks nothing.
  // A warning wider than its row keeps why at its end in view: its path
  // gives way in the middle; one without a path, or a reason wider than the
  // row, is cut at the end; one that fits is left whole.
  void aLongWarningKeepsItsReasonInView() {
    const QFontMetrics metrics(QApplication::font());
    const QString reason = ": SKILL.md is a special file (a pipe, socket or device) and is not read";
    const QString longPath = "/home/someone/" + QString("deep/").repeated(60) + "pipe-7/SKILL.md";
    const int width = 600;
    struct Case {
      const char* name;
      QString warning;
      bool whole;          // shown as it is
      bool endsWithReason;  // the reason whole at the end
    };
    const Case cases[] = {
        {"fits", "/a" + reason, true, true},
        {"long path", longPath + reason, false, true},
        {"home path", "~/" + QString("deep/").repeated(60) + "SKILL.md" + reason, false, true},
        {"no path", "Claude\u2019s settings couldn\u2019t be read: " + QString("x").repeated(400), false, false},
        {"reason too wide", "/a/b: " + QString("why ").repeated(200), false, false},
    };
    for (const auto& c : cases) {
      const QString line = ruroz::ScanWarningsModel::fittedLine(c.warning, metrics, width);
      QVERIFY2(metrics.horizontalAdvance(line) <= width, c.name);
      QVERIFY2((line == c.warning) == c.whole, c.name);
      if (c.whole) continue;
      QVERIFY2(line.contains(QChar(0x2026)), c.name);
      QVERIFY2(line.endsWith(reason) == c.endsWithReason, qPrintable(line));
      if (c.endsWithReason) QVERIFY2(line.startsWith(c.warning.left(2)), c.name);
    }
  }

  void updatesPillMovesThroughTheGuard() {
    model->setUpdateEntries({waitingUpdate(listed[0])});
    SkillsPlace place(*model, {}, {});
    auto* pill = place.findChild<QAbstractButton*>("updatesPill");
    model->setBaseline("saved");
    model->setDraft("unsaved");
    QTest::mouseClick(pill, Qt::LeftButton);  // the alert is closed: stay
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QVERIFY(model->place() == AppPlace::Kind::skills);
    model->setPlace(AppPlace::Kind::updates);
    QTest::mouseClick(pill, Qt::LeftButton);
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    model->setPlace(AppPlace::Kind::skills);
    model->setDraft("saved");
    QTest::mouseClick(pill, Qt::LeftButton);
    QVERIFY(model->place() == AppPlace::Kind::updates);
  }

  // Chips set the category through the guard, tell a screen reader which one
  // is selected, and the clear links end the source and updates filters.
  void chipsAndClearLinks() {
    SkillsPlace place(*model, {}, {});
    auto* mine = place.findChild<ChipButton*>("chipMine");
    auto* all = place.findChild<ChipButton*>("chipAll");
    QCOMPARE(all->toolTip(), QString("Every skill on this computer"));
    QCOMPARE(all->accessibleDescription(), QString("Every skill on this computer"));
    QTest::mouseClick(mine, Qt::LeftButton);
    QCOMPARE(model->category(), std::string("My Library"));
    QVERIFY(mine->selected() && !all->selected());
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(mine);
    QVERIFY(reader && reader->state().checkable && reader->state().checked);
    QVERIFY(!QAccessible::queryAccessibleInterface(all)->state().checked);

    // Refused by the guard: the click changes nothing, not even the chip.
    model->setBaseline("saved");
    model->setDraft("unsaved");
    QTest::mouseClick(all, Qt::LeftButton);
    QCOMPARE(model->category(), std::string("My Library"));
    QVERIFY(mine->selected() && !all->selected());
    model->setDraft("saved");

    model->writeCategory("source:Claude skills");
    QVERIFY(!mine->selected() && !all->selected());
    QTest::mouseClick(place.findChild<QPushButton*>("clearSource"), Qt::LeftButton);
    QCOMPARE(model->category(), std::string("All Skills"));
    QVERIFY(all->selected());
    QCOMPARE(place.findChild<QPushButton*>("clearSource")->accessibleName(), QString("Clear source filter"));

    model->setUpdatesOnly(true);
    auto* clearUpdates = place.findChild<QPushButton*>("clearUpdates");
    QCOMPARE(clearUpdates->accessibleName(), QString("Clear updates filter"));
    QVERIFY(clearUpdates->isVisibleTo(&place));
    QTest::mouseClick(clearUpdates, Qt::LeftButton);
    QVERIFY(!model->updatesOnly());
  }

  // The right pane: the detail made for the selected skill, made again for
  // another skill or a new quick navigation, never for a relisting; the
  // welcome panel while none is selected.
  void detailMadeAfreshPerSkillAndNavigation() {
    int made = 0;
    std::string lastShown;
    SkillsPlace place(
        *model,
        [&](LibraryModel&, const Skill& skill) {
          ++made;
          lastShown = skill.name;
          auto* shown = new QLabel(QString::fromStdString(skill.name));
          shown->setObjectName("detail");
          return shown;
        },
        {});
    QCOMPARE(place.detailContent()->objectName(), QString("emptyLibrary"));
    model->select(named("Claude Only").id());
    QCOMPARE(made, 1);
    QCOMPARE(lastShown, std::string("Claude Only"));
    QCOMPARE(place.detailContent()->objectName(), QString("detail"));
    model->setSkills(listed);  // the same list again
    model->setSkills({named("Claude Only"), named("Builtin Helper")});
    QCOMPARE(made, 1);
    model->select(named("Builtin Helper").id());
    QCOMPARE(made, 2);
    model->setQuickNavigationID(QUuid::createUuid());
    QCOMPARE(made, 3);
    QCOMPARE(lastShown, std::string("Builtin Helper"));
    model->select(std::nullopt);
    QCOMPARE(place.detailContent()->objectName(), QString("emptyLibrary"));
    model->select(named("Builtin Helper").id());
    QCOMPARE(made, 4);

    // Without a detail factory the pane is simply empty.
    SkillsPlace bare(*model, {}, {});
    QVERIFY(bare.detailContent() && bare.detailContent()->objectName().isEmpty());
  }

  // The context-menu key, Shift+F10 and a keyboard context-menu event on the
  // focused skill open its own actions menu (the "…" button's, not the
  // availability menu a right click shows) below its row, on its first
  // item; Escape closes it and the list keeps the focus.
  void keysOpenTheFocusedSkillsActions() {
    SkillsPlace place(
        *model, [](LibraryModel& m, const Skill& skill) { return new ruroz::SkillDetail(m, skill); }, {});
    place.resize(1100, 640);
    place.show();
    QVERIFY(QTest::qWaitForWindowExposed(&place));
    QApplication::setActiveWindow(&place);
    model->select(named("Claude Only").id());
    auto* list = place.findChild<ruroz::GroupedSkillList*>();
    QVERIFY(list);
    QCoreApplication::processEvents();
    list->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return list->hasFocus(); }));
    const QRect row = list->visualRect(list->currentIndex());
    QVERIFY(row.isValid());
    const QPoint rowBottom = list->viewport()->mapToGlobal(row.bottomLeft());

    struct Case {
      const char* name;
      std::function<void()> press;
    };
    const Case cases[] = {
        {"menu key", [&] { QTest::keyClick(list, Qt::Key_Menu); }},
        {"Shift+F10", [&] { QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier); }},
        {"context-menu event",
         [&] {
           QContextMenuEvent event(QContextMenuEvent::Keyboard, row.center(), list->viewport()->mapToGlobal(row.center()));
           QCoreApplication::sendEvent(list->viewport(), &event);
         }},
    };
    for (const Case& c : cases) {
      c.press();
      QMenu* menu = nullptr;
      QVERIFY2(QTest::qWaitFor([&] {
                 menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                 return menu && menu->activeAction();
               }),
               c.name);
      QCOMPARE(menu->objectName(), QString("skillActionsMenu"));
      QStringList titles;
      for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
      for (const char* title : {"Rename\u2026", "Move Skill Files\u2026", "Remove\u2026"})
        QVERIFY2(titles.contains(QString::fromUtf8(title)), qPrintable(titles.join(", ")));
      QCOMPARE(menu->activeAction(), menu->actions().front());
      QVERIFY2(std::abs(menu->geometry().top() - rowBottom.y()) <= 2, c.name);
      QVERIFY2(menu->geometry().left() >= rowBottom.x() && menu->geometry().left() < rowBottom.x() + row.width(),
               c.name);
      if (c.name == cases[0].name) placeShot(place, "actions-by-keys");
      QTest::keyClick(menu, Qt::Key_Escape);
      QVERIFY2(QTest::qWaitFor([&] { return !menu->isVisible(); }), c.name);
      QVERIFY2(list->hasFocus(), c.name);
    }
  }

  // The welcome panel: its texts by the whole library, its buttons only for
  // an empty one and what they do; while the first scan finds the skills,
  // only its drawing, beside the list's busy indicator.
  void welcomePanelByTheLibrary() {
    struct Case {
      const char* name;
      std::function<void()> set;
      QString title;  // "" when no texts show
      bool buttons;
    };
    const std::string emptyProject = (world.sandbox.library / "projects/empty").string();
    const Case cases[] = {
        {"no skills", [&] { model->setSkills({}); }, "Your setup starts here", true},
        {"a library", [] {}, "Pick a skill to read it", false},
        {"an empty project of a library", [&] { model->setProject(emptyProject); }, "Pick a skill to read it", false},
        {"the first scan",
         [&] {
           model->setSkills({});
           model->setScanning(true);
         },
         "", false},
        {"a rescan of a known library", [&] { model->setScanning(true); }, "Pick a skill to read it", false},
        {"the first scan found none",
         [&] {
           model->setSkills({});
           model->setScanning(true);
           model->setScanning(false);
         },
         "Your setup starts here", true},
    };
    for (const auto& c : cases) {
      reset();
      SkillsPlace place(*model, {}, {});
      c.set();
      QWidget* panel = place.detailContent();
      QVERIFY2(panel->objectName() == "emptyLibrary", c.name);
      const bool texts = !c.title.isEmpty();
      QVERIFY2(panel->findChild<QLabel*>("title")->isVisibleTo(panel) == texts, c.name);
      QVERIFY2(panel->findChild<QLabel*>("message")->isVisibleTo(panel) == texts, c.name);
      if (texts) QVERIFY2(labelTextIn(panel, "title") == c.title, c.name);
      QVERIFY2(panel->findChild<QWidget*>("actions")->isVisibleTo(panel) == c.buttons, c.name);
      const bool finding = place.listContent()->objectName() == "findingSkills";
      QVERIFY2(finding == !texts, c.name);
      if (finding) QVERIFY2(place.listContent()->findChild<ruroz::BusyIndicator*>("progress"), c.name);
      auto* desk = panel->findChild<ruroz::DeskIllustration*>();
      QVERIFY2(desk && !desk->animated() && desk->maximumSize() == QSize(360, 220), c.name);
      auto* faded = qobject_cast<QGraphicsOpacityEffect*>(desk->graphicsEffect());
      QVERIFY2(faded && qFuzzyCompare(faded->opacity(), 0.8), c.name);
    }

    model->setSkills({});
    SkillsPlace place(*model, {}, {});
    auto* newSkill = place.findChild<QPushButton*>("newSkill");
    QVERIFY(newSkill->isDefault());
    QTest::mouseClick(newSkill, Qt::LeftButton);
    QVERIFY(model->showNew());
    model->setPlace(AppPlace::Kind::discover);
    model->setBaseline("saved");
    model->setDraft("unsaved");
    QTest::mouseClick(place.findChild<QPushButton*>("discoverSkills"), Qt::LeftButton);
    QVERIFY(world.prompts->alerts.empty());
    model->setPlace(AppPlace::Kind::skills);
    model->setDraft("saved");
    QTest::mouseClick(place.findChild<QPushButton*>("discoverSkills"), Qt::LeftButton);
    QVERIFY(model->place() == AppPlace::Kind::discover);
  }

  // The project empty state's button asks the guard, then opens the new
  // skill dialog.
  void projectEmptyStateAddsASkill() {
    model->setProject((world.sandbox.library / "projects/empty").string());
    SkillsPlace place(*model, {}, {});
    auto* add = place.listContent()->findChild<QPushButton*>("addSkill");
    QVERIFY(add);
    model->setBaseline("saved");
    model->setDraft("unsaved");
    QTest::mouseClick(add, Qt::LeftButton);
    QVERIFY(!model->showNew());
    model->setDraft("saved");
    QTest::mouseClick(add, Qt::LeftButton);
    QVERIFY(model->showNew());
  }

  // The split: the column 330 wide by preference within 280 to 440, the
  // detail at least 400; and how the place looks.
  void splitAndScreenshots() {
    SkillsPlace place(*model, {}, {});
    place.resize(1100, 640);
    place.show();
    QVERIFY(QTest::qWaitForWindowExposed(&place));
    QWidget* column = place.widget(0);
    const int needed = column->minimumSizeHint().width();
    QVERIFY(needed >= 280 && needed <= 440);
    QCOMPARE(column->maximumWidth(), 440);
    QCOMPARE(place.widget(1)->minimumWidth(), 400);
    QCOMPARE(place.sizes().at(0), std::max(330, needed));
    // Every symbol the place names is one the desktop can draw.
    model->writeCategory("source:Claude skills");
    for (auto* shown : place.findChildren<QWidget*>())
      if (const QString symbol = shown->property("symbol").toString(); !symbol.isEmpty())
        QVERIFY2(!ruroz::Symbols::icon(symbol.toStdString()).isNull(), qPrintable(symbol));
    model->writeCategory("All Skills");
    // Nothing in the header is narrower than it asks to be.
    for (auto* chip : place.findChildren<ChipButton*>()) QVERIFY(chip->width() >= chip->sizeHint().width());
    model->setUpdateEntries({waitingUpdate(listed[0])});
    model->setWarnings({"/a: Permission denied"});
    placeShot(place, "library");

    reset();
    model->setProject((world.sandbox.library / "projects/empty").string());
    placeShot(place, "empty-project");

    reset();
    model->writeCategory("source:Claude skills");
    model->writeUpdatesOnly(true);
    placeShot(place, "filter-rows");

    reset();
    model->setSkills({});
    placeShot(place, "empty-library");

    model->setScanning(true);
    placeShot(place, "finding-skills");
  }
};

RUROZ_TEST(SkillsPlaceTest)
#include "skills_place_test.moc"
