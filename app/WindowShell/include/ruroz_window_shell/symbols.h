#pragma once
// The system symbol names the views ask for, drawn with the desktop's icon
// theme (freedesktop names) or, where the theme has no such icon, the
// widget style's standard icons. Symbols are drawn as one-colour
// silhouettes, like the symbols they stand for. A widget that shows a symbol
// keeps its name in the `symbol` property.
#include <QIcon>
#include <QPixmap>
#include <QWidget>
#include <string_view>

#include "ruroz_window_shell/style.h"

class QAbstractButton;
class QAction;

namespace ruroz {
namespace Symbols {

// The freedesktop icon name the symbol maps to; empty for an unknown symbol.
QString themeName(std::string_view symbol);

// The symbol's icon; empty for a name the table does not know.
QIcon icon(std::string_view symbol);

// The symbol as a silhouette in `color`, `side` logical pixels square; null
// when the symbol is unknown or nothing can draw it.
QPixmap pixmap(std::string_view symbol, int side, const QColor& color, qreal devicePixelRatio = 1.0);

// Puts the symbol's icon on a button or an action and names the symbol in its
// `symbol` property.
void setSymbol(QAbstractButton* button, std::string_view symbol);
void setSymbol(QAction* action, std::string_view symbol);

}  // namespace Symbols

// A symbol drawn at a size in a colour of the palette, centred in the view's
// rectangle. An unknown symbol draws nothing.
class SymbolView : public QWidget {
  Q_OBJECT

 public:
  SymbolView(std::string_view symbol, int side, Style::Tint tint, QWidget* parent = nullptr);

  QString symbol() const { return property("symbol").toString(); }
  int side() const { return side_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int side_;
  Style::Tint tint_;
};

}  // namespace ruroz
