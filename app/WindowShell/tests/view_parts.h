#pragma once
// A view's parts found by object name, for the views' tests.
#include <QObject>
#include <QWidget>
#include <QtGlobal>

namespace view_parts {

// The descendant of this name and type; the test stops at once when there is
// none, since nothing after it could be checked.
template <class T = QWidget>
T* part(const QObject& view, const char* name) {
  auto* found = view.findChild<T*>(name);
  if (!found) qFatal("no %s in %s", name, qPrintable(view.objectName()));
  return found;
}

}  // namespace view_parts
