#pragma once
// A view's parts by object name, as the views' tests read them: a missing
// part reads as not shown, a missing label as "<no name>", so that a case
// can check an absence and a failure names what was looked for.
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

}  // namespace ruroz_test
