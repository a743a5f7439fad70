#pragma once
// A view's parts by object name, as the views' tests read them: a missing
// part reads as not shown, a missing label as "<no name>", so that a case
// can check an absence and a failure names what was looked for.
#include <QAccessible>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace ruroz_test {

// The label's text, or "<no name>" when there is no such label.
inline QString labelText(const QWidget& root, const char* name) {
  auto* label = root.findChild<QLabel*>(name);
  return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

// Whether there is a part of this name and it is shown.
inline bool shows(const QWidget& root, const char* name) {
  auto* widget = root.findChild<QWidget*>(name);
  return widget && widget->isVisibleTo(&root);
}

// What a screen reader is told of the line named `name`, when it shows: its
// role (a notification or not) and its name.
inline QString toldBy(const QWidget& view, const char* name) {
  auto* line = view.findChild<QWidget*>(name);
  if (!line || !line->isVisibleTo(&view)) return QStringLiteral("nothing shown");
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
  if (!read || read->role() != QAccessible::Notification) return QStringLiteral("not told");
  return QStringLiteral("told: ") + read->text(QAccessible::Name);
}

}  // namespace ruroz_test
