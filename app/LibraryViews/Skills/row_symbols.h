#pragma once
// Symbols as the library's painted rows draw them: tinted once per symbol,
// side, colour and pixel ratio, then taken from the pixmap cache.
#include <QColor>
#include <QPixmap>
#include <QRect>
#include <string_view>

class QPainter;

namespace ruroz {

// The symbol in `colour`, `side` logical pixels square; null for an unknown
// symbol.
QPixmap symbolPixmap(std::string_view symbol, int side, const QColor& colour, qreal ratio);
// Draws the pixmap centred in `frame`; nothing for a null one.
void drawCentred(QPainter* painter, const QRect& frame, const QPixmap& pixmap);

}  // namespace ruroz
