// The library window as a person meets it, on a real X server over the real
// host: the split view with its groups hint, signing in from the account
// popover through the browser, the account's group in the sidebar, the
// keyboard's way to Updates and back, a host of another library taking the
// profile and the retry once it is gone, a profile held by a zevaved of
// another session named as such, the About window and quitting; the menus
// and the About window from the keyboard alone; a pipe at the app's settings
// file set aside, with the window open.
#include <sys/stat.h>

#include <QAccessible>
#include <QFile>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_window_shell/about_view.h"
#include "ruroz_window_shell/window_tick.h"
#include "window_harness.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::AppPlace;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruroz_test::textOf;

namespace {

constexpr int tickMs = 300;
const char* const groupId = "5b0c1f5e-7d3a-4c2b-9a1e-3f6d8b2c4e10";

}  // namespace

class ShellWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"ShellWindowTest"};

 private slots:
  void init() {
    const QString failed = harness.setUp({.cloud = true, .tickMilliseconds = tickMs});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // A service that offers groups, and one group the account belongs to.
    harness.cloud().set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
        R"("agentSkillsBaseline":null})");
    harness.cloud().put_group(groupId, "Design");
    harness.writeSkill(".agents/skills", "tidy-notes", "tidy-notes", "Keeps meeting notes tidy.");
    harness.writeSkill(".claude/skills", "review-pr", "review-pr", "Reviews a pull request.");
  }
  void cleanup() { harness.tearDown(); }

  // A pipe where the app keeps its own settings (read by QSettings, which
  // would wait on it for good) is moved aside before anything reads it: the
  // window opens and says what was kept where, as for the app's other
  // damaged files. First of the class: the app's updater, which owns that
  // file, is made once per process.
  void aPipeAtTheAppsSettingsFileIsSetAsideAndTheWindowOpens() {
    const fs::path folder = harness.home() / ".config/Ruroz";
    fs::create_directories(folder);
    const std::string name = QCoreApplication::applicationName().toStdString() + ".conf";
    QVERIFY(::mkfifo((folder / name).c_str(), 0600) == 0);
    const QString failed = harness.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QMessageBox* alert = nullptr;
    QVERIFY(harness.waitFor([&] {
      alert = harness.find<QMessageBox>("errorAlert");
      return alert && alert->isVisible();
    }, 30s));
    const QString text = alert->informativeText();
    QVERIFY2(text.startsWith(QString::fromStdString(name + " could not be read (")), qPrintable(text));
    QVERIFY2(text.contains(QString::fromStdString("). It was kept as " + name + ".damaged-")), qPrintable(text));
    std::error_code ec;
    QVERIFY(!fs::exists(fs::symlink_status(folder / name, ec)));
    harness.shot("settings-file-set-aside");
  }

  void theWindowFromSignInToQuit() {
    // The Updates page is a later module's; a plain page stands in for it.
    const QString failed = harness.start({}, [](ruroz::ViewCatalogue& views) {
      views.updatesInbox = [](ruroz::LibraryModel&, std::function<void()>) { return new QWidget; };
    });
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    auto& model = harness.app().model();
    QCOMPARE(harness.app().libraryWindow()->objectName(), QString("library"));

    // A fresh library: the split view, and the hint that groups come with an account.
    QVERIFY(harness.waitFor([&] { return harness.page("windowContent") == "split"; }));
    QVERIFY(harness.waitFor([&] { return harness.shown("groupsHint"); }));
    QVERIFY(harness.hostPID());
    harness.shot("split-view");

    // Signing in from the popover; the browser stand-in approves the consent page.
    QVERIFY(harness.click("accountStatusButton"));
    // "Sign In" stays disabled while the popover's first status is on its way.
    // Signed in, the popover is drawn anew, heard through its first control,
    // which carries its texts.
    harness.nextPressIsHeardByTheFocus("the popover drawn signed in is heard through its first control, which carries its texts");
    QVERIFY(harness.waitFor([&] { return harness.click("signIn"); }));
    QVERIFY2(harness.waitFor([&] { return model.accountSync().identity().has_value(); }, 60s),
             qPrintable(harness.openedAddresses().join(", ")));
    QVERIFY(harness.waitFor([&] { return textOf(harness.find("accountName")).contains("Stand-in"); }));
    harness.shot("signed-in");
    harness.press(QKeySequence(Qt::Key_Escape));
    QVERIFY(harness.waitFor([&] { return !harness.shown("accountPopoverFrame"); }));

    // The account's group replaces the hint and leads to its place.
    QVERIFY(harness.waitFor([&] { return harness.clickRow("sidebarList", QString("group:") + groupId); }));
    QVERIFY(harness.waitFor([&] { return model.place() == AppPlace::group(groupId); }));
    QVERIFY(!harness.shown("groupsHint"));

    // Ctrl+Shift+U opens Updates, Ctrl+[ goes back to Skills.
    harness.press(QKeySequence("Ctrl+Shift+U"));
    QVERIFY(harness.waitFor([&] { return model.place() == AppPlace::Kind::updates && harness.shown("backButton"); }));
    harness.press(QKeySequence("Ctrl+["));
    QVERIFY(harness.waitFor([&] { return model.place() == AppPlace::Kind::skills; }));

    // Another library's host on the profile: the host-unavailable page
    // within two ticks (and the host calls they make).
    const QString served = harness.serveLibrary(harness.otherLibrary());
    QVERIFY2(served.isEmpty(), qPrintable(served));
    QVERIFY(harness.waitFor([&] { return harness.page("windowContent") == "hostUnavailable"; },
                            std::chrono::milliseconds(2 * tickMs + 3000)));
    harness.shot("host-unavailable");

    // Once that host is gone, "Try Again" brings the app's own host and the split view back.
    harness.stopServedHost();
    QVERIFY(harness.click("tryAgain"));
    QVERIFY(harness.waitFor([&] { return harness.page("windowContent") == "split"; }, 60s));
    QVERIFY(!model.hostFailure());

    // The About window tells the running version.
    QVERIFY(harness.trigger("aboutAction"));
    QVERIFY(harness.waitFor([&] {
      QWidget* about = harness.find("about");
      return about && about->isVisible() && about->window()->windowTitle() == "About Zevaved";
    }));
    QCOMPARE(textOf(harness.find("version")), ruroz::AboutView::versionText(ruroz::MacBuildEnvironment::buildInfo()));
    harness.shot("about");
    harness.find("about")->window()->close();

    // Ctrl+Q on the library window quits.
    QMainWindow* window = harness.app().libraryWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QVERIFY(harness.quitsOn([&] { harness.press(QKeySequence("Ctrl+Q")); }));
  }

  // A zevaved that holds the profile from another session, its socket in
  // another runtime folder (as over SSH): the host-unavailable page says so,
  // not that the helper stopped responding, and the app starts no host of
  // its own.
  void aProfileHeldFromAnotherSessionIsNamed() {
    const fs::path elsewhere = harness.home() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all);
    QProcess other;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(elsewhere.string()));
    other.setProcessEnvironment(environment);
    other.setProgram(QCoreApplication::applicationDirPath() + "/zevaved");
    other.setArguments({"serve"});
    other.setProcessChannelMode(QProcess::ForwardedChannels);
    other.start();
    QVERIFY(other.waitForStarted(5000));
    struct Stop {
      QProcess& process;
      ~Stop() {
        process.kill();
        process.waitForFinished(5000);
      }
    } stop{other};
    QVERIFY(harness.waitFor([&] { return fs::exists(elsewhere / "zevaved"); }, 60s));

    const QString failed = harness.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY(harness.waitFor([&] { return harness.page("windowContent") == "hostUnavailable"; }, 60s));
    QCOMPARE(textOf(harness.find("hostUnavailable")->findChild<QWidget*>("message")),
             QString("Another zevaved holds this profile, and Zevaved can\u2019t reach it: it was started from "
                     "another session, such as over SSH. Stop that zevaved "
                     "(`zevaved rpc service.stop` where it runs), then reopen Zevaved."));
    QCOMPARE(other.state(), QProcess::Running);
    harness.shot("profile-held-elsewhere");
  }

  // A state database the helper refuses (here no database at all): the
  // host-unavailable page says why in the helper's words and how to mend it,
  // and offers no download, which would mend nothing.
  void aDamagedStateDatabaseIsNamedWithItsWayOut() {
    const fs::path state = harness.home() / ".local/state/zevaved/default";
    fs::create_directories(state);
    fs::permissions(state, fs::perms::owner_all);
    {
      std::ofstream database(state / "state.sqlite3", std::ios::binary);
      database << std::string(4096, 'x');
    }
    const QString failed = harness.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY(harness.waitFor([&] { return harness.page("windowContent") == "hostUnavailable"; }, 60s));
    QWidget* page = harness.find("hostUnavailable");
    const QString database = QString::fromStdString((fs::canonical(state) / "state.sqlite3").string());
    QVERIFY(harness.waitFor([&] { return textOf(page->findChild<QWidget*>("message")).contains("damaged"); }, 30s));
    QCOMPARE(textOf(page->findChild<QWidget*>("message")),
             "Zevaved\u2019s background helper couldn\u2019t start: the state database " + database +
                 " is damaged (file is not a database); restore the file from a backup, or move the folder aside to "
                 "start an empty library (nothing was changed).");
    QVERIFY(!harness.shown("download"));
    QVERIFY(harness.shown("tryAgain"));
    harness.shot("damaged-state-database");
  }

  // A launch starts one host: every connection the window opens at first
  // reaches that one, and no second host is started only to find the profile
  // taken and exit "busy" into the host's log.
  void aLaunchStartsOneHost() {
    const QString failed = harness.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    QVERIFY(harness.waitFor([&] { return harness.page("windowContent") == "split"; }));
    QVERIFY(harness.hostPID());
    // A host that loses the race exits within moments of its start.
    QTest::qWait(3000);
    QString log;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(harness.home(), ec))
      if (entry.path().filename() == "host.log") {
        QFile file(QString::fromStdString(entry.path().string()));
        QVERIFY(file.open(QIODevice::ReadOnly));
        log += QString::fromUtf8(file.readAll());
      }
    QVERIFY2(!log.contains("another zevaved host is running"), qPrintable(log));
  }

  // F10 opens the first menu and Alt with a title's marked letter each menu,
  // on its first item; Escape goes back out, and Shift+F10 stays the focused
  // row's actions menu. Escape and Ctrl+W close the About window.
  void theMenusAndAboutFromTheKeyboard() {
    const QString failed = harness.start();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    auto& model = harness.app().model();
    QVERIFY(harness.waitFor([&] { return model.skills().size() == 2; }, 60s));
    QMainWindow* window = harness.app().libraryWindow();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QMenuBar* bar = window->menuBar();

    const struct {
      QKeySequence keys;
      const char* menu;
      const char* title;
      const char* firstItem;
    } cases[] = {
        {QKeySequence(Qt::Key_F10), "zevavedMenu", "Zevaved", "aboutAction"},
        {QKeySequence("Alt+Z"), "zevavedMenu", "Zevaved", "aboutAction"},
        {QKeySequence("Alt+F"), "fileMenu", "File", "newSkillAction"},
        {QKeySequence("Alt+V"), "viewMenu", "View", "skillsAction"},
        {QKeySequence("Alt+H"), "helpMenu", "Help", "guideAction"},
    };
    for (const auto& c : cases) {
      const QString keys = c.keys.toString();
      harness.press(c.keys);
      auto* menu = window->findChild<QMenu*>(c.menu);
      QVERIFY2(harness.waitFor([&] {
        return menu->isVisible() && menu->activeAction() && menu->activeAction()->objectName() == c.firstItem;
      }),
               qPrintable(keys));
      QCOMPARE(bar->activeAction(), menu->menuAction());
      // A screen reader names the open menu by its title in the bar, without the letter's mark.
      QAccessibleInterface* title =
          QAccessible::queryAccessibleInterface(bar)->child(int(bar->actions().indexOf(menu->menuAction())));
      QVERIFY(title);
      QCOMPARE(title->text(QAccessible::Name), QString(c.title));
      harness.shot(QStringLiteral("menu-%1").arg(c.title));
      // The first Escape closes the menu and leaves its title marked, the
      // second leaves the bar.
      harness.press(QKeySequence(Qt::Key_Escape));
      QVERIFY2(harness.waitFor([&] { return !menu->isVisible(); }), qPrintable(keys));
      harness.press(QKeySequence(Qt::Key_Escape));
      QVERIFY2(harness.waitFor([&] { return !bar->activeAction(); }), qPrintable(keys));
    }

    // Shift+F10 on the selected skill's row: its actions, not the menu bar.
    model.select(model.skills().front().id());
    QVERIFY(harness.waitFor([&] { return harness.shown("skillActions"); }));
    harness.find("skillList")->setFocus();
    harness.press(QKeySequence("Shift+F10"));
    QVERIFY(harness.waitFor([&] { return harness.shown("skillActionsMenu"); }));
    QVERIFY(!bar->activeAction());
    harness.press(QKeySequence(Qt::Key_Escape));
    QVERIFY(harness.waitFor([&] { return !harness.shown("skillActionsMenu"); }));

    // The About window closes on the keys a desktop closes a window with.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Close)}) {
      QVERIFY(harness.trigger("aboutAction"));
      QWidget* about = harness.app().aboutWindow();
      QVERIFY(about && harness.waitFor([&] { return about->isVisible(); }));
      QVERIFY(QTest::qWaitForWindowExposed(about));
      if (keys == QKeySequence(Qt::Key_Escape)) harness.shot("about");
      harness.pressOn(about, keys);
      QVERIFY2(harness.waitFor([&] { return !about->isVisible(); }), qPrintable(keys.toString()));
    }
  }
};

RUROZ_TEST(ShellWindowTest)
#include "shell_window_test.moc"
