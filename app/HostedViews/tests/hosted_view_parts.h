#pragma once
// A view's parts by object name, as the hosted views' tests read them: null
// or false when there is no such part, so that a case can check its absence.
#include <QString>
#include <QWidget>
#include <string_view>

#include "widget_parts.h"

namespace hosted_parts {

template <class T = QWidget>
T* part(const QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromLatin1(name));
}

using ruroz_test::shows;

inline bool enabled(const QWidget& root, const char* name) {
  auto* widget = part(root, name);
  return widget && widget->isEnabled();
}

inline QString q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }

}  // namespace hosted_parts
