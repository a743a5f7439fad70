#include "brand.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPathStroker>
#include <QtMath>
#include <cmath>

#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

QColor grey(int level) { return QColor(level, level, level); }

QColor byAppearance(const QPalette& palette, QColor light, QColor dark) {
  return Style::isDark(palette) ? dark : light;
}

QPainterPath stroked(const QPainterPath& lines, qreal width) {
  QPainterPathStroker stroker;
  stroker.setWidth(width);
  stroker.setCapStyle(Qt::FlatCap);
  stroker.setJoinStyle(Qt::MiterJoin);
  stroker.setMiterLimit(10);
  return stroker.createStroke(lines);
}

// The mark in its 64 × 64 design square, built once.
const QPainterPath& designMark() {
  static const QPainterPath mark = [] {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRect(27, 5, 10, 18);
    path.addRect(27, 41, 10, 18);
    path.addRect(5, 27, 18, 10);
    path.addEllipse(QRectF(44, 26, 12, 12));
    QPainterPath segments;
    segments.moveTo(12, 12);
    segments.lineTo(24, 24);
    segments.moveTo(40, 40);
    segments.lineTo(52, 52);
    segments.moveTo(12, 52);
    segments.lineTo(24, 40);
    path.addPath(stroked(segments, 8));
    QPainterPath corner;
    corner.moveTo(41, 10);
    corner.lineTo(53, 10);
    corner.lineTo(53, 22);
    path.addPath(stroked(corner, 7));
    // addPath takes the added path's rule; the whole mark fills by winding.
    path.setFillRule(Qt::WindingFill);
    return path;
  }();
  return mark;
}

// A point size that gives `pixels` on the widget's screen, so that drawn
// text keeps its proportion to the drawn shapes.
qreal pointsForPixels(const QWidget* widget, qreal pixels) {
  const int dpi = widget->logicalDpiY();
  return pixels * 72.0 / (dpi > 0 ? dpi : 96);
}

}  // namespace

namespace Brand {
QColor accent(const QPalette& palette) { return byAppearance(palette, grey(32), grey(115)); }
QColor ink(const QPalette& palette) { return byAppearance(palette, grey(32), grey(239)); }
QColor surface(const QPalette& palette) {
  return byAppearance(palette, QColor(0, 0, 0, qRound(0.055 * 255)), QColor(255, 255, 255, qRound(0.08 * 255)));
}
QColor attention(const QPalette& palette) { return byAppearance(palette, QColor(255, 149, 0), QColor(255, 159, 10)); }
QColor good(const QPalette& palette) { return byAppearance(palette, QColor(52, 199, 89), QColor(48, 209, 88)); }
}  // namespace Brand

QPainterPath BrandMarkShape::path(const QRectF& rect) {
  const qreal s = std::min(rect.width(), rect.height()) / 64.0;
  QTransform fit;
  fit.translate(rect.center().x() - 32 * s, rect.center().y() - 32 * s);
  fit.scale(s, s);
  QPainterPath mapped = fit.map(designMark());
  mapped.setFillRule(Qt::WindingFill);
  return mapped;
}

BrandMark::BrandMark(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
  setObjectName("brandMark");
  setFixedSize(sizeHint());
}

QSize BrandMark::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_));
  return {side, side};
}

void BrandMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QRectF square(0, 0, size_, size_);
  square.moveCenter(QRectF(rect()).center());
  painter.fillPath(BrandMarkShape::path(square), Brand::ink(palette()));
}

BrandWordmark::BrandWordmark(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
  setObjectName("wordmark");
  setAccessibleName(kWord);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont BrandWordmark::wordFont() const {
  QFont font = QApplication::font();
  font.setPointSizeF(pointsForPixels(this, size_));
  font.setWeight(QFont::ExtraBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, -0.045 * size_);
  return font;
}

QSizeF BrandWordmark::contentSize() const {
  const QFontMetricsF metrics(wordFont());
  const qreal mark = 1.35 * size_;
  return {mark + 0.4 * size_ + metrics.horizontalAdvance(kWord), std::max(mark, metrics.height())};
}

QPointF BrandWordmark::contentOrigin() const {
  const QSizeF content = contentSize();
  return {(width() - content.width()) / 2, (height() - content.height()) / 2};
}

QRectF BrandWordmark::markRect() const {
  const qreal mark = 1.35 * size_;
  const QPointF origin = contentOrigin();
  return {origin.x(), origin.y() + (contentSize().height() - mark) / 2, mark, mark};
}

QRectF BrandWordmark::wordRect() const {
  const QFontMetricsF metrics(wordFont());
  const QRectF mark = markRect();
  const qreal left = mark.right() + 0.4 * size_;
  return {left, mark.center().y() - metrics.height() / 2, metrics.horizontalAdvance(kWord), metrics.height()};
}

QSize BrandWordmark::sizeHint() const {
  const QSizeF content = contentSize();
  return {static_cast<int>(std::ceil(content.width())), static_cast<int>(std::ceil(content.height()))};
}

void BrandWordmark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor ink = Brand::ink(palette());
  painter.fillPath(BrandMarkShape::path(markRect()), ink);
  painter.setFont(wordFont());
  painter.setPen(ink);
  painter.drawText(wordRect(), Qt::AlignLeft | Qt::AlignVCenter, kWord);
}

StatusPill::StatusPill(const QString& title, std::optional<QString> systemImage, Style::Tint tint, QWidget* parent)
    : QWidget(parent), title_(title), systemImage_(std::move(systemImage)), tint_(std::move(tint)) {
  setObjectName("statusPill");
  setAccessibleName(title);
  if (systemImage_) setProperty("symbol", *systemImage_);
  // The capsule hugs its content; it may only shrink, eliding the title.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void StatusPill::setTitle(const QString& title) {
  title_ = title;
  setAccessibleName(title);
  updateGeometry();
  update();
}

QFont StatusPill::labelFont() const { return Style::font(Style::Text::caption, QFont::Medium); }

int StatusPill::symbolSide() const {
  if (!systemImage_) return 0;
  return QFontMetrics(labelFont()).ascent();
}

QSize StatusPill::sizeHint() const {
  const QFontMetrics metrics(labelFont());
  const QMargins pad = padding();
  const int symbol = symbolSide();
  // Measured in fractions and rounded up: a title whose advance has a fraction
  // would otherwise not fit the width the pill asks for and be elided.
  const int title = qCeil(QFontMetricsF(labelFont()).horizontalAdvance(title_));
  const int width = pad.left() + (symbol > 0 ? symbol + 4 : 0) + title + pad.right();
  return {width, pad.top() + std::max(metrics.height(), symbol) + pad.bottom()};
}

QSize StatusPill::minimumSizeHint() const {
  const QSize hint = sizeHint();
  const QMargins pad = padding();
  const int symbol = symbolSide();
  return {pad.left() + (symbol > 0 ? symbol + 4 : 0) + QFontMetrics(labelFont()).height() + pad.right(), hint.height()};
}

void StatusPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF capsule = QRectF(rect());
  const qreal radius = capsule.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(Brand::surface(palette()));
  painter.drawRoundedRect(capsule, radius, radius);

  const QColor tint = tint_ ? tint_(palette()) : palette().color(QPalette::WindowText);
  const QRect content = rect().marginsRemoved(padding());
  if (const int side = symbolSide(); side > 0) {
    const QPixmap symbol = Symbols::pixmap(systemImage_->toStdString(), side, tint, devicePixelRatioF());
    if (!symbol.isNull()) painter.drawPixmap(content.left(), content.top() + (content.height() - side) / 2, symbol);
  }
  painter.setFont(labelFont());
  painter.setPen(tint);
  painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
}

QRect StatusPill::titleRect() const {
  QRect content = rect().marginsRemoved(padding());
  if (const int side = symbolSide(); side > 0) content.setLeft(content.left() + side + 4);
  return content;
}

QString StatusPill::shownTitle() const {
  return QFontMetricsF(labelFont()).elidedText(title_, Qt::ElideRight, titleRect().width());
}

AppIconTile::AppIconTile(qreal size, QWidget* parent) : QWidget(parent), size_(size) {
  setObjectName("appIconTile");
  setFixedSize(sizeHint());
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, qRound(0.2 * 255)));
  shadow->setBlurRadius(0.06 * size_);
  shadow->setOffset(0, 0.03 * size_);
  setGraphicsEffect(shadow);
}

QSize AppIconTile::sizeHint() const {
  const int side = static_cast<int>(std::ceil(size_));
  return {side, side};
}

QRectF AppIconTile::tileRect() const {
  QRectF tile(0, 0, size_, size_);
  tile.moveCenter(QRectF(rect()).center());
  return tile;
}

void AppIconTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF tile = tileRect();
  const qreal radius = cornerRadius();

  QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
  fill.setColorAt(0, grey(48));
  fill.setColorAt(1, grey(22));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(tile, radius, radius);

  const qreal inset = markInset();
  painter.fillPath(BrandMarkShape::path(tile.adjusted(inset, inset, -inset, -inset)), QColor(244, 244, 242));

  // The border lies inside the edge: the stroke's centre line is half its
  // width in.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(255, 255, 255, qRound(0.09 * 255)), 1));
  painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
}

}  // namespace ruroz
