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
  const auto dialogs = window->findChildren<QDialog*>();
  for (const QDialog* dialog : dialogs)
    if (isSheet(dialog) && dialog->parentWidget() && dialog->parentWidget()->window() == window) return true;
  return false;
}

bool keyWindowHasSheet() {
  const QWidget* key = QApplication::activeWindow();
  if (!key) return false;
  return isSheet(key) || attached(key);
}

}  // namespace ruroz::Sheets
