#pragma once
// What the group views' tests read alike: a view's labels and parts found by
// object name, and whether this build's collection adapter answers yet.
#include <QLabel>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "collection_session_adapter.h"
#include "group_fixture.h"
#include "widget_parts.h"

namespace group_helpers {

using ruroz_test::labelText;
using ruroz_test::shows;

// The texts of every label of this name.
inline QStringList texts(const QWidget& root, const char* name) {
  QStringList out;
  for (auto* label : root.findChildren<QLabel*>(name)) out << label->text();
  return out;
}

// The adapter of this build has no identities yet: nothing it answers about
// an input can be checked.
inline bool adapterOutline() {
  using Input = ruroz::CollectionSessionAdapter::Input;
  return Input{Input::Kind::installation, group_fixture::key(), "g"}.identity().empty();
}

}  // namespace group_helpers
