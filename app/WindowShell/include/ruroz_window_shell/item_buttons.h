#pragma once
// Buttons that an item view's delegate paints in its rows or cells, so that a
// list of any length needs no widget per row: how they are drawn, and their
// presses. A click is a left press and release on the same item's button;
// Return, Enter or Space press the current item's. Only an enabled item's
// (Qt::ItemIsEnabled) button is pressed.
#include <QModelIndex>
#include <QObject>
#include <QPersistentModelIndex>
#include <QRect>
#include <QSize>
#include <functional>

class QAbstractItemView;
class QFont;
class QKeyEvent;
class QPainter;
class QPalette;
class QPoint;
class QWidget;

namespace ruroz {

class ItemButtons : public QObject {
  Q_OBJECT

 public:
  // Where the item's button is in the view's viewport; empty when it has none.
  using Frame = std::function<QRect(const QModelIndex&)>;
  using Press = std::function<void(const QModelIndex&)>;

  // Watches `view` and its viewport (and is owned by the view). With
  // `pointingHand`, the pointer shows a hand over an enabled button, as over
  // a link.
  ItemButtons(QAbstractItemView* view, Frame frame, Press press, bool pointingHand);

  // The button the pointer holds down, drawn sunken until it is released.
  QModelIndex held() const { return held_; }

  // The size QPushButton gives itself for this title in `widget`'s style and
  // font.
  static QSize pushButtonSize(const QString& title, const QWidget* widget);
  // A push button in `widget`'s style and palette.
  static void drawPushButton(QPainter* painter, const QRect& frame, const QString& title, bool enabled, bool sunken,
                             const QWidget* widget);
  // A borderless button: its title centred in the link colour, or in the
  // disabled button text colour.
  static void drawBorderless(QPainter* painter, const QRect& frame, const QString& title, const QFont& font,
                             const QPalette& palette, bool enabled);
  // The ring around the control that has the keyboard focus.
  static void drawFocusRing(QPainter* painter, const QRectF& around, qreal radius, const QPalette& palette);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QModelIndex buttonAt(const QPoint& at) const;
  void hold(const QModelIndex& index);

  QAbstractItemView* view_;
  QWidget* viewport_;
  Frame frame_;
  Press press_;
  bool pointingHand_;
  QPersistentModelIndex held_;
};

}  // namespace ruroz
