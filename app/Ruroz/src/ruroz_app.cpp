#include "ruroz_app/ruroz_app.h"

#include <QMainWindow>

#include "ruroz_window_shell/content_view.h"

namespace ruroz {

ViewCatalogue RurozApp::appViews() { return {}; }

std::expected<std::unique_ptr<RurozApp>, QString> RurozApp::create(const QStringList& arguments) {
  return create(arguments, Options{});
}

std::expected<std::unique_ptr<RurozApp>, QString> RurozApp::create(const QStringList& arguments, Options options) {
  std::unique_ptr<RurozApp> app(new RurozApp);
  for (const QString& argument : arguments) options.model.arguments.push_back(argument.toStdString());
  app->model_ = std::make_unique<LibraryModel>(std::move(options.model));
  app->libraryWindow_ = new QMainWindow;
  app->libraryWindow_->setObjectName("library");
  app->libraryWindow_->setWindowTitle("zevaved");
  app->libraryWindow_->setAttribute(Qt::WA_DeleteOnClose, false);
  app->libraryWindow_->setCentralWidget(new ContentView(*app->model_, std::move(options.views), [] {}));
  app->libraryWindow_->resize(1380, 900);
  app->libraryWindow_->show();
  return app;
}

RurozApp::~RurozApp() { delete libraryWindow_; }

ContentView* RurozApp::content() const {
  return libraryWindow_ ? qobject_cast<ContentView*>(libraryWindow_->centralWidget()) : nullptr;
}

void RurozApp::openURLs(const QStringList& links) {
  if (!links.isEmpty()) incomingURL_ = links.back();
}

}  // namespace ruroz
