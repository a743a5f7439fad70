#pragma once
// The light and dark palettes the shell's drawing tests paint against.
#include <QColor>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <memory>

namespace shell_palettes {

inline QPalette lightPalette() { return std::unique_ptr<QStyle>(QStyleFactory::create("Fusion"))->standardPalette(); }

inline QPalette darkPalette() {
  QPalette p = lightPalette();
  p.setColor(QPalette::Window, QColor(40, 40, 40));
  p.setColor(QPalette::WindowText, QColor(236, 236, 236));
  return p;
}

}  // namespace shell_palettes
