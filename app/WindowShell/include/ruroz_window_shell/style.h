#pragma once
// The text styles and label colours every view takes its fonts and secondary
// colours from, and the app's appearance setting. Fonts derive from the
// application font, so a platform font choice carries through.
#include <QColor>
#include <QFont>
#include <functional>
#include <string_view>

class QApplication;
class QPalette;
class QWidget;

namespace ruroz::Style {

enum class Text { body, title2, title3, headline, callout, caption };
enum class Label { primary, secondary, tertiary, quaternary };

// The application font at the style's size: title 2 17 pt, title 3 15,
// headline 13 semibold, callout 12, caption 10; body is the font itself.
QFont font(Text style);
QFont font(Text style, QFont::Weight weight);

// The fixed-pitch font code, paths and file contents are set in: the
// desktop's fixed font when the family it resolves to is fixed pitch, else
// that font in a family that is (looked for once a run). With `points`, at
// that size.
QFont monospacedFont();
QFont monospacedFont(double points);

// The palette's text colour at the label's opacity (100, 55, 30, 18 %).
QColor labelColor(Label label, const QPalette& palette);

// A colour picked from the palette a view is drawn with, so that it follows
// the appearance without rebuilding the view.
using Tint = std::function<QColor(const QPalette&)>;
Tint label(Label label);
Tint fixed(QColor color);

// Colours a widget's text (and what it draws in its foreground colour) with
// the tint's colour, picked again from its parent's palette whenever the
// appearance changes; a later call replaces the tint.
void setTextColor(QWidget* widget, Tint tint);
// The same with a label colour.
void setLabelColor(QWidget* widget, Label label);

// "Dark" and "Light" give a dark or light Fusion palette; anything else
// ("System") brings back the platform's own style and palette.
void applyAppearance(QApplication& app, std::string_view appearance);

// A palette is dark when its window colour's lightness is under one half.
bool isDark(const QPalette& palette);

}  // namespace ruroz::Style
