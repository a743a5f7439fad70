#pragma once
// What the sources views' tests share: a view's parts found by object name
// (null when there is none), and the refusal for a repository GitHub cannot
// find.
#include <QString>
#include <QWidget>

namespace sources_helpers {

template <class T = QWidget>
T* child(QWidget& parent, const char* name) {
  return parent.findChild<T*>(name);
}

inline constexpr char kNotFound[] =
    "GitHub couldn\u2019t find that repository, folder or revision. A private repository needs a GitHub connection "
    "in Settings \u2192 Import. Nothing was changed.";

}  // namespace sources_helpers
