// The Ruroz desktop application.
#include <QApplication>
#include <cstdio>

#include "ruroz_app/ruroz_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The update notice keeps its settings under this name (~/.config/Ruroz),
  // beside the app's own files.
  QApplication::setApplicationName(QStringLiteral("Ruroz"));
  QApplication::setOrganizationName(QStringLiteral("Ruroz"));
  // Ties the windows to ruroz.desktop (its icon and its link handling).
  QGuiApplication::setDesktopFileName(QStringLiteral("ruroz"));
  auto app = ruroz::RurozApp::create(QApplication::arguments());
  if (!app) {
    std::fprintf(stderr, "Ruroz: %s\n", app.error().toUtf8().constData());
    return 1;
  }
  // A copy already running took the links.
  if (!*app) return 0;
  return QApplication::exec();
}
