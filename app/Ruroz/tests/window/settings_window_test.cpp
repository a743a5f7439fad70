// The settings window in the real app over the real host: Ctrl+, opens it
// over the library window; the Theme turns every window dark; Library Setup
// finds a broken connection of the shared library, reviews its repair and
// repairs it; the Sources tab adds a skill repository to the file Discover
// reads; the Updates tab turns the automatic skill checks off; and the
// Import tab's "Import from GitHub…" brings the library window forward with
// its import sheet, the settings window staying open. Library Setup lists the
// folders whose SKILL.md is no file the listing reads.
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <functional>

#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_window_shell/settings_router.h"
#include "ruroz_window_shell/style.h"
#include "window_harness.h"
#include "zevaved_testsupport/helpers.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz::JSONValue;
using ruroz::SettingsTab;
using ruroz_test::textOf;
using zevaved_testsupport::read_file;

class SettingsWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"SettingsWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  fs::path support() const { return model().library().support(); }

  bool chooseTab(const QString& label) { return harness.chooseSettingsTab(label); }

  // A JSON file of the support folder, read afresh.
  JSONValue supportFile(const char* name) const {
    return JSONValue::parse(read_file(support() / name)).value_or(JSONValue());
  }

 private slots:
  void init() {
    // A session bus, which the accessibility bus a screen reader has needs.
    const QString failed = harness.setUp({.sessionBus = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // Every launch starts on the General tab; the router outlives one app.
    ruroz::SettingsRouter::shared().setTab(SettingsTab::general);
    // The shared library exists; Claude's skills folder does not yet.
    fs::create_directories(harness.home() / ".agents/skills");
  }
  void cleanup() {
    harness.tearDown();
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
      ruroz::Style::applyAppearance(*app, "System");
  }

  void settingsTabsDriveTheApp();
  void librarySetupListsFoldersWhoseSkillMdIsNoFile();
  void closingSettingsGivesTheFocusBack();
};

void SettingsWindowTest::settingsTabsDriveTheApp() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // The library window away from the screen's corner.
  QMainWindow* library = harness.app().libraryWindow();
  library->move(150, 60);
  QVERIFY(harness.waitFor([&] { return library->frameGeometry().topLeft() == QPoint(150, 60); }));

  // Ctrl+, opens the window on General, centred over the library window.
  harness.press(QKeySequence(QStringLiteral("Ctrl+,")));
  QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
  QWidget* settings = harness.app().settingsWindow();
  QVERIFY(settings);
  QCOMPARE(harness.find<QTabWidget>("settingsTabs")->currentWidget()->objectName(), QString("generalTab"));
  QVERIFY(QTest::qWaitForWindowExposed(settings));
  const QPoint off = settings->frameGeometry().center() - library->frameGeometry().center();
  QVERIFY2(off.manhattanLength() <= 2,
           qPrintable(QStringLiteral("%1,%2 off the library window's centre").arg(off.x()).arg(off.y())));
  harness.shot("settings-over-library");

  // Theme "Dark": the settings and library windows turn dark, and the
  // choice is written.
  QVERIFY(harness.type("theme", "Dark"));
  QVERIFY(harness.waitFor([&] { return model().settings().appearance == "Dark"; }));
  QVERIFY(harness.waitFor([&] { return ruroz::Style::isDark(settings->palette()); }));
  QVERIFY(ruroz::Style::isDark(harness.app().libraryWindow()->palette()));
  QCOMPARE(supportFile("Settings.json")["appearance"].string(), std::optional<std::string>("Dark"));
  harness.shot("general-dark");

  // From here on, what a screen reader is told is recorded.
  const QString notOn = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(notOn.isEmpty(), qPrintable(notOn));
  // Space on the focused control, as from the keyboard.
  auto press = [&](const char* name) {
    auto* control = harness.find(name);
    control->setFocus(Qt::TabFocusReason);
    harness.pressOn(control, QKeySequence(Qt::Key_Space));
  };
  auto focused = [&] { return settings->focusWidget() ? settings->focusWidget()->objectName() : QString(); };
  // The last notification told for the line of this name.
  // What the line last told: a line shown is told only as a notification
  // (before its telling is due it shows as a plain line, and a page left
  // before then tells it as it shows again).
  auto told = [&](const ruroz_test::AccessibilityEvents& heard, const char* name) {
    QString said;
    for (const auto& event : heard.of(QAccessible::ObjectShow, harness.find(name)))
      if (event.role == QAccessible::Notification) said = event.name;
    return said;
  };

  // General → "Keep syncing when Zevaved is closed": this copy runs from its
  // build folder, where no background service can be set up. Space keeps
  // the focus on the box, whose reason is told as it shows and heard again
  // with the box.
  {
    ruroz_test::AccessibilityEvents heard;
    QVERIFY(harness.waitFor([&] { return harness.find("keepSyncing")->isEnabled(); }, 60s));
    press("keepSyncing");
    QVERIFY(harness.waitFor([&] { return harness.shown("syncError") && harness.find("keepSyncing")->isEnabled(); },
                            60s));
    const QString reason = harness.texts("syncError").value(0);
    QCOMPARE(focused(), QString("keepSyncing"));
    // Told once the window has settled, as every result is.
    QVERIFY2(harness.waitFor([&] { return told(heard, "syncError") == reason; }, 3s), qPrintable(heard.listing()));
    QCOMPARE(harness.find("keepSyncing")->accessibleDescription(), reason);
    harness.shot("general-sync-refused");
  }

  // Library Setup: Claude is not connected to the shared library yet; the
  // repairable finding is ticked, reviewed and repaired, all from the keys.
  // Each button keeps the focus through its work, Review Repair hands it to
  // Repair, which takes its place, and back; what each did is told once,
  // alone, the review itself read where it stands.
  QVERIFY(chooseTab("Library Setup"));
  QVERIFY(harness.waitFor([&] { return harness.shown("finding"); }, 60s));
  QVERIFY(harness.waitFor([&] { return harness.find("reviewRepair")->isEnabled(); }, 60s));
  int ticked = 0;
  for (auto* box : settings->findChildren<QAbstractButton*>("findingBox")) ticked += box->isChecked() ? 1 : 0;
  QCOMPARE(ticked, 1);
  harness.shot("setup-findings");
  ruroz_test::AccessibilityEvents heard;
  press("checkAgain");
  QVERIFY(harness.waitFor([&] { return !harness.find("checkAgain")->isEnabled(); }));
  QCOMPARE(focused(), QString("checkAgain"));
  harness.shot("setup-checking");
  QVERIFY(harness.waitFor([&] { return harness.find("reviewRepair")->isEnabled(); }, 60s));
  QCOMPARE(focused(), QString("checkAgain"));
  press("reviewRepair");
  QVERIFY(harness.waitFor([&] { return harness.shown("reviewedRepair") && harness.shown("repair"); }, 60s));
  QCOMPARE(focused(), QString("repair"));
  QVERIFY2(harness.waitFor([&] {
    return told(heard, "checkResult") == "Review ready. Check the reviewed repair, then choose Repair.";
  }), qPrintable(heard.listing()));
  for (const auto& event : heard.of(QAccessible::ObjectShow, harness.find("reviewedRepair")))
    QVERIFY2(event.role != QAccessible::Notification, qPrintable(heard.listing()));
  harness.shot("setup-reviewed");
  QVERIFY(harness.waitFor([&] { return harness.find("repair")->isEnabled(); }));
  press("repair");
  QVERIFY2(harness.waitFor([&] { return harness.texts("setupResult").contains("Repaired 1 finding."); }, 60s),
           qPrintable(harness.texts("setupError").join(", ")));
  QVERIFY(harness.waitFor([&] { return harness.shown("healthy"); }, 60s));
  QCOMPARE(focused(), QString("reviewRepair"));
  QVERIFY2(harness.waitFor([&] { return told(heard, "setupResult") == "Repaired 1 finding."; }),
           qPrintable(heard.listing()));
  for (const auto& event : heard.events())
    if (event.type == QAccessible::Focus)
      QVERIFY2(event.object && event.object->objectName() != "settingsTabs" &&
                   harness.find("hostSetupHealth")->isAncestorOf(qobject_cast<QWidget*>(event.object.data())),
               qPrintable(heard.listing()));
  harness.shot("setup-repaired");

  // A result is told when it comes, not again at each visit of its tab: the
  // lines still show it, as status lines (not among the texts a screen
  // reader reads as the focus enters the page).
  {
    ruroz_test::AccessibilityEvents heard;
    QVERIFY(chooseTab("General"));
    QVERIFY(harness.waitFor([&] { return harness.shown("syncError"); }));
    QVERIFY(chooseTab("Library Setup"));
    QVERIFY(harness.waitFor([&] { return harness.shown("setupResult"); }));
    harness.waitFor([] { return false; }, 500ms);
    for (const char* line : {"syncError", "setupResult"}) {
      for (const auto& event : heard.of(QAccessible::ObjectShow, harness.find(line)))
        QVERIFY2(event.role != QAccessible::Notification, qPrintable(QString::fromLatin1(line) + " told again\n" + heard.listing()));
      QCOMPARE(QAccessible::queryAccessibleInterface(harness.find(line))->role(), QAccessible::StatusBar);
    }
    QCOMPARE(harness.texts("setupResult"), QStringList{"Repaired 1 finding."});
  }

  // Sources → "Skill repositories": "owner/repo" is listed and written.
  QVERIFY(chooseTab("Sources"));
  QVERIFY(harness.waitFor([&] { return harness.shown("marketplaceSources"); }));
  QVERIFY(harness.click("repositoriesSegment"));
  QVERIFY(
      harness.waitFor([&] { return harness.shown("skillSources") && harness.find("repositoryField")->isEnabled(); }));
  QVERIFY(harness.type("repositoryField", "owner/repo"));
  QVERIFY(harness.click("addRepository"));
  QVERIFY(harness.waitFor([&] { return harness.texts("repositoryToggle").contains("owner/repo"); }));
  const JSONValue repositories = supportFile("SkillRepositories.json");
  QVERIFY(repositories.asArray() && !repositories.asArray()->empty());
  QCOMPARE(repositories.asArray()->back()["repository"].string(),
           std::optional<std::string>("https://github.com/owner/repo"));
  harness.shot("sources-added");

  // Updates: the automatic skill checks off, written at once (off the
  // window's thread).
  QVERIFY(chooseTab("Updates"));
  QVERIFY(harness.waitFor([&] { return harness.shown("checkAutomatically"); }));
  const bool wasOn = model().features().checkSkillsAutomatically;
  QVERIFY(harness.click("checkAutomatically"));
  QVERIFY(harness.waitFor([&] { return model().features().checkSkillsAutomatically != wasOn; }));
  QVERIFY(harness.waitFor([&] {
    return supportFile("Features.json")["checkSkillsAutomatically"].boolean() == std::optional<bool>(!wasOn);
  }));
  harness.shot("updates");

  // Import → "Import from GitHub…": the library window comes forward with
  // the import sheet; the settings window stays open.
  QVERIFY(chooseTab("Import"));
  QVERIFY(harness.click("importGitHub"));
  QVERIFY(harness.waitFor([&] { return harness.shown("gitHubImport"); }));
  QVERIFY(QTest::qWaitForWindowExposed(harness.find("gitHubImport")));
  QCOMPARE(harness.find("gitHubImport")->window()->parentWidget()->window(), harness.app().libraryWindow());
  QVERIFY(settings->isVisible());
  harness.shot("import-github");

  // Escape and Ctrl+W close the settings window, as they close a desktop
  // app's other windows (the import sheet closed first: it holds the keys
  // while it is open).
  harness.find("gitHubImport")->window()->close();
  QVERIFY(harness.waitFor([&] { return !harness.shown("gitHubImport"); }));
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
    // Opened again from the menu: with no window focused (no window manager
    // here), the menu's key reaches no window.
    if (settings->isVisible())
      harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::telling,
                                      "the settings window is open already: the command brings it forward, which "
                                      "only a window manager (none here) makes heard");
    QVERIFY(harness.waitFor([&] { return harness.trigger("settingsAction") && settings->isVisible(); }));
    harness.pressOn(settings, keys);
    QVERIFY2(harness.waitFor([&] { return !settings->isVisible(); }), qPrintable(keys.toString()));
  }
}

// Folders of the shared library whose SKILL.md is a pipe, a folder, a link
// to a device or a link to nothing: Library Setup lists them with why, Tab
// reaches the list after the findings and before the buttons, and a folder
// put right goes with the next listing.
void SettingsWindowTest::librarySetupListsFoldersWhoseSkillMdIsNoFile() {
  const fs::path skills = harness.home() / ".agents/skills";
  harness.writeSkill(".agents/skills", "notes", "Notes", "Takes notes.");
  struct Case {
    const char* folder;
    std::function<bool(const fs::path&)> make;
    const char* why;
  };
  const Case cases[] = {
      {"a-pipe", [](const fs::path& at) { return ::mkfifo(at.c_str(), 0600) == 0; },
       "SKILL.md is a special file (a pipe, socket or device) and is not read"},
      {"a-folder", [](const fs::path& at) { return fs::create_directory(at); }, "SKILL.md is a folder, not a file"},
      {"a-device", [](const fs::path& at) { return ::symlink("/dev/null", at.c_str()) == 0; },
       "SKILL.md is a link to a special file (a pipe, socket or device) and is not read"},
      {"a-link-to-nothing", [](const fs::path& at) { return ::symlink("nowhere.md", at.c_str()) == 0; },
       "SKILL.md is a link to nothing"},
  };
  for (const auto& c : cases) {
    fs::create_directories(skills / c.folder);
    QVERIFY2(c.make(skills / c.folder / "SKILL.md"), c.folder);
  }
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(harness.waitFor([&] { return model().warnings().size() == std::size(cases); }, 60s));

  harness.press(QKeySequence(QStringLiteral("Ctrl+,")));
  QVERIFY(harness.waitFor([&] { return harness.shown("settingsView"); }));
  QWidget* settings = harness.app().settingsWindow();
  QVERIFY(chooseTab("Library Setup"));
  QVERIFY(harness.waitFor([&] { return harness.shown("finding") && harness.shown("scanWarningsBlock"); }, 60s));
  auto* list = harness.find<QAbstractItemView>("scanWarningList");
  QCOMPARE(list->model()->rowCount(), int(std::size(cases)));
  QStringList rows;
  for (int r = 0; r < list->model()->rowCount(); ++r) rows << list->model()->index(r, 0).data().toString();
  const QString real = QString::fromStdString(fs::canonical(skills).string());
  for (const auto& c : cases)
    QVERIFY2(rows.contains(QString("%1/%2: %3").arg(real, c.folder, c.why)), qPrintable(rows.join(" | ")));
  QCOMPARE(list->accessibleName(), QString("Scan warnings"));
  harness.shot("setup-skill-md-no-file");

  // Tab from the last finding reaches the list before Check Again.
  QWidget* lastBox = nullptr;
  for (auto* box : settings->findChildren<QAbstractButton*>("findingBox"))
    if (box->isVisible()) lastBox = box;
  QVERIFY(lastBox);
  settings->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(settings));
  lastBox->setFocus(Qt::TabFocusReason);
  QStringList passed;
  for (int i = 0; i < 12 && QApplication::focusWidget() != list; ++i) {
    harness.press(QKeySequence(Qt::Key_Tab));
    QWidget* now = QApplication::focusWidget();
    passed << (now ? now->objectName() : QString("none"));
    QVERIFY2(now && now->objectName() != "checkAgain", qPrintable(passed.join(", ")));
  }
  QVERIFY2(QApplication::focusWidget() == list, qPrintable(passed.join(", ")));
  harness.shot("setup-warnings-focused");

  // The pipe's folder removed: the next listing no longer warns of it.
  fs::remove_all(skills / "a-pipe");
  model().refresh(std::nullopt, false);
  QVERIFY(harness.waitFor([&] { return list->model()->rowCount() == int(std::size(cases)) - 1; }, 60s));
}

// Settings opened from the keys, from the skill list, the sidebar or a
// skill's actions button, and closed with Escape: the focus is where it was
// before, in the library window made active again, not in the search field;
// where the opener's part was drawn anew meanwhile (the skill's page made
// again), on the control of its name there.
void SettingsWindowTest::closingSettingsGivesTheFocusBack() {
  const fs::path tidy = harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes", "Keeps meeting notes tidy.");
  const fs::path atlas = harness.writeSkill(".agents/skills", "atlas", "atlas", "Maps.");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(harness.waitFor([&] { return model().skills().size() == 2 && harness.shown("skillList"); }, 60s));
  QMainWindow* library = harness.app().libraryWindow();
  struct Opener {
    const char* name;
    bool drawnAnew;  // its part made again while Settings is open
  };
  QStringList faults;
  for (const Opener& opener : {Opener{"skillList", false}, Opener{"sidebarList", false}, Opener{"skillActions", true}}) {
    const QString name = QString::fromLatin1(opener.name);
    model().select(tidy.string());
    QVERIFY(harness.waitFor([&] { return model().selection() == tidy.string() && harness.shown(name); }));
    QWidget* from = harness.find(name);
    library->activateWindow();
    QVERIFY(harness.waitFor([&] { return library->isActiveWindow(); }));
    from->setFocus(Qt::TabFocusReason);
    QVERIFY(harness.waitFor([&] { return QApplication::focusWidget() == from; }));
    harness.press(QKeySequence(QStringLiteral("Ctrl+,")));
    QWidget* settings = nullptr;
    QVERIFY(harness.waitFor([&] { return (settings = harness.app().settingsWindow()) && settings->isActiveWindow(); }));
    QPointer<QWidget> old = from;
    if (opener.drawnAnew) {
      // Another skill's page, then this one's again.
      model().select(atlas.string());
      QVERIFY(harness.waitFor([&] { return !old; }));
      model().select(tidy.string());
      QVERIFY(harness.waitFor([&] { return harness.shown(name); }));
    }
    // Where Escape leaves the focus is this test's own check below, before
    // it moves the focus itself for its next case sooner than the app
    // counts as settled.
    harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus,
                                    "the test checks the focus Escape leaves itself");
    harness.press(QKeySequence(Qt::Key_Escape));
    QVERIFY(harness.waitFor([&] { return !settings->isVisible(); }));
    const auto back = [&] {
      QWidget* focus = QApplication::focusWidget();
      return library->isActiveWindow() && focus && focus->isVisible() && focus->objectName() == name &&
             (opener.drawnAnew || focus == from);
    };
    if (!harness.waitFor(back, 5s))
      faults << QStringLiteral("from %1: the focus on %2").arg(name, QApplication::focusWidget()
                                                                           ? QApplication::focusWidget()->objectName()
                                                                           : QStringLiteral("nothing"));
  }
  harness.shot("settings-closed");
  QVERIFY2(faults.isEmpty(), qPrintable(faults.join("\n")));
}

RUROZ_TEST(SettingsWindowTest)
#include "settings_window_test.moc"
