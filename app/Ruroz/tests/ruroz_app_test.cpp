// The app over a real host: its windows, the menu bar's commands, links from
// the command line and from later starts, and the guard on quitting.
#include "ruroz_app/ruroz_app.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <cstring>

#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_app/link_handoff.h"
#include "ruroz_window_shell/content_view.h"

using ruroz::AppPlace;
using ruroz::LibraryModel;
using ruroz::RurozApp;
using Kind = ruroz::AppPlace::Kind;

namespace {

const QString kShared =
    QStringLiteral("zevaved://skill?v=1&repository=https://github.com/o/r&folder=skills/a&ref=main");
const QString kHostedQuery = QStringLiteral(
    "?v=1&publicationId=0f8e2b1c-5d3a-4b6e-9c7d-1a2b3c4d5e6f&releaseId=7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d");
const QString kHosted = QStringLiteral("zevaved://hosted-skill") + kHostedQuery;

void shot(QWidget* widget, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/screenshots/RurozAppTest";
  QDir().mkpath(folder);
  widget->grab().save(folder + "/" + name + ".png");
}

}  // namespace

class RurozAppTest : public QObject {
  Q_OBJECT

  model_world::World world;
  std::unique_ptr<RurozApp> app;

  QStringList commandLine(const QStringList& links = {}) const {
    return QStringList{"Ruroz", "--library-home", QString::fromStdString(world.sandbox.library.string())} + links;
  }

  // The app's options over the world; `real`: the session reaches the host.
  RurozApp::Options options(model_world::World::Host host = model_world::World::Host::real) {
    RurozApp::Options o{.model = world.options(host)};
    ruroz::AppUpdater::Options updater;
    updater.settingsFile = QString::fromStdString((world.sandbox.root / "updates.ini").string());
    updater.prompts = world.prompts;
    o.updater = std::move(updater);
    return o;
  }

  // A later start of the same library; true when it handed off and quit.
  bool handedOff(const QStringList& links) {
    auto second = RurozApp::create(commandLine(links), options(model_world::World::Host::none));
    return second && !*second;
  }

  bool start(const QStringList& links = {}) {
    auto made = RurozApp::create(commandLine(links), options());
    if (!made || !*made) return false;
    app = std::move(*made);
    return true;
  }

  LibraryModel& model() { return app->model(); }
  QAction* action(const char* name) { return app->libraryWindow()->findChild<QAction*>(name); }

  // An unsaved edit, so that the guard asks.
  void edit() { model().setDraft("edited\n"); }

 private slots:
  void init() {
    world.setUp();
    QVERIFY(world.startHost());
  }

  void cleanup() {
    app.reset();
    world.tearDown();
  }

  void windows() {
    QVERIFY(start());
    QMainWindow* window = app->libraryWindow();
    QCOMPARE(window->objectName(), "library");
    QCOMPARE(window->windowTitle(), "zevaved");
    QCOMPARE(window->minimumSize(), QSize(980, 640));
    QCOMPARE(window->size(), QSize(1380, 900));
    QVERIFY(window->isVisible());
    QVERIFY(!window->windowIcon().isNull());
    QVERIFY(app->content());
    QCOMPARE(app->content()->objectName(), "content");
    QVERIFY(app->handoff());

    QVERIFY(!app->aboutWindow());
    action("aboutAction")->trigger();
    QWidget* about = app->aboutWindow();
    QVERIFY(about && about->isVisible() && about->isWindow());
    QCOMPARE(about->objectName(), "about");
    QCOMPARE(about->windowTitle(), "About Zevaved");
    QCOMPARE(about->minimumSize(), about->maximumSize());
    action("aboutAction")->trigger();
    QCOMPARE(app->aboutWindow(), about);

    // The settings content comes from its slot, made once.
    int made = 0;
    auto o = options(model_world::World::Host::none);
    app.reset();
    o.views.settings = [&made](LibraryModel&, ruroz::SettingsRouter&, std::function<QWidget*()>) {
      ++made;
      auto* content = new QWidget;
      content->setObjectName("settingsContent");
      return content;
    };
    auto second = RurozApp::create(commandLine(), std::move(o));
    QVERIFY(second && *second);
    app = std::move(*second);
    QVERIFY(!app->settingsWindow());
    action("settingsAction")->trigger();
    action("settingsAction")->trigger();
    QWidget* settings = app->settingsWindow();
    QVERIFY(settings && settings->isVisible());
    QCOMPARE(settings->objectName(), "settings");
    QCOMPARE(settings->windowTitle(), "Settings");
    QVERIFY(settings->findChild<QWidget*>("settingsContent"));
    QCOMPARE(made, 1);

    QTest::qWait(200);
    shot(app->libraryWindow(), "library");
    {
      QLabel icon;
      icon.setPixmap(app->libraryWindow()->windowIcon().pixmap(128));
      shot(&icon, "icon");
    }
    action("aboutAction")->trigger();
    shot(app->aboutWindow(), "about");
  }

  void menus() {
    QVERIFY(start());
    // Each menu: its object name, title ("&" before its Alt letter) and items
    // ("-": a separator).
    struct Item {
      const char* name;
      const char* title;
      const char* key;
    };
    struct Menu {
      const char* name;
      const char* title;
      std::vector<Item> items;
    };
    const Menu expected[] = {
        {"zevavedMenu",
         "&Zevaved",
         {{"aboutAction", "About Zevaved", ""},
          {"syncAction", "Zevaved Sync\u2026", "Ctrl+Shift+A"},
          {"checkForAppUpdatesAction", "Check for App Updates\u2026", ""},
          {"-", "", ""},
          {"settingsAction", "Settings\u2026", "Ctrl+,"},
          {"-", "", ""},
          {"quitAction", "Quit Zevaved", "Ctrl+Q"}}},
        {"fileMenu",
         "&File",
         {{"newSkillAction", "New Skill\u2026", "Ctrl+N"},
          {"importFolderAction", "Import Skill Folder\u2026", "Ctrl+O"},
          {"saveAction", "Save", "Ctrl+S"}}},
        {"viewMenu",
         "&View",
         {{"skillsAction", "Skills", "Ctrl+1"},
          {"discoverAction", "Discover", "Ctrl+2"},
          {"groupsAction", "Your Groups", "Ctrl+3"},
          {"updatesAction", "Updates", "Ctrl+Shift+U"},
          {"removedAction", "Recently Removed", ""},
          {"-", "", ""},
          {"quickAccessAction", "Quick Access\u2026", "Ctrl+K"},
          {"findSkillAction", "Find Skill", "Ctrl+F"},
          {"refreshAction", "Refresh Library", "Ctrl+R"}}},
        {"helpMenu", "&Help", {{"guideAction", "How Zevaved works\u2026", ""}}},
    };
    const QList<QAction*> bar = app->libraryWindow()->menuBar()->actions();
    QCOMPARE(bar.size(), std::size(expected));
    for (std::size_t m = 0; m < std::size(expected); ++m) {
      QMenu* menu = bar[qsizetype(m)]->menu();
      QVERIFY(menu);
      QCOMPARE(menu->objectName(), expected[m].name);
      QCOMPARE(menu->title(), expected[m].title);
      const QList<QAction*> items = menu->actions();
      QCOMPARE(items.size(), qsizetype(expected[m].items.size()));
      for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& want = expected[m].items[std::size_t(i)];
        if (std::strcmp(want.name, "-") == 0) {
          QVERIFY2(items[i]->isSeparator(), want.name);
          continue;
        }
        QCOMPARE(items[i]->objectName(), want.name);
        QCOMPARE(items[i]->text(), QString::fromUtf8(want.title));
        QCOMPARE(items[i]->shortcut().toString(QKeySequence::PortableText), QString::fromLatin1(want.key));
        QCOMPARE(items[i]->shortcutContext(), Qt::WindowShortcut);
      }
    }

    // The keys work while the library window is the active one.
    QApplication::setActiveWindow(app->libraryWindow());
    QVERIFY(QTest::qWaitForWindowActive(app->libraryWindow()));
    QTest::keyClick(app->libraryWindow(), Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(model().place(), AppPlace(Kind::discover));
    QTest::keyClick(app->libraryWindow(), Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(model().place(), AppPlace(Kind::updates));
  }

  void guardedCommands() {
    QVERIFY(start());
    struct Case {
      const char* name;
      const char* action;
      AppPlace from;
      bool edited;
      const char* answer;  // to the unsaved-edit prompt; "" when none is expected
      AppPlace to;
      bool asked;
    };
    const Case cases[] = {
        {"skills while there: no prompt", "skillsAction", Kind::skills, true, "", Kind::skills, false},
        {"updates while there: no prompt", "updatesAction", Kind::updates, true, "", Kind::updates, false},
        {"discover", "discoverAction", Kind::skills, false, "", Kind::discover, false},
        {"updates", "updatesAction", Kind::skills, false, "", Kind::updates, false},
        {"recently removed", "removedAction", Kind::skills, false, "", Kind::removed, false},
        {"sync", "syncAction", Kind::skills, false, "", Kind::sync, false},
        {"refused", "discoverAction", Kind::skills, true, "Cancel", Kind::skills, true},
        {"sync refused", "syncAction", Kind::updates, true, "Cancel", Kind::updates, true},
        {"edit discarded", "skillsAction", Kind::removed, true, "Discard Changes", Kind::skills, true},
    };
    for (const Case& c : cases) {
      model().setDraft(model().baseline());
      model().setPlace(c.from);
      if (c.edited) edit();
      world.prompts->alerts.clear();
      if (*c.answer) world.prompts->answer(c.answer);
      action(c.action)->trigger();
      QVERIFY2(model().place() == c.to, c.name);
      QVERIFY2(world.prompts->alerts.size() == (c.asked ? 1u : 0u), c.name);
    }

    // New Skill asks too: refused, the sheet stays shut.
    model().setDraft(model().baseline());
    edit();
    QSignalSpy newSkill(&model(), &LibraryModel::showNewChanged);
    world.prompts->answer("Cancel");
    action("newSkillAction")->trigger();
    QCOMPARE(newSkill.count(), 0);
    world.prompts->answer("Discard Changes");
    action("newSkillAction")->trigger();
    QVERIFY(newSkill.count() > 0);
  }

  void yourGroups() {
    QVERIFY(start());
    QAction* groups = action("groupsAction");
    QApplication::setActiveWindow(app->libraryWindow());
    QVERIFY(QTest::qWaitForWindowActive(app->libraryWindow()));
    QVERIFY(!groups->isVisible() && !groups->isEnabled());
    QTest::keyClick(app->libraryWindow(), Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(model().place(), AppPlace(Kind::skills));

    model().accountSync().setGroupsAvailable(true);
    QVERIFY(groups->isVisible() && groups->isEnabled());
    // No group yet: the community section of Discover.
    QTest::keyClick(app->libraryWindow(), Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(model().place(), AppPlace(Kind::discover));

    model().accountSync().setGroupsAvailable(false);
    QVERIFY(!groups->isVisible());
  }

  void saveAndToggles() {
    QVERIFY(start());
    QAction* save = action("saveAction");
    struct Case {
      const char* name;
      const char* draft;
      const char* baseline;
      bool saving;
      bool enabled;
    };
    const Case cases[] = {
        {"nothing to save", "a", "a", false, false},
        {"an edit", "b", "a", false, true},
        {"while a save runs", "b", "a", true, false},
        {"just saved", "b", "b", false, false},
    };
    for (const Case& c : cases) {
      model().setBaseline(c.baseline);
      model().setDraft(c.draft);
      model().setSavingEditor(c.saving);
      QVERIFY2(save->isEnabled() == c.enabled, c.name);
    }
    model().setSavingEditor(false);

    const bool before = model().focusSearch();
    action("findSkillAction")->trigger();
    QCOMPARE(model().focusSearch(), !before);
    action("findSkillAction")->trigger();
    QCOMPARE(model().focusSearch(), before);
  }

  void sheetOpen() {
    QVERIFY(start());
    QSignalSpy quick(&model(), &LibraryModel::showQuickAccessChanged);
    auto* sheet = new QDialog(app->libraryWindow());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    QApplication::setActiveWindow(sheet);
    QVERIFY(QTest::qWaitForWindowActive(sheet));
    action("quickAccessAction")->trigger();
    QCOMPARE(quick.count(), 0);
    QVERIFY(!action("guideAction")->isEnabled());

    sheet->close();
    delete sheet;
    app->libraryWindow()->activateWindow();
    QVERIFY(QTest::qWaitFor([&] { return QApplication::activeWindow() == app->libraryWindow(); }, 5000));
    QVERIFY(action("guideAction")->isEnabled());
    action("quickAccessAction")->trigger();
    QVERIFY(quick.count() > 0);
    QSignalSpy guide(&model(), &LibraryModel::showGuideChanged);
    action("guideAction")->trigger();
    QVERIFY(guide.count() > 0);
  }

  void links() {
    const QString hostedCapitals = QStringLiteral("zevaved://Hosted-Skill") + kHostedQuery;
    struct Case {
      const char* name;
      QStringList links;
      bool shared;
      bool hosted;
      std::optional<std::string> error;
    };
    const Case cases[] = {
        {"shared", {kShared}, true, false, std::nullopt},
        {"hosted", {kHosted}, false, true, std::nullopt},
        {"two at once: the last", {kShared, kHosted}, false, true, std::nullopt},
        {"hosted in other letters is a shared link", {hostedCapitals}, false, false, ruroz::SharedSkillLink::refusal()},
        {"unparsable hosted",
         {"zevaved://hosted-skill?v=2"},
         false,
         false,
         std::string(ruroz::HostedSkillLink::unsupported)},
        {"unparsable", {"zevaved://skill?v=9"}, false, false, ruroz::SharedSkillLink::refusal()},
        // Of the link's form, but its ids are no ids a release can have:
        // the link is refused as such, not as a service answer.
        {"hosted with ids in capitals",
         {QStringLiteral("zevaved://hosted-skill?v=1&publicationId=0F8E2B1C-5D3A-4B6E-9C7D-1A2B3C4D5E6F&releaseId="
                         "7A6B5C4D-3E2F-4A1B-8C9D-0E1F2A3B4C5D")},
         false,
         false,
         std::string(ruroz::HostedSkillLink::unsupported)},
        {"hosted with ids of no known variant",
         {QStringLiteral("zevaved://hosted-skill?v=1&publicationId=11111111-1111-1111-1111-111111111111&releaseId="
                         "22222222-2222-2222-2222-222222222222")},
         false,
         false,
         std::string(ruroz::HostedSkillLink::unsupported)},

    };
    // From the command line, delivered once the window shows; then to the
    // running app.
    for (bool running : {false, true}) {
      for (const Case& c : cases) {
        const QByteArray name = QByteArray(c.name) + (running ? " (running)" : " (command line)");
        if (running) {
          if (!app) QVERIFY(start());
          model().setPendingSharedSkill(std::nullopt);
          model().setPendingHostedSkill(std::nullopt);
          model().setError(std::nullopt);
          app->openURLs(c.links);
        } else {
          app.reset();
          QVERIFY2(start(c.links), name);
        }
        QVERIFY2(app->libraryWindow()->isVisible(), name);
        QVERIFY2(!app->incomingURL(), name);
        QVERIFY2(model().pendingSharedSkill().has_value() == c.shared, name);
        QVERIFY2(model().pendingHostedSkill().has_value() == c.hosted, name);
        QVERIFY2(model().error() == c.error, name);
      }
      app.reset();
    }
  }

  void secondStart() {
    QVERIFY(start());
    // A later start with a link hands it over and quits.
    QVERIFY(handedOff({kShared}));
    QVERIFY(QTest::qWaitFor([&] { return model().pendingSharedSkill().has_value(); }, 5000));

    // One without links brings the window back.
    app->libraryWindow()->hide();
    QSignalSpy raised(app->handoff(), &ruroz::LinkHandoff::raiseRequested);
    QVERIFY(handedOff({}));
    QVERIFY(raised.wait(5000));
    QVERIFY(app->libraryWindow()->isVisible());

    // Links too long to hand over: the later start ends with the refusal,
    // and the running window, where the user who clicked looks, shows it.
    app->libraryWindow()->hide();
    const QString tooLong = QStringLiteral("zevaved://skill?") + QString(ruroz::LinkHandoff::maximumBytes, u'a');
    auto second = RurozApp::create(commandLine({tooLong}), options(model_world::World::Host::none));
    QVERIFY(!second);
    QCOMPARE(second.error(), QString(ruroz::LinkHandoff::tooLongText));
    QVERIFY(QTest::qWaitFor([&] { return model().error().has_value(); }, 5000));
    QCOMPARE(model().error(), std::optional<std::string>(QString(ruroz::LinkHandoff::tooLongText).toStdString()));
    QVERIFY(app->libraryWindow()->isVisible());
  }

  void staleSocket() {
    // A socket file left behind by a copy that died: nothing answers there.
    const QString path = ruroz::LinkHandoff::socketPath(world.sandbox.library);
    QDir().mkpath(QFileInfo(path).path());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = path.toUtf8();
    std::memcpy(address.sun_path, bytes.constData(), std::size_t(bytes.size()));
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY(QFileInfo::exists(path));

    QVERIFY(start({kShared}));
    QVERIFY(app->handoff());
    QVERIFY(model().pendingSharedSkill().has_value());
    QVERIFY(handedOff({kHosted}));
    QVERIFY(QTest::qWaitFor([&] { return model().pendingHostedSkill().has_value(); }, 5000));
  }

  void withoutSingleInstance() {
    // A runtime folder that cannot be made, or one that is not private to
    // this user: the app starts all the same and says once why later starts
    // won't find it.
    const auto blocker = world.sandbox.root / "blocker";
    std::ofstream(blocker) << "a file";
    const auto open = world.sandbox.root / "open-run";
    std::filesystem::create_directories(open / "zevaved");
    std::filesystem::permissions(open / "zevaved", std::filesystem::perms(0755),
                                 std::filesystem::perm_options::replace);
    struct Case {
      std::filesystem::path runtime;
      QString why;  // empty: any
    };
    const Case cases[] = {
        {blocker, {}},
        {open, QString::fromStdString("The runtime folder " + (open / "zevaved").string() +
                                      " is open to other accounts (mode 0755); make it private (chmod 700), or set "
                                      "XDG_RUNTIME_DIR to a private folder of your own.")},
    };
    for (const Case& c : cases) {
      auto o = options();
      world.sandbox.setEnv("XDG_RUNTIME_DIR", c.runtime.string());
      QTest::ignoreMessage(QtWarningMsg,
                           QRegularExpression("^Ruroz runs without handing links between copies: " +
                                              (c.why.isEmpty() ? QString() : QRegularExpression::escape(c.why) + "$")));
      auto made = RurozApp::create(commandLine({kShared}), std::move(o));
      world.sandbox.setEnv("XDG_RUNTIME_DIR", (world.sandbox.root / "run").string());
      QVERIFY(made && *made);
      app = std::move(*made);
      QVERIFY(!app->handoff());
      QVERIFY(app->libraryWindow()->isVisible());
      QVERIFY(model().pendingSharedSkill().has_value());
      app.reset();
    }
  }

  void quitting() {
    struct Case {
      const char* name;
      bool close;  // closing the window, else "Quit Zevaved"
      bool edited;
      const char* answer;
      bool quits;
    };
    const Case cases[] = {
        {"quit", false, false, "", true},
        {"quit, edit kept", false, true, "Cancel", false},
        {"quit, edit discarded", false, true, "Discard Changes", true},
        {"close", true, false, "", true},
        {"close, edit kept", true, true, "Cancel", false},
    };
    for (const Case& c : cases) {
      QVERIFY2(start(), c.name);
      QSignalSpy quit(app.get(), &RurozApp::quitRequested);
      if (c.edited) edit();
      if (*c.answer) world.prompts->answer(c.answer);
      world.prompts->alerts.clear();
      if (c.close)
        app->libraryWindow()->close();
      else
        action("quitAction")->trigger();
      QVERIFY2(quit.count() == (c.quits ? 1 : 0), c.name);
      QVERIFY2(world.prompts->alerts.size() == (c.edited ? 1u : 0u), c.name);
      if (c.close) QVERIFY2(app->libraryWindow()->isVisible() == !c.quits, c.name);
      app.reset();
    }
  }
};

RUROZ_TEST(RurozAppTest)
#include "ruroz_app_test.moc"
