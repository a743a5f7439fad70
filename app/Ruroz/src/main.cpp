// The Ruroz desktop application.
#include <QApplication>
#include <cstdio>

#include "ruroz_app/ruroz_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  auto app = ruroz::RurozApp::create(QApplication::arguments());
  if (!app) {
    std::fprintf(stderr, "Ruroz: %s\n", app.error().toUtf8().constData());
    return 1;
  }
  if (!*app) return 0;
  return QApplication::exec();
}
