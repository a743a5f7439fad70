// The focus ring on the stops whose own drawing shows no focus.
#include "ruroz_window_shell/focus_rings.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>

#include "ruroz_window_shell/item_buttons.h"
#include "accessible_marks.h"
#include "ruroz_window_shell/components.h"

namespace ruroz {

namespace {

// Whether the style draws no focus of its own on `widget`: a stop made of a
// widget that is no control, a scroll area without a frame (a page that
// scrolls by the arrows), or a default push button, which the style
// outlines in the focus colour at all times.
bool drawsNoFocus(const QWidget* widget) {
  if (auto* button = qobject_cast<const QPushButton*>(widget)) return button->isDefault() && !button->isFlat();
  if (qobject_cast<const QLabel*>(widget)) return true;
  if (auto* scroll = qobject_cast<const QScrollArea*>(widget)) return scroll->frameShape() == QFrame::NoFrame;
  if (widget->isWindow()) return false;
  for (const char* control : {"QAbstractButton", "QAbstractScrollArea", "QLineEdit", "QComboBox", "QAbstractSpinBox",
                              "QAbstractSlider", "QTabBar", "QMenu", "QMenuBar", "QKeySequenceEdit", "QDialogButtonBox"})
    if (widget->inherits(control)) return false;
  return true;
}

// The ring: a see-through layer over the focused widget and its children,
// passing every click through, that assistive technology does not see.
class FocusRingLayer : public QWidget {
 public:
  FocusRingLayer() {
    setObjectName("focusRing");
    setProperty(shell_detail::kFocusRingLayerProperty, true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    ItemButtons::drawFocusRing(&painter, QRectF(rect()), 6, parentWidget() ? parentWidget()->palette() : palette());
  }
};

// Not an object of the page: no name, no role, never shown to a screen
// reader.
class FocusRingAccessible : public QAccessibleWidget {
 public:
  explicit FocusRingAccessible(QWidget* layer) : QAccessibleWidget(layer, QAccessible::NoRole) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }
};

QAccessibleInterface* focusRingAccessible(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && widget->objectName() == QLatin1String("focusRing") && dynamic_cast<FocusRingLayer*>(widget))
    return new FocusRingAccessible(widget);
  return nullptr;
}

// Puts the ring on each newly focused widget that draws none, and keeps it
// the widget's size.
class FocusRings : public QObject {
 public:
  FocusRings() {
    QAccessible::installFactory(focusRingAccessible);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == ringed_ && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) place();
    return false;
  }

 private:
  void follow(QWidget* now) {
    if (ringed_) ringed_->removeEventFilter(this);
    ringed_ = now && drawsNoFocus(now) ? now : nullptr;
    if (!ringed_) {
      if (layer_) layer_->hide();
      return;
    }
    if (!layer_) layer_ = new FocusRingLayer;
    layer_->setParent(ringed_);
    ringed_->installEventFilter(this);
    place();
    layer_->show();
  }

  void place() {
    if (!ringed_ || !layer_) return;
    layer_->setGeometry(ringed_->rect());
    layer_->raise();
  }

  QPointer<QWidget> ringed_;
  QPointer<FocusRingLayer> layer_;
};

}  // namespace

void focusRingsOnEveryStop() {
  static FocusRings* rings = [] {
    auto* made = new FocusRings;
    made->setParent(QCoreApplication::instance());
    return made;
  }();
  Q_UNUSED(rings);
}

}  // namespace ruroz
