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
#include <memory>
#include <optional>

#include "ruroz_app/app_updater.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/view_catalogue.h"

class QMainWindow;
class QWidget;

namespace ruroz {

class ContentView;
class LinkHandoff;

class RurozApp : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // The model's surroundings; its arguments are the command line's.
    LibraryModel::Options model = LibraryModel::Options::production();
    // The views the app has built so far.
    ViewCatalogue views = appViews();
    // The update notice's; none: the app's shared notice.
    std::optional<AppUpdater::Options> updater;
  };

  // Every view of the app that fills a slot of the window shell.
  static ViewCatalogue appViews();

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

  // Links the system opened with the app: the last one is kept and handed
  // to the model at once when it can take it.
  void openURLs(const QStringList& links);
  const std::optional<QString>& incomingURL() const { return incomingURL_; }

 private:
  RurozApp() = default;

  std::unique_ptr<LibraryModel> model_;
  QMainWindow* libraryWindow_ = nullptr;
  std::optional<QString> incomingURL_;
};

}  // namespace ruroz
