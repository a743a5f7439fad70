// What a screen reader is told as a person moves through the real app from
// the keyboard, recorded where the screen reader would receive it: each
// text field's first focus is reported as a focus (a caret move before it
// makes a screen reader take the field in silence); a page opened by a
// command (a shortcut, a menu, "Sync Details…"), from the sidebar, the
// Skills page or another page, takes the focus into it, where its name is
// heard, while the sidebar's rows keep it; every Tab stop
// of the settings tabs and the welcome says what it is, none a silent
// filler, and the welcome's heading, texts and agent cards are stops; the
// texts beside controls (an agent CLI's "Not found", the agents that could
// not be checked for updates) are heard with them, and Skill Info says that
// it opened its column, whose sections are stops heard with their texts.
#include <sys/stat.h>

#include <QAbstractScrollArea>
#include <QAction>
#include <QAccessible>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>

#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/settings_router.h"
#include "window_harness.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz::AppPlace;
using ruroz::SettingsTab;
using ruroz_test::textOf;

class ScreenReaderWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"ScreenReaderWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }

  // Presses Tab until `target` has the focus; false when it never does.
  bool tabTo(QWidget* target) {
    for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i) {
      harness.press(QKeySequence(Qt::Key_Tab));
      QCoreApplication::processEvents();
    }
    return QApplication::focusWidget() == target;
  }

  // Tabs into the field of this object name for the first time; empty when
  // its focus was told before anything else of it, else what was told.
  QString firstVisitFault(const QString& name) {
    QWidget* field = nullptr;
    if (!harness.waitFor([&] { return (field = harness.find(name)) && field->isVisible(); })) return name + ": not shown";
    ruroz_test::AccessibilityEvents heard;
    if (!tabTo(field)) return name + ": Tab never reached it";
    const auto& events = heard.events();
    const auto focus = std::ranges::find_if(
        events, [&](const auto& event) { return event.type == QAccessible::Focus && event.object == field; });
    const bool caretFirst = std::any_of(events.begin(), focus, [&](const auto& event) {
      return event.type == QAccessible::TextCaretMoved && event.object == field;
    });
    if (focus != events.end() && !caretFirst) return {};
    return QStringLiteral("%1: %2\n%3")
        .arg(name, focus == events.end() ? QStringLiteral("no focus told") : QStringLiteral("a caret move before its focus"),
             heard.listing());
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    ruroz::SettingsRouter::shared().setTab(SettingsTab::general);
    harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes", "Keeps meeting notes tidy.");
  }
  void cleanup() { harness.tearDown(); }

  void textFieldsTellTheirFirstFocus();
  void commandsTakeTheFocusIntoThePageTheyOpen();
  void settingsAndTheWelcomeStopOnlyWhereSomethingIsSaid();
  void textsOnScreenAreHeard();
  void anOpenDisclosureIsHeardWithWhatItShows();
  void aLibraryThatCannotOpenIsTold();
  void scanWarningsTellTheirFirstRow();
  void aSearchTellsWhatItFindsOnceTypingPauses();
};

void ScreenReaderWindowTest::textFieldsTellTheirFirstFocus() {
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QStringList faults;

  // Discover's skill repositories.
  model().setPlace(AppPlace::Kind::discover);
  model().setDiscoverSection(ruroz::DiscoverSection::repositories);
  faults << firstVisitFault("catalogueSearch");

  // The import sheet's name field.
  model().setPlace(AppPlace::Kind::skills);
  model().setShowGitHub(true);
  QVERIFY(harness.waitFor([] { return QApplication::activeModalWidget() != nullptr; }));
  faults << firstVisitFault("installName");
  model().setShowGitHub(false);
  QVERIFY(harness.waitFor([] { return !QApplication::activeModalWidget(); }));

  // The settings tabs' fields.
  harness.app().openSettings();
  QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
  ruroz::SettingsRouter::shared().setTab(SettingsTab::sources);
  QVERIFY(harness.waitFor([&] { return harness.click("repositoriesSegment"); }));
  faults << firstVisitFault("repositoryField");
  ruroz::SettingsRouter::shared().setTab(SettingsTab::connections);
  faults << firstVisitFault("tokenField");
  ruroz::SettingsRouter::shared().setTab(SettingsTab::updates);
  faults << firstVisitFault("releaseURL");
  harness.shot("release-page-field");

  faults.removeAll(QString());
  // The failure message is cut short past a length; the log holds them all.
  for (const QString& fault : faults) qInfo("%s", qPrintable(fault));
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("\n\n"))));
}

namespace {

// The name a screen reader says as the focus comes to `focus`: its own, or
// that of the nearest named group around it (a filler it passes over).
QStringList heardWith(QWidget* focus) {
  QStringList heard;
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(focus);
  if (node) heard << node->text(QAccessible::Name);
  for (node = node ? node->parent() : nullptr; node && node->role() != QAccessible::Window; node = node->parent())
    if (node->role() == QAccessible::Grouping && !node->text(QAccessible::Name).isEmpty())
      heard << node->text(QAccessible::Name);
  return heard;
}

}  // namespace

void ScreenReaderWindowTest::commandsTakeTheFocusIntoThePageTheyOpen() {
  const fs::path removed = harness.writeSkill(".agents/skills", "old-notes", "old-notes", "Notes of old.");
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  // A skill in Recently removed: that page fills after it shows.
  QVERIFY(harness.waitFor([&] {
    for (const auto& skill : model().skills())
      if (skill.file == removed) {
        model().select(skill.id());
        return true;
      }
    return false;
  }));
  harness.answerNextAlert("Remove Skill");
  model().removeSelected();
  QVERIFY(harness.waitFor([&] { return !fs::exists(removed); }));
  QWidget* rows = harness.find("sidebarList");
  QVERIFY(rows);
  const auto onRows = [&] {
    rows->activateWindow();
    rows->setFocus(Qt::TabFocusReason);
    return harness.waitFor([&] { return QApplication::focusWidget() == rows; });
  };

  // Down on the sidebar's rows opens Discover and keeps the focus there.
  QVERIFY(onRows());
  harness.press(QKeySequence(Qt::Key_Down));
  QVERIFY(harness.waitFor([&] { return model().place().kind() == AppPlace::Kind::discover; }));
  harness.waitFor([] { return false; }, std::chrono::milliseconds(300));
  QCOMPARE(QApplication::focusWidget(), rows);

  // Where the command is given from: the sidebar's rows, the Skills page's
  // list (the focus there goes as its layer is hidden) and another page.
  struct Start {
    const char* where;
    AppPlace::Kind place;
    std::function<QWidget*()> focus;
  };
  const std::vector<Start> starts{
      {"the sidebar", AppPlace::Kind::discover, [&] { return rows; }},
      {"the Skills page", AppPlace::Kind::skills, [&] { return harness.find("skillList"); }},
      {"the Discover page", AppPlace::Kind::discover, [&]() -> QWidget* {
         QWidget* layer = harness.find("discoverLayer");
         if (!layer || !ruroz::focusFirstStop(layer)) return nullptr;
         return QApplication::focusWidget();
       }},
      // Ctrl+[ leaves a page with a way back.
      {"the sidebar beside Updates", AppPlace::Kind::updates, [&] { return rows; }},
      {"the Updates page", AppPlace::Kind::updates, [&]() -> QWidget* {
         QWidget* layer = harness.find("pageLayer");
         if (!layer || !ruroz::focusFirstStop(layer, harness.find("backButton"))) return nullptr;
         return QApplication::focusWidget();
       }},
      // A command for the account page given beside it still goes in.
      // Once the page's own entry is over (it ends by the time it watches).
      {"the sidebar beside Zevaved Sync", AppPlace::Kind::sync, [&] {
         harness.waitFor([] { return false; }, std::chrono::milliseconds(3500));
         return rows;
       }},
  };
  const auto from = [&](const Start& start) {
    if (model().place().kind() != start.place) model().setPlace(start.place);
    QWidget* focus = nullptr;
    return harness.waitFor([&] {
      if (model().place().kind() != start.place) return false;
      focus = start.focus();
      if (!focus || !focus->isVisible()) return false;
      focus->activateWindow();
      focus->setFocus(Qt::TabFocusReason);
      return QApplication::focusWidget() == focus;
    }, std::chrono::milliseconds(5000)) ? focus : nullptr;
  };

  struct Move {
    const char* command;
    std::function<void()> give;
    AppPlace::Kind place;
    QString title;
    bool backward = false;
    // Given also while its place is shown: it takes the focus in.
    bool again = false;
  };
  const auto press = [this](QKeySequence keys) { return [this, keys] { harness.press(keys); }; };
  const std::vector<Move> moves{
      {"Ctrl+Shift+U", press(QKeySequence(QStringLiteral("Ctrl+Shift+U"))), AppPlace::Kind::updates, "Updates"},
      {"View > Updates", [this] { harness.trigger("updatesAction"); }, AppPlace::Kind::updates, "Updates"},
      {"Ctrl+[", press(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)), AppPlace::Kind::skills, "Skills", true},
      {"Ctrl+2", press(QKeySequence(QStringLiteral("Ctrl+2"))), AppPlace::Kind::discover, "Discover"},
      {"Ctrl+1", press(QKeySequence(QStringLiteral("Ctrl+1"))), AppPlace::Kind::skills, "Skills"},
      {"View > Recently Removed", [this] { harness.trigger("removedAction"); }, AppPlace::Kind::removed,
       "Recently removed"},
      {"Sync Details…",
       [this] {
         harness.click("accountStatusButton");
         harness.waitFor([&] { return harness.click("syncDetails"); });
       },
       AppPlace::Kind::sync, QString::fromUtf8("Zevaved Sync")},
      {"Ctrl+Shift+A", press(QKeySequence(QStringLiteral("Ctrl+Shift+A"))), AppPlace::Kind::sync,
       QString::fromUtf8("Zevaved Sync"), false, true},
  };
  QStringList faults;
  for (const Start& start : starts)
    for (const Move& move : moves) {
      // A command for the place already shown moves nothing, and only a
      // page with a way back has one to take.
      if ((move.place == start.place && !move.again) || (move.backward && start.place != AppPlace::Kind::updates)) continue;
      QWidget* before = from(start);
      if (!before) {
        faults << QStringLiteral("%1 from %2: it took no focus").arg(move.command, start.where);
        continue;
      }
      ruroz_test::AccessibilityEvents heard;
      move.give();
      QWidget* focus = nullptr;
      const bool entered = harness.waitFor([&] {
        focus = QApplication::focusWidget();
        return model().place().kind() == move.place && focus && focus != before &&
               heardWith(focus).contains(move.title);
      }, std::chrono::milliseconds(5000));
      // A page that fills after it shows keeps the focus inside it.
      harness.waitFor([] { return false; }, std::chrono::milliseconds(1500));
      focus = QApplication::focusWidget();
      const bool told = focus && !heard.of(QAccessible::Focus, focus).empty();
      const bool back = focus && focus->objectName() == QLatin1StringView("backButton");
      qInfo("%s from %s: focus on %s, heard %s", move.command, start.where,
            focus ? qPrintable(focus->objectName()) : "nothing", focus ? qPrintable(heardWith(focus).join(" / ")) : "");
      if (!entered || !told || back)
        faults << QStringLiteral("%1 from %2: the focus is on %3, heard as \"%4\"%5")
                      .arg(move.command, start.where, focus ? focus->objectName() : QStringLiteral("nothing"),
                           focus ? heardWith(focus).join(QStringLiteral(" / ")) : QString(),
                           told ? QString() : QStringLiteral(", no focus told"));
      const QRegularExpression spaced("[^A-Za-z0-9]+");
      harness.shot(QStringLiteral("after-%1-from-%2")
                       .arg(QString::fromUtf8(move.command).remove(spaced), QString::fromUtf8(start.where).remove(spaced)));
    }
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

namespace {

// What is wrong with a Tab stop for a screen reader: nothing to say, or a
// scroll area that reads as a filler saying a bare name.
QString stopFault(QWidget* stop) {
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(stop);
  const QString name = node ? node->text(QAccessible::Name).trimmed() : QString();
  if (name.isEmpty()) return QStringLiteral("%1 (%2) says nothing").arg(stop->objectName(), stop->metaObject()->className());
  if (qobject_cast<QAbstractScrollArea*>(stop) && node->role() == QAccessible::Client)
    return QStringLiteral("%1 is a filler saying \"%2\"").arg(stop->objectName(), name);
  return {};
}

}  // namespace

void ScreenReaderWindowTest::settingsAndTheWelcomeStopOnlyWhereSomethingIsSaid() {
  QVERIFY(harness.start().isEmpty());
  QStringList faults;
  // Tab from `start` round to it again, or at most 40 times: the stops.
  const auto round = [&](QWidget* start) {
    std::vector<QWidget*> stops;
    for (int i = 0; i < 40; ++i) {
      harness.press(QKeySequence(Qt::Key_Tab));
      QCoreApplication::processEvents();
      QWidget* focus = QApplication::focusWidget();
      if (!focus || focus == start || std::ranges::find(stops, focus) != stops.end()) break;
      stops.push_back(focus);
    }
    return stops;
  };

  harness.app().openSettings();
  QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
  auto* tabs = harness.find<QTabWidget>("settingsTabs");
  for (SettingsTab tab : ruroz::allSettingsTabs) {
    ruroz::SettingsRouter::shared().setTab(tab);
    harness.waitFor([] { return false; }, std::chrono::milliseconds(400));
    tabs->tabBar()->setFocus(Qt::TabFocusReason);
    QVERIFY(harness.waitFor([&] { return QApplication::focusWidget() == tabs->tabBar(); }));
    const QString label = tabs->tabText(tabs->currentIndex());
    const auto stops = round(tabs->tabBar());
    if (stops.empty()) faults << label + QStringLiteral(": Tab stops nowhere in the tab");
    for (QWidget* stop : stops)
      if (const QString fault = stopFault(stop); !fault.isEmpty()) faults << label + QStringLiteral(": ") + fault;
  }
  ruroz::SettingsRouter::shared().setTab(SettingsTab::removed);
  harness.shot("settings-removed");

  // Settings → "Show the Welcome Again": its heading, texts and cards are
  // stops, heard with what they show.
  ruroz::SettingsRouter::shared().setTab(SettingsTab::general);
  QVERIFY(harness.waitFor([&] { return harness.click("showWelcome"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("onboardingView") && harness.shown("agentCard"); }, 60s));
  QWidget* welcome = harness.find("onboardingView");
  welcome->window()->activateWindow();
  QVERIFY(harness.waitFor([&] { return welcome->window()->isActiveWindow(); }));
  QWidget* primary = harness.find("primary");
  QVERIFY(harness.waitFor([&] { return primary->isEnabled(); }, 60s));
  primary->setFocus(Qt::TabFocusReason);
  QStringList heard;
  for (QWidget* stop : round(primary)) {
    if (const QString fault = stopFault(stop); !fault.isEmpty()) faults << QStringLiteral("Welcome: ") + fault;
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(stop);
    heard << node->text(QAccessible::Name) + QStringLiteral(" | ") + node->text(QAccessible::Description);
  }
  harness.shot("welcome");
  qInfo("%s", qPrintable(heard.join(QLatin1Char('\n'))));
  // In the order the page reads.
  const auto at = [&](const QString& text) {
    return std::ranges::find_if(heard, [&](const QString& line) { return line.startsWith(text); }) - heard.begin();
  };
  if (!(at(QString::fromUtf8("What\u2019s")) < at("You already have") && at("You already have") < at("Claude") &&
        at("Claude") < at("Codex") &&
        at("Codex") < at("Your skills")))
    faults << QStringLiteral("Welcome: Tab does not follow the page:\n") + heard.join(QLatin1Char('\n'));
  const auto said = [&](const QString& text) {
    return std::ranges::any_of(heard, [&](const QString& line) { return line.contains(text); });
  };
  for (const QString& text : {QString::fromUtf8("What\u2019s the craic with your AI setup?"),
                              QStringLiteral("You already have 1 skill on this computer."),
                              QStringLiteral("Claude | No skills yet"), QStringLiteral("Codex | 1 skill ready"),
                              QStringLiteral("Your skills: 1")})
    if (!said(text)) faults << QStringLiteral("Welcome: no stop says \"%1\"").arg(text);

  QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void ScreenReaderWindowTest::textsOnScreenAreHeard() {
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  const auto description = [](QWidget* widget) {
    QAccessibleInterface* node = widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
    return node ? node->text(QAccessible::Description) : QStringLiteral("(none)");
  };

  // Skill Info, pressed from the keyboard, is heard checked; its sections
  // are Tab stops heard with their texts.
  QVERIFY(harness.waitFor([&] { return !model().skills().empty(); }));
  model().select(model().skills().front().id());
  auto* info = harness.find("skillInfoButton");
  QVERIFY(harness.waitFor([&] { return info && info->isEnabled(); }));
  {
    ruroz_test::AccessibilityEvents heard;
    info->setFocus(Qt::TabFocusReason);
    harness.pressOn(info, QKeySequence(Qt::Key_Space));
    QVERIFY(harness.waitFor([&] { return harness.shown("skillInspector"); }));
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(info);
    QCOMPARE(button->role(), QAccessible::CheckBox);
    QVERIFY(button->state().checked);
    QVERIFY2(!heard.of(QAccessible::StateChanged, info).empty(), qPrintable(heard.listing()));
    QCOMPARE(QApplication::focusWidget(), info);
  }
  QWidget* availability = harness.find("availabilitySection");
  QVERIFY(availability && (availability->focusPolicy() & Qt::TabFocus));
  QCOMPARE(availability->accessibleName(), QStringLiteral("Availability"));
  QVERIFY2(!description(availability).isEmpty(), qPrintable(description(availability)));
  QWidget* location = harness.find("locationSection");
  QVERIFY2(location && description(location).contains(QStringLiteral("tidy-notes")), qPrintable(description(location)));
  harness.shot("skill-info");

  // Updates: the agents that could not be checked are heard with the
  // disclosure that opens them, once open.
  // The last press answered first: the errors set below are the only ones.
  harness.waitForAnswer();
  model().setPlace(AppPlace::Kind::updates);
  model().setUpdateCheckErrors({"Codex: the command-line tool did not answer."});
  QVERIFY(harness.waitFor([&] { return harness.shown("updatesInbox.errors"); }));
  auto* disclosure = harness.find("updatesInbox.errors")->findChild<QAbstractButton*>("toggle");
  harness.clickOn(disclosure);
  QCOMPARE(description(disclosure), QStringLiteral("Codex: the command-line tool did not answer."));
  harness.shot("updates-not-checked");

  // Import: each agent CLI's location (the path found, or "Not found") is
  // heard with its Choose… and Auto.
  harness.app().openSettings();
  QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
  ruroz::SettingsRouter::shared().setTab(SettingsTab::connections);
  for (const QString agent : {QStringLiteral("Claude"), QStringLiteral("Codex")}) {
    QWidget* shown = nullptr;
    QVERIFY(harness.waitFor([&] {
      shown = harness.find("executable" + agent);
      return shown && !shown->accessibleName().isEmpty() && shown->accessibleName() != QStringLiteral("Checking\u2026");
    }));
    for (const QString button : {"choose" + agent, "auto" + agent})
      QVERIFY2(description(harness.find(button)) == shown->accessibleName(),
               qPrintable(button + ": " + description(harness.find(button)) + " / " + shown->accessibleName()));
  }
  harness.shot("import-agent-clis");
}

// Duplicate Skill's "Source": Space opens it, and the path it shows, which
// no Tab stop reaches, is heard with it until Space closes it again.
void ScreenReaderWindowTest::anOpenDisclosureIsHeardWithWhatItShows() {
  QVERIFY(harness.start().isEmpty());
  QVERIFY(harness.waitFor([&] { return !model().skills().empty(); }));
  model().select(model().skills().front().id());
  QVERIFY(harness.waitFor([&] { return harness.chooseMenuItem("skillActions", "Duplicate\u2026"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("copySourceToggle"); }));
  auto* toggle = harness.find("copySourceToggle");
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(toggle);
  QVERIFY(read->text(QAccessible::Description).isEmpty());
  toggle->setFocus(Qt::TabFocusReason);
  harness.pressOn(toggle, QKeySequence(Qt::Key_Space));
  QVERIFY(harness.waitFor([&] { return harness.shown("copySourcePath"); }));
  QVERIFY(read->state().expanded && !read->state().collapsed);
  const QString path = QString::fromStdString((harness.home() / ".agents/skills/tidy-notes").string());
  QCOMPARE(read->text(QAccessible::Description), path);
  harness.shot("duplicate-source-open");
  harness.pressOn(toggle, QKeySequence(Qt::Key_Space));
  QVERIFY(harness.waitFor([&] { return !harness.shown("copySourcePath"); }));
  QVERIFY(read->state().collapsed && read->text(QAccessible::Description).isEmpty());
  harness.pressOn(QApplication::focusWidget(), QKeySequence(Qt::Key_Escape));
}

// A state database the helper refuses: the page that says so tells its
// heading, the cause and what is safe as it shows, each of its buttons reads
// them as its description, Try Again that fails again tells the page again,
// and Try Again that opens the library takes the focus into it.
void ScreenReaderWindowTest::aLibraryThatCannotOpenIsTold() {
  const fs::path state = harness.home() / ".local/state/zevaved/default";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  {
    std::ofstream database(state / "state.sqlite3", std::ios::binary);
    database << std::string(4096, 'x');
  }
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  ruroz_test::AccessibilityEvents heard;
  QVERIFY(harness.start().isEmpty());
  QVERIFY(harness.waitFor([&] { return harness.page("windowContent") == "hostUnavailable"; }, 60s));
  QWidget* message = harness.find("hostUnavailable")->findChild<QWidget*>("message");
  QVERIFY(harness.waitFor([&] { return textOf(message).contains("damaged"); }, 30s));
  const auto toldPage = [&] {
    QStringList told;
    for (const auto& event : heard.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification && event.object == message)
        told << event.name;
    return told;
  };
  const QString page = QStringLiteral("Zevaved can\u2019t open your library right now. %1 %2")
                           .arg(textOf(message), textOf(harness.find("caption")));
  // Once, whatever the page said before the helper's cause came.
  const auto toldOnce = [&] { return toldPage().count(page) == 1 && toldPage().back() == page; };
  QVERIFY2(harness.waitFor(toldOnce, 5s), qPrintable(heard.listing()));
  // The focus starts on Try Again; the library's commands are off, and so
  // are its toolbar's search, Quick Access and Add Skill.
  QCOMPARE(harness.app().libraryWindow()->focusWidget(), harness.find("tryAgain"));
  for (const char* name : {"searchField", "quickAccessButton", "addSkillButton"})
    QVERIFY2(!harness.find(name)->isEnabled(), name);
  for (const char* name : {"newSkillAction", "quickAccessAction", "findSkillAction", "removedAction"}) {
    auto* action = harness.app().libraryWindow()->menuBar()->findChild<QAction*>(name);
    QVERIFY2(action && !action->isEnabled(), name);
  }
  // Try Again, where the focus started, is heard with the page once the
  // focus has left it.
  harness.find("quit")->setFocus(Qt::TabFocusReason);
  for (const char* name : {"quit", "tryAgain"}) {
    QAccessibleInterface* button = QAccessible::queryAccessibleInterface(harness.find(name));
    QVERIFY(button);
    QCOMPARE(button->text(QAccessible::Description), page);
  }

  // Try Again from the keys, the database still damaged: the page again.
  QWidget* tryAgain = harness.find("tryAgain");
  tryAgain->setFocus(Qt::TabFocusReason);
  heard.clear();
  harness.pressOn(tryAgain, QKeySequence(Qt::Key_Space));
  QVERIFY2(harness.waitFor([&] { return !harness.app().model().retryingHost() && toldOnce(); }, 30s),
           qPrintable(heard.listing()));
  harness.waitFor([] { return false; }, 1500ms);
  QVERIFY2(toldOnce(), qPrintable(heard.listing()));
  QCOMPARE(harness.page("windowContent"), QString("hostUnavailable"));
  QCOMPARE(QApplication::focusWidget(), tryAgain);
  harness.shot("cannot-open-told-again");

  // The database moved aside: Try Again opens the library, and the focus
  // goes into it.
  fs::rename(state / "state.sqlite3", state / "state.sqlite3.aside");
  // Answered by the library it opens once the helper is up, a while after
  // the press settles: the test checks below that the focus goes into it.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                  "Try Again is answered by the library it opens, checked below");
  harness.pressOn(tryAgain, QKeySequence(Qt::Key_Space));
  QVERIFY(harness.waitFor([&] { return harness.page("windowContent") == "split"; }, 60s));
  QVERIFY2(harness.waitFor([&] {
    QWidget* focus = QApplication::focusWidget();
    return focus && harness.find("skillsLayer")->isAncestorOf(focus) && heardWith(focus).contains("Skills");
  }), qPrintable(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString("no focus")));
  harness.shot("cannot-open-then-opened");
}

// The scan warnings sheet, opened from the keys: its list takes the focus
// and tells its first row after itself, so that Down goes on to the second;
// a Refresh that finds one more tells it.
void ScreenReaderWindowTest::scanWarningsTellTheirFirstRow() {
  const fs::path skills = harness.home() / ".agents/skills";
  for (int i = 0; i < 3; ++i) {
    const fs::path folder = skills / ("pipe-" + std::to_string(i));
    fs::create_directories(folder);
    QCOMPARE(::mkfifo((folder / "SKILL.md").c_str(), 0600), 0);
  }
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QVERIFY(harness.waitFor([&] { return model().warnings().size() == 3 && harness.shown("warningsPill"); }, 60s));
  QWidget* pill = harness.find("warningsPill");
  pill->window()->activateWindow();
  pill->setFocus(Qt::TabFocusReason);
  ruroz_test::AccessibilityEvents heard;
  harness.press(QKeySequence(Qt::Key_Space));
  QVERIFY(harness.waitFor([&] { return harness.shown("scanWarnings"); }));
  auto* list = harness.find<QAbstractItemView>("scanWarningList");
  QVERIFY(list);
  const QString first = list->model()->index(0, 0).data().toString();
  // The last focus told is the first row's, after the list's own.
  const auto lastFocus = [&] {
    for (auto event = heard.events().rbegin(); event != heard.events().rend(); ++event)
      if (event->type == QAccessible::Focus) return event->name;
    return QString();
  };
  QVERIFY2(harness.waitFor([&] { return QApplication::focusWidget() == list && lastFocus() == first; }, 5s),
           qPrintable(heard.listing()));
  harness.waitFor([] { return false; }, 500ms);
  QCOMPARE(lastFocus(), first);
  harness.press(QKeySequence(Qt::Key_Down));
  QCOMPARE(list->currentIndex().row(), 1);
  harness.shot("scan-warnings-first-row");
  harness.press(QKeySequence(Qt::Key_Escape));
  QVERIFY(harness.waitFor([&] { return !harness.find("scanWarnings"); }));

  // A folder that can't be read since: a Refresh tells it with the count.
  // (The press before answered first, so that it is the Refresh that finds it.)
  harness.waitForAnswer();
  const fs::path folder = skills / "pipe-3";
  fs::create_directories(folder);
  QCOMPARE(::mkfifo((folder / "SKILL.md").c_str(), 0600), 0);
  ruroz_test::AccessibilityEvents refreshed;
  QVERIFY(harness.waitFor([&] { return harness.click("refreshButton"); }));
  QVERIFY(harness.waitFor([&] { return model().warnings().size() == 4 && !model().scanning(); }, 60s));
  QVERIFY2(harness.waitFor([&] {
    for (const auto& event : refreshed.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification &&
          event.name == "1 skill in your library. 1 new scan warning.")
        return true;
    return false;
  }, 5s), qPrintable(refreshed.listing()));

  // Asked while a listing of the window's own runs, which began before the
  // folder did: the Refresh is under way at once, lists the library after
  // that one, and is told once, by its own listing.
  auto* refresh = harness.find<QAbstractButton>("refreshButton");
  QVERIFY(refresh && refresh->isEnabled());
  harness.waitForAnswer();
  model().refresh(std::nullopt, true);
  const fs::path another = skills / "pipe-4";
  fs::create_directories(another);
  QCOMPARE(::mkfifo((another / "SKILL.md").c_str(), 0600), 0);
  ruroz_test::AccessibilityEvents meanwhile;
  harness.clickOn(refresh);
  QVERIFY(model().scanning());
  QVERIFY(harness.waitFor([&] { return model().warnings().size() == 5 && !model().scanning(); }, 60s));
  const auto toldRefresh = [&] {
    QStringList told;
    for (const auto& event : meanwhile.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification &&
          event.name.startsWith("1 skill in your library"))
        told << event.name;
    return told;
  };
  QVERIFY2(harness.waitFor([&] { return !toldRefresh().isEmpty(); }, 5s), qPrintable(meanwhile.listing()));
  harness.waitFor([] { return false; }, 1s);
  QCOMPARE(toldRefresh(), QStringList{"1 skill in your library. 1 new scan warning."});
}

// Typing in the search field tells how many skills match once typing
// pauses, not at each key, and a search that finds nothing says so, and
// the list's place says it to the Tab key too.
void ScreenReaderWindowTest::aSearchTellsWhatItFindsOnceTypingPauses() {
  harness.writeSkill(".agents/skills", "tidy-code", "tidy-code", "Keeps code tidy.");
  harness.writeSkill(".agents/skills", "review-pr", "review-pr", "Reviews a pull request.");
  QVERIFY(harness.start().isEmpty());
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QVERIFY(harness.waitFor([&] { return model().skills().size() == 3 && !model().scanning(); }, 60s));
  const auto notified = [](const ruroz_test::AccessibilityEvents& heard) {
    QStringList told;
    for (const auto& event : heard.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification) told << event.name;
    return told;
  };
  const auto typeSlowly = [&](const QString& text) {
    for (const QChar key : text) {
      QVERIFY(harness.type("searchField", QString(key)));
      harness.waitFor([] { return false; }, 150ms);
    }
  };
  {
    ruroz_test::AccessibilityEvents heard;
    typeSlowly("tidy");
    harness.waitFor([] { return false; }, 2500ms);
    QCOMPARE(notified(heard), QStringList{"2 skills match"});
  }
  {
    ruroz_test::AccessibilityEvents heard;
    typeSlowly("zz");
    harness.waitFor([] { return false; }, 2500ms);
    QCOMPARE(notified(heard), QStringList{"No matching skills. Nothing matches that search. Try fewer words."});
  }
  QWidget* none = nullptr;
  for (QWidget* state : harness.app().libraryWindow()->findChildren<QWidget*>("emptyState"))
    if (state->isVisible() && harness.find("skillsLayer")->isAncestorOf(state) && (state->focusPolicy() & Qt::TabFocus))
      none = state;
  QVERIFY(none);
  QCOMPARE(QAccessible::queryAccessibleInterface(none)->text(QAccessible::Name),
           QString("No matching skills. Nothing matches that search. Try fewer words."));
  harness.shot("search-finds-nothing");
}

RUROZ_TEST(ScreenReaderWindowTest)
#include "screen_reader_window_test.moc"
