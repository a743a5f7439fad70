#include "Detail/reader_theme.h"

#include <QApplication>
#include <QPalette>
#include <algorithm>

#include "ruroz_window_shell/style.h"

namespace ruroz {

ReaderTheme::ReaderTheme() {
  body_ = QApplication::font();
  body_.setPointSizeF(bodySize);
  code_ = Style::monospacedFont();
  codeBlock_ = code_;
  codeBlock_.setPointSizeF(codeSize);
  for (std::size_t n = 0; n < headings.size(); ++n) {
    headingFonts_[n] = body_;
    headingFonts_[n].setPointSizeF(headings[n].size);
    headingFonts_[n].setWeight(QFont::DemiBold);
  }
}

const ReaderTheme& ReaderTheme::shared() {
  static const ReaderTheme theme;
  return theme;
}

QFont ReaderTheme::headingFont(int level) const {
  return headingFonts_[static_cast<std::size_t>(std::clamp(level, 1, 6) - 1)];
}

QColor ReaderTheme::primary(const QPalette& palette, double opacity) {
  QColor color = palette.color(QPalette::WindowText);
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

QColor ReaderTheme::secondary(const QPalette& palette, double opacity) {
  QColor color = Style::labelColor(Style::Label::secondary, palette);
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

QColor ReaderTheme::link(const QPalette& palette) { return palette.color(QPalette::Link); }

}  // namespace ruroz
