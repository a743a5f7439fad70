#pragma once
// The application: one library model for the whole run, the library window
// over it, the settings and About windows, the menu bar's commands, the
// delivery of `zevaved:` links to the model and the guard on quitting and on
// closing the library window. `main` and the window tests make it the same
// way, from the program's command line.
#include <QObject>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "ruroz_app/app_updater.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/view_catalogue.h"

class QAction;
class QMainWindow;
class QMenu;
class QWidget;

namespace ruroz {

class ContentView;
class LinkHandoff;
class SettingsRouter;
class WidgetPrompts;

class RurozApp : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // The model's surroundings; its arguments are the command line's. Left
    // without prompts, the model asks through the library window's dialogs.
    LibraryModel::Options model = modelDefaults();
    // The views the app has built so far.
    ViewCatalogue views = appViews();
    // The update notice's; none: the app's shared notice.
    std::optional<AppUpdater::Options> updater;
  };

  // Every view of the app that fills a slot of the window shell.
  static ViewCatalogue appViews();
  // The running process's surroundings, prompts left to the window.
  static LibraryModel::Options modelDefaults();

  // Makes the app for a command line (the program's path first, then
  // `--library-home <folder>` and `zevaved:` links in any order). When a copy
  // of the app already runs for the same library, the links are handed to it
  // and the result holds no app; otherwise the app listens for later copies,
  // shows and activates its library window and delivers the links.
  static std::expected<std::unique_ptr<RurozApp>, QString> create(const QStringList& arguments);
  static std::expected<std::unique_ptr<RurozApp>, QString> create(const QStringList& arguments, Options options);
  ~RurozApp() override;

  LibraryModel& model() const { return *model_; }
  QMainWindow* libraryWindow() const { return libraryWindow_; }
  ContentView* content() const;
  AppUpdater& updater() const { return *updater_; }
  // Null while the app runs without a single-instance socket.
  LinkHandoff* handoff() const { return handoff_.get(); }
  // Each null until first opened.
  QWidget* settingsWindow() const { return settingsWindow_; }
  QWidget* aboutWindow() const { return aboutWindow_; }

  // Links the system opened with the app: the last one is kept and handed
  // to the model at once when it can take it.
  void openURLs(const QStringList& links);
  const std::optional<QString>& incomingURL() const { return incomingURL_; }

  // Made on first use, brought forward afterwards.
  void openSettings();
  void openAbout();
  // Brings the library window forward and makes it the active one.
  void raiseLibraryWindow();
  // "Quit Zevaved": quits unless the unsaved-edit guard refuses.
  void requestQuit();

 signals:
  // The app is about to quit, after the guard allowed it.
  void quitRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  RurozApp() = default;

  // The menu bar's commands (app_menus.cpp).
  void buildMenus();
  // A move to `place` unless the window is there already or the guard refuses.
  void guardedMove(const AppPlace& place);
  // Hands the waiting link to the model once the window shows (link_delivery.cpp).
  void deliverSharedSkill();
  void quit();

  std::unique_ptr<LibraryModel> model_;
  std::unique_ptr<LinkHandoff> handoff_;
  std::shared_ptr<WidgetPrompts> prompts_;
  std::unique_ptr<AppUpdater> ownUpdater_;
  AppUpdater* updater_ = nullptr;
  QMainWindow* libraryWindow_ = nullptr;
  QWidget* settingsWindow_ = nullptr;
  QWidget* aboutWindow_ = nullptr;
  // The settings window's content; none: the window stays empty.
  std::function<QWidget*(LibraryModel&, SettingsRouter&, std::function<QWidget*()>)> settingsView_;
  bool windowShown_ = false;
  bool quitting_ = false;
  std::optional<QString> incomingURL_;
};

}  // namespace ruroz
