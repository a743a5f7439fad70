#include "ruroz_window_shell/item_buttons.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace ruroz {

namespace {

constexpr int kFocusWidth = 2;

bool pressesButton(const QKeyEvent& key) {
  const auto modifiers = key.modifiers() & ~Qt::KeypadModifier;
  return modifiers == Qt::NoModifier &&
         (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Space);
}

}  // namespace

ItemButtons::ItemButtons(QAbstractItemView* view, Frame frame, Press press, bool pointingHand)
    : QObject(view),
      view_(view),
      viewport_(view->viewport()),
      frame_(std::move(frame)),
      press_(std::move(press)),
      pointingHand_(pointingHand) {
  viewport_->installEventFilter(this);
  view_->installEventFilter(this);
  if (pointingHand_) view_->setMouseTracking(true);
}

QModelIndex ItemButtons::buttonAt(const QPoint& at) const {
  const QModelIndex index = view_->indexAt(at);
  return (index.flags() & Qt::ItemIsEnabled) && frame_(index).contains(at) ? index : QModelIndex();
}

void ItemButtons::hold(const QModelIndex& index) {
  if (held_ == index) return;
  if (held_.isValid()) viewport_->update(frame_(held_));
  held_ = index;
  if (held_.isValid()) viewport_->update(frame_(held_));
}

bool ItemButtons::eventFilter(QObject* watched, QEvent* event) {
  // The viewport as it was watched: while the view is being destroyed it
  // is no longer one to ask.
  if (watched == viewport_) {
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        hold(mouse.button() == Qt::LeftButton ? buttonAt(mouse.position().toPoint()) : QModelIndex());
        break;
      }
      case QEvent::MouseButtonRelease: {
        const auto& mouse = static_cast<const QMouseEvent&>(*event);
        if (mouse.button() != Qt::LeftButton) break;
        const QModelIndex released = buttonAt(mouse.position().toPoint());
        const bool click = held_.isValid() && released == held_;
        hold(QModelIndex());
        if (click) press_(released);
        break;
      }
      case QEvent::MouseMove:
        if (pointingHand_)
          viewport_->setCursor(buttonAt(static_cast<const QMouseEvent&>(*event).position().toPoint()).isValid()
                                           ? Qt::PointingHandCursor
                                           : Qt::ArrowCursor);
        break;
      default:
        break;
    }
  } else if (watched == view_ && event->type() == QEvent::KeyPress) {
    // The keyboard's press of the current item's button.
    const QModelIndex current = view_->currentIndex();
    if (pressesButton(static_cast<const QKeyEvent&>(*event)) && current.isValid() &&
        (current.flags() & Qt::ItemIsEnabled) && !frame_(current).isEmpty()) {
      press_(current);
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

QSize ItemButtons::pushButtonSize(const QString& title, const QWidget* widget) {
  QStyleOptionButton option;
  option.initFrom(widget);
  option.text = title;
  const QSize text = widget->fontMetrics().size(Qt::TextShowMnemonic, title);
  option.rect.setSize(text);
  return widget->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, widget);
}

void ItemButtons::drawPushButton(QPainter* painter, const QRect& frame, const QString& title, bool enabled,
                                 bool sunken, const QWidget* widget) {
  QStyleOptionButton button;
  // Not initFrom(): the view's focus and hover are not the button's.
  button.rect = frame;
  button.text = title;
  button.palette = widget->palette();
  if (!enabled) button.palette.setCurrentColorGroup(QPalette::Disabled);
  button.direction = widget->layoutDirection();
  button.fontMetrics = widget->fontMetrics();
  button.state = sunken ? QStyle::State_Sunken : QStyle::State_Raised;
  if (enabled) button.state |= QStyle::State_Enabled;
  if (widget->isActiveWindow()) button.state |= QStyle::State_Active;
  widget->style()->drawControl(QStyle::CE_PushButton, &button, painter, widget);
}

void ItemButtons::drawBorderless(QPainter* painter, const QRect& frame, const QString& title, const QFont& font,
                                 const QPalette& palette, bool enabled) {
  painter->save();
  painter->setFont(font);
  painter->setPen(enabled ? palette.color(QPalette::Link) : palette.color(QPalette::Disabled, QPalette::ButtonText));
  painter->drawText(frame, Qt::AlignCenter, title);
  painter->restore();
}

void ItemButtons::drawFocusRing(QPainter* painter, const QRectF& around, qreal radius, const QPalette& palette) {
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  painter->setPen(QPen(palette.color(QPalette::Highlight), kFocusWidth));
  painter->setBrush(Qt::NoBrush);
  const qreal inset = kFocusWidth / 2.0;
  painter->drawRoundedRect(around.adjusted(inset, inset, -inset, -inset), radius, radius);
  painter->restore();
}

}  // namespace ruroz
