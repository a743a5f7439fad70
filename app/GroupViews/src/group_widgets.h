#pragma once
// Small widget helpers that several of the group views share.
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string_view>

#include "collections/collection_exact_value.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

// Takes a widget out of its view at once (so that nothing finds it any
// more) and deletes it once the event that may be running in it returns.
inline void discard(QWidget* widget) {
  if (!widget) return;
  widget->hide();
  widget->setParent(nullptr);
  widget->deleteLater();
}

// A label of the given text style in the secondary label colour.
inline QLabel* secondaryLabel(const QString& text, const char* name, Style::Text style, QWidget* parent) {
  auto* label = plainLabel(text, name, style, parent);
  Style::setTextColor(label, Style::label(Style::Label::secondary));
  return label;
}

// An exact value under its label, found by its object name.
inline CollectionExactValue* exactValue(std::string_view label, std::string_view value, const char* name,
                                        QWidget* parent = nullptr) {
  auto* row = new CollectionExactValue(qtext(label), qtext(value), parent);
  row->setObjectName(name);
  return row;
}

}  // namespace ruroz
