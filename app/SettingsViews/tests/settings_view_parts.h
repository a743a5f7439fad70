#pragma once
// What the settings views' tests read alike: a view's parts found by object
// name, the test stopping at once when one is missing, and a view shown.
#include <QLabel>
#include <QString>
#include <QTest>
#include <QWidget>
#include <QtGlobal>

namespace settings_parts {

// The descendant of this name and type; the test stops when there is none,
// since nothing after it could be checked.
template <class T = QWidget>
T* child(const QWidget& view, const char* name) {
  auto* found = view.findChild<T*>(QString::fromLatin1(name));
  if (!found) qFatal("no widget named %s", name);
  return found;
}

inline QString text(const QWidget& view, const char* name) { return child<QLabel>(view, name)->text(); }

// Shows the view; false when its window did not appear.
inline bool shown(QWidget& view) {
  view.show();
  return QTest::qWaitForWindowExposed(&view);
}

}  // namespace settings_parts
