#pragma once
// The wrapping secondary text of the GitHub import sheet and the skill
// directory.
#include <QLabel>
#include <QString>
#include <QWidget>

#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

// A label of the given text style that wraps, in the secondary label colour.
inline QLabel* wrappingSecondaryLabel(const QString& text, const char* name, Style::Text style, QWidget* parent) {
  QLabel* label = plainLabel(text, name, style, parent);
  label->setWordWrap(true);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

}  // namespace ruroz
