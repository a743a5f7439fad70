#pragma once
// What the group views' tests read alike: a view's labels and parts found by
// object name, and whether this build's collection adapter answers yet.
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "collection_session_adapter.h"
#include "group_fixture.h"

namespace group_helpers {

// The label's text, or "<no name>" when there is no such label.
inline QString labelText(const QWidget& root, const char* name) {
  auto* label = root.findChild<QLabel*>(name);
  return label ? label->text() : QStringLiteral("<no %1>").arg(name);
}

// The texts of every label of this name.
inline QStringList texts(const QWidget& root, const char* name) {
  QStringList out;
  for (auto* label : root.findChildren<QLabel*>(name)) out << label->text();
  return out;
}

// Whether there is a part of this name and it is shown.
inline bool shows(const QWidget& root, const char* name) {
  auto* widget = root.findChild<QWidget*>(name);
  return widget && widget->isVisibleTo(&root);
}

// The adapter of this build has no identities yet: nothing it answers about
// an input can be checked.
inline bool adapterOutline() {
  using Input = ruroz::CollectionSessionAdapter::Input;
  return Input{Input::Kind::installation, group_fixture::key(), "g"}.identity().empty();
}

}  // namespace group_helpers
