// The menu bar's commands. They live on the library window's menu bar, so
// their shortcuts work while that window is the active one; Linux has no
// application menu, so the app's own commands get a "Zevaved" menu. The
// keyboard opens the menus as on the Linux desktops: Alt and a title's
// marked letter opens that menu, F10 the first one.
#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>
#include <vector>

#include "ruroz_app/ruroz_app.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/content_view.h"

namespace ruroz {

namespace {

QAction* command(QMenu* menu, const char* name, const QString& title, const QKeySequence& key = {}) {
  auto* action = menu->addAction(title);
  action->setObjectName(QString::fromLatin1(name));
  if (!key.isEmpty()) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::WindowShortcut);
  }
  return action;
}

// `title` marks its Alt letter with "&"; the letters differ within the bar.
QMenu* menu(QMenuBar* bar, const char* name, const QString& title) {
  auto* made = bar->addMenu(title);
  made->setObjectName(QString::fromLatin1(name));
  // Opened from the keyboard, a menu starts on its first item, which a
  // screen reader then speaks.
  firstItemWhenOpenedByKeys(made);
  return made;
}

}  // namespace

void RurozApp::guardedMove(const AppPlace& place) {
  if (model_->place() == place) return;
  if (model_->permitNavigation()) model_->setPlace(place);
}

void RurozApp::buildMenus() {
  LibraryModel& model = *model_;
  QMenuBar* bar = libraryWindow_->menuBar();

  QMenu* app = menu(bar, "zevavedMenu", QStringLiteral("&Zevaved"));
  connect(command(app, "aboutAction", QStringLiteral("About Zevaved")), &QAction::triggered, this,
          &RurozApp::openAbout);
  connect(
      command(app, "syncAction", QStringLiteral("Zevaved Sync\u2026"), QKeySequence(QStringLiteral("Ctrl+Shift+A"))),
      &QAction::triggered, this, [this] {
        // Given on the account page, it takes the focus in as opening it does.
        if (model_->place().kind() == AppPlace::Kind::sync) {
          if (ContentView* view = content()) view->enterPage();
          return;
        }
        guardedMove(AppPlace::Kind::sync);
      });
  connect(command(app, "checkForAppUpdatesAction", QStringLiteral("Check for App Updates\u2026")), &QAction::triggered,
          this, [this] { updater_->checkForUpdates(); });
  app->addSeparator();
  connect(command(app, "settingsAction", QStringLiteral("Settings\u2026"), QKeySequence(QStringLiteral("Ctrl+,"))),
          &QAction::triggered, this, &RurozApp::openSettings);
  app->addSeparator();
  QAction* quit = command(app, "quitAction", QStringLiteral("Quit Zevaved"), QKeySequence(QStringLiteral("Ctrl+Q")));
  connect(quit, &QAction::triggered, this, &RurozApp::requestQuit);

  QMenu* file = menu(bar, "fileMenu", QStringLiteral("&File"));
  connect(command(file, "newSkillAction", QStringLiteral("New Skill\u2026"), QKeySequence(QStringLiteral("Ctrl+N"))),
          &QAction::triggered, this, [&model] {
            if (model.permitNavigation()) model.setShowNew(true);
          });
  connect(command(file, "importFolderAction", QStringLiteral("Import Skill Folder\u2026"),
                  QKeySequence(QStringLiteral("Ctrl+O"))),
          &QAction::triggered, this, [&model] { model.importFolder(); });
  QAction* save = command(file, "saveAction", QStringLiteral("Save"), QKeySequence(QStringLiteral("Ctrl+S")));
  connect(save, &QAction::triggered, this, [&model] { model.save(); });
  const auto saveState = [save, &model] {
    save->setEnabled(model.draft() != model.baseline() && !model.savingEditor());
  };
  saveState();
  connect(&model, &LibraryModel::draftChanged, save, saveState);
  connect(&model, &LibraryModel::baselineChanged, save, saveState);
  connect(&model, &LibraryModel::savingEditorChanged, save, saveState);

  QMenu* view = menu(bar, "viewMenu", QStringLiteral("&View"));
  connect(command(view, "skillsAction", QStringLiteral("Skills"), QKeySequence(QStringLiteral("Ctrl+1"))),
          &QAction::triggered, this, [this] { guardedMove(AppPlace::Kind::skills); });
  connect(command(view, "discoverAction", QStringLiteral("Discover"), QKeySequence(QStringLiteral("Ctrl+2"))),
          &QAction::triggered, this, [this] { guardedMove(AppPlace::Kind::discover); });
  QAction* groups =
      command(view, "groupsAction", QStringLiteral("Your Groups"), QKeySequence(QStringLiteral("Ctrl+3")));
  connect(groups, &QAction::triggered, this, [&model] { model.showGroups(); });
  // A hidden, disabled command: neither listed nor reachable by its key.
  PersonalSyncSession& session = model.accountSync();
  const auto groupsState = [groups, &session] {
    groups->setVisible(session.showsGroups());
    groups->setEnabled(session.showsGroups());
  };
  groupsState();
  connect(&session, &PersonalSyncSession::groupsAvailableChanged, groups, groupsState);
  connect(command(view, "updatesAction", QStringLiteral("Updates"), QKeySequence(QStringLiteral("Ctrl+Shift+U"))),
          &QAction::triggered, this, [this] { guardedMove(AppPlace::Kind::updates); });
  connect(command(view, "removedAction", QStringLiteral("Recently Removed")), &QAction::triggered, this,
          [this] { guardedMove(AppPlace::Kind::removed); });
  view->addSeparator();
  connect(
      command(view, "quickAccessAction", QStringLiteral("Quick Access\u2026"), QKeySequence(QStringLiteral("Ctrl+K"))),
      &QAction::triggered, this, [&model] {
        if (Sheets::keyWindowHasSheet()) return;
        model.setShowQuickAccess(true);
      });
  connect(command(view, "findSkillAction", QStringLiteral("Find Skill"), QKeySequence(QStringLiteral("Ctrl+F"))),
          &QAction::triggered, this, [&model] { model.setFocusSearch(!model.focusSearch()); });
  connect(command(view, "refreshAction", QStringLiteral("Refresh Library"), QKeySequence(QStringLiteral("Ctrl+R"))),
          &QAction::triggered, this, [&model] { model.refreshAsAsked(); });

  // While the library can't be opened, the commands that work on it are
  // off: the page says why, and Try Again is the way on.
  const std::vector<QAction*> onLibrary = {
      file->findChild<QAction*>(QStringLiteral("newSkillAction")),
      file->findChild<QAction*>(QStringLiteral("importFolderAction")),
      view->findChild<QAction*>(QStringLiteral("updatesAction")),
      view->findChild<QAction*>(QStringLiteral("removedAction")),
      view->findChild<QAction*>(QStringLiteral("quickAccessAction")),
      view->findChild<QAction*>(QStringLiteral("findSkillAction")),
      view->findChild<QAction*>(QStringLiteral("refreshAction"))};
  const auto libraryState = [onLibrary, &model] {
    for (QAction* action : onLibrary)
      if (action) action->setEnabled(!model.hostFailure());
  };
  libraryState();
  connect(&model, &LibraryModel::hostFailureChanged, this, libraryState);

  QMenu* help = menu(bar, "helpMenu", QStringLiteral("&Help"));
  QAction* guide = command(help, "guideAction", QStringLiteral("How Zevaved works\u2026"));
  connect(guide, &QAction::triggered, this, [&model] { model.setShowGuide(true); });
  // Which window is the key one (and whether a sheet is on it) has no signal
  // of its own: it is read again whenever the focus or the active window
  // moves, and right before the menu opens.
  const auto guideState = [guide] { guide->setEnabled(!Sheets::keyWindowHasSheet()); };
  guideState();
  connect(help, &QMenu::aboutToShow, guide, guideState);
  connect(qApp, &QApplication::focusChanged, guide, guideState);
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, guide, guideState);

  // F10 alone: Shift+F10 stays the focused row's actions menu.
  auto* openFirst = new QAction(libraryWindow_);
  openFirst->setObjectName(QStringLiteral("openMenuBarAction"));
  openFirst->setShortcut(QKeySequence(Qt::Key_F10));
  openFirst->setShortcutContext(Qt::WindowShortcut);
  libraryWindow_->addAction(openFirst);
  connect(openFirst, &QAction::triggered, bar, [bar] {
    if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().front());
  });
}

}  // namespace ruroz
