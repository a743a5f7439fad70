#pragma once
// The app's visual identity, drawn in code: the brand colours, which follow
// the light or dark appearance of the palette they are drawn with, the brand
// mark as a path, the word mark, the status pill and the drawn app icon.
// Sizes are in logical pixels, the unit the rest of the window uses.
#include <QColor>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>
#include <optional>

#include "ruroz_window_shell/style.h"

class QPalette;

namespace ruroz {

namespace Brand {
// Grey 32 in a light appearance, 115 in a dark one: the windows' tint.
QColor accent(const QPalette& palette);
// Grey 32 in a light appearance, 239 in a dark one: the mark and word mark.
QColor ink(const QPalette& palette);
// Black at 5.5 % in a light appearance, white at 8 % in a dark one.
QColor surface(const QPalette& palette);
// The desktop's orange and green, as bright as the appearance asks.
QColor attention(const QPalette& palette);
QColor good(const QPalette& palette);
}  // namespace Brand

struct BrandMarkShape {
  // The mark scaled uniformly to the rectangle's shorter side and centred in
  // it, as one path filled by the non-zero rule.
  static QPainterPath path(const QRectF& rect);
};

// The mark filled with the ink colour in a square of `size`.
class BrandMark : public QWidget {
  Q_OBJECT

 public:
  explicit BrandMark(qreal size, QWidget* parent = nullptr);
  qreal markSize() const { return size_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal size_;
};

// The mark and the product word in a row; `size` is the word's pixel size and
// everything else scales with it.
class BrandWordmark : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kWord = "zevaved";

  explicit BrandWordmark(qreal size, QWidget* parent = nullptr);
  QFont wordFont() const;
  // Where the mark and the word sit inside the view.
  QRectF markRect() const;
  QRectF wordRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QSizeF contentSize() const;
  QPointF contentOrigin() const;

  qreal size_;
};

// A short status in a small capsule: an optional symbol and a one-line title
// in the tint, on the brand surface colour. A title that does not fit is
// elided.
class StatusPill : public QWidget {
  Q_OBJECT

 public:
  StatusPill(const QString& title, std::optional<QString> systemImage, Style::Tint tint, QWidget* parent = nullptr);

  QString title() const { return title_; }
  void setTitle(const QString& title);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The title as drawn at the pill's present width: whole at its size hint,
  // elided at the end when the pill is narrower.
  QString shownTitle() const;
  // Space between the capsule's edge and its content: 8 across, 3 up and down.
  static QMargins padding() { return {8, 3, 8, 3}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int symbolSide() const;
  QFont labelFont() const;
  QRect titleRect() const;

  QString title_;
  std::optional<QString> systemImage_;
  Style::Tint tint_;
};

// The app icon as drawn in the About window: a dark rounded tile with the
// mark in light grey, a faint inner border and a drop shadow below. It looks
// the same in both appearances.
class AppIconTile : public QWidget {
  Q_OBJECT

 public:
  explicit AppIconTile(qreal size, QWidget* parent = nullptr);
  qreal cornerRadius() const { return 0.225 * size_; }
  qreal markInset() const { return 0.19 * size_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRectF tileRect() const;

  qreal size_;
};

}  // namespace ruroz
