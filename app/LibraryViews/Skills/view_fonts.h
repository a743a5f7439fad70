#pragma once
// Fonts the library views use beside the shared text styles.
#include <QFont>
#include <QFontDatabase>

namespace ruroz {

// The system's fixed-pitch font at a point size: paths and file contents.
inline QFont monospacedFont(double points) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(points);
  return font;
}

}  // namespace ruroz
