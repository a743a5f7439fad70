#include "ruroz_window_shell/view_catalogue.h"

#include <QApplication>

namespace ruroz::Sheets {
namespace {

bool isSheet(const QWidget* widget) {
  return widget && widget->isWindow() && widget->isVisible() && widget->windowModality() == Qt::WindowModal &&
         qobject_cast<const QDialog*>(widget);
}

}  // namespace

bool attached(const QWidget* window) {
  if (!window) return false;
  // A sheet is a window of its own, so the application's windows hold it.
  // Walking the window's children instead would also walk widgets that are
  // being deleted (focus can move while a popup rebuilds its content).
  const auto windows = QApplication::topLevelWidgets();
  for (const QWidget* widget : windows)
    if (isSheet(widget) && widget->parentWidget() && widget->parentWidget()->window() == window) return true;
  return false;
}

bool keyWindowHasSheet() {
  const QWidget* key = QApplication::activeWindow();
  if (!key) return false;
  return isSheet(key) || attached(key);
}

}  // namespace ruroz::Sheets
