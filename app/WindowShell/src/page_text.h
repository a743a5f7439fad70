#pragma once
// Texts of the full-window pages, which centre their lines and wrap at a
// width of their own rather than at the page's edge.
#include <QFont>
#include <QLabel>
#include <QString>

namespace ruroz::page_text {

// A plain, centred, wrapping text in `font`, as wide as it needs up to
// `maximumWidth`.
QLabel* centredText(const QString& text, const QFont& font, int maximumWidth, QWidget* parent);

// Gives the text and keeps the label as wide as its widest wrapped line in
// the label's font, so that a short text stays narrow and a long one wraps
// at `maximumWidth`.
void setCentredText(QLabel* label, const QString& text, int maximumWidth);

}  // namespace ruroz::page_text
