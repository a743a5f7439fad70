// Keeping the focus where the person acted.
#include "ruroz_window_shell/focus_keeping.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "accessible_marks.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "ruroz_window_shell/components.h"

namespace ruroz {

namespace {

// Gives `control` the focus even while it is turned off, and keeps it off:
// a control that is off refuses setFocus.
void takeFocusEvenOff(QWidget* control) {
  const bool on = control->isEnabled();
  if (!on) control->setEnabled(true);
  control->setFocus(Qt::OtherFocusReason);
  if (!on) setEnabledKeepingFocus(control, false);
}

bool shownNamed(QWidget* within, const QString& name) {
  for (QWidget* found : within->findChildren<QWidget*>(name))
    if (found->isVisible() && found->focusPolicy() != Qt::NoFocus) return true;
  return false;
}

}  // namespace

namespace {

// Gives a window the focus back on a dialog's opener once the dialog has
// closed: at once, and again as the window becomes active with the focus
// nowhere in it. A window system makes the window active when it pleases
// (a window manager after the dialog has gone), and Qt then gives the focus
// to the window's focused control only while that is on: the opener turned
// off by the work the closing started refuses it, and the window would have
// none. Done once the window is active with its focus in it.
// The control a dialog's work gave the focus to, kept on the dialog until
// it closes.
class FocusAfterClosing final : public QObject {
 public:
  // Known by its name: a class without its own meta-object is no type
  // findChildren tells apart.
  static constexpr const char* kName = "focusAfterClosing";
  explicit FocusAfterClosing(QObject* dialog) : QObject(dialog) { setObjectName(QString::fromLatin1(kName)); }
  static FocusAfterClosing* of(QObject* dialog) {
    return static_cast<FocusAfterClosing*>(
        dialog->findChild<QObject*>(QString::fromLatin1(kName), Qt::FindDirectChildrenOnly));
  }
  QPointer<QWidget> control;
  bool nowhere = false;
};

class ReturnsToOpener final : public QObject {
 public:
  ReturnsToOpener(QWidget* window, QWidget* opener, QString name, QStringList around,
                  std::vector<QPointer<QWidget>> parts)
      : QObject(window),
        window_(window),
        opener_(opener),
        name_(std::move(name)),
        around_(std::move(around)),
        parts_(std::move(parts)) {}

  void watch() {
    window_->installEventFilter(this);
    // After what the closing does (a view rebuilt, a write-back), which may
    // hide the control.
    QTimer::singleShot(0, this, [this] {
      if (!window_->isVisible() || !give()) {
        deleteLater();
        return;
      }
      window_->activateWindow();
      done();
    });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::WindowActivate)
      QTimer::singleShot(0, this, [this] {
        // Only while the window's focus is still where this gave it: a view
        // that moved it on (to a row it opened) keeps it there.
        if (!focusedHere() && given_ && window_->focusWidget() == given_) takeFocusEvenOff(given_);
        if (!given_ || window_->focusWidget() != given_) deleteLater();
        else done();
      });
    return false;
  }

 private:
  bool focusedHere() const {
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->window() == window_;
  }
  // Active with its focus in it: the window keeps it from here on.
  void done() {
    if (window_->isActiveWindow() && focusedHere()) deleteLater();
  }
  // The opener, or the control of its name that its part drew in its place
  // meanwhile, or else the next stop around it in its part; one turned off
  // by the work the dialog left running takes the focus all the same, as
  // the window would give it to none. False when none shows.
  bool give() {
    if (opener_ && opener_->isVisible()) {
      takeFocusEvenOff(opener_);
    } else if (QWidget* placed = window_->focusWidget(); placed && placed != opener_ && placed->isVisible()) {
      // The closing placed the focus itself, on what the dialog's work made
      // (the row Quick Access opened): it stays there.
      return false;
    } else if (!name_.isEmpty() && shownNamed(window_, name_)) {
      if (!focusAfresh(window_, name_)) return false;
    } else if (QWidget* next = nextStopAround()) {
      takeFocusEvenOff(next);
    } else {
      return false;
    }
    given_ = window_->focusWidget();
    return true;
  }
  // The stop Tab would have gone on to from the opener that still shows, in
  // the smallest part around it still shown.
  QWidget* nextStopAround() const {
    for (const QPointer<QWidget>& part : parts_) {
      if (!part || !part->isVisible()) continue;
      for (const QString& each : around_)
        if (QWidget* next = shell_detail::shownStopNamed(part, each)) return next;
    }
    return nullptr;
  }

  QWidget* window_;
  QPointer<QWidget> opener_;
  QString name_;
  QStringList around_;
  std::vector<QPointer<QWidget>> parts_;
  // The control this gave the window's focus to.
  QPointer<QWidget> given_;
};

}  // namespace

void focusReturnsToOpener(QDialog* dialog) {
  // The control with the keys; with no window active (a click in a window
  // the window system did not make active), the focus of the window the
  // dialog is over.
  QWidget* focus = QApplication::focusWidget();
  if (!focus && dialog->parentWidget()) focus = dialog->parentWidget()->window()->focusWidget();
  focusReturnsToOpener(dialog, focus);
}

void focusReturnsToOpener(QDialog* dialog, QWidget* control) {
  const QPointer<QWidget> opener = control;
  if (!opener || opener->window() == dialog) return;
  const QPointer<QWidget> window = opener->window();
  // Where the focus goes when the opener went with the dialog's work (a
  // banner dismissed, a row built anew) and no control of its name took its
  // place: the stop Tab would have gone on to from it that still shows, in
  // the smallest part around it still shown, not whatever comes first in the
  // window (the sidebar).
  const QString name = opener->objectName();
  const QStringList around = shell_detail::stopsAround(opener, nullptr, true);
  // Not the window's whole content, with its sidebar: the window places the
  // focus in it (a page entered) itself.
  std::vector<QPointer<QWidget>> parts;
  for (QWidget* part = opener->parentWidget(); part && part != window && !part->findChild<AppSidebar*>();
       part = part->parentWidget())
    parts.emplace_back(part);
  const QPointer<QDialog> closing = dialog;
  QObject::connect(dialog, &QDialog::finished, qApp, [closing, opener, window, name, around, parts] {
    if (!window || !window->isVisible()) return;
    // The dialog's work placed the focus: it goes there, and not by way of
    // the opener.
    const FocusAfterClosing* after = closing ? FocusAfterClosing::of(closing) : nullptr;
    if (after && after->nowhere) return;
    if (after && after->control && after->control->window() == window && after->control->isVisible()) {
      (new ReturnsToOpener(window, after->control, after->control->objectName(), {}, {}))->watch();
      return;
    }
    (new ReturnsToOpener(window, opener, name, around, parts))->watch();
  });
}

void focusAfterClosing(QDialog* dialog, QWidget* control) {
  FocusAfterClosing* after = FocusAfterClosing::of(dialog);
  if (!after) after = new FocusAfterClosing(dialog);
  after->control = control;
}

void focusStaysAfterClosing(QDialog* dialog) {
  FocusAfterClosing* after = FocusAfterClosing::of(dialog);
  if (!after) after = new FocusAfterClosing(dialog);
  after->nowhere = true;
}

void returnFocusToOpener(QWidget* window, QWidget* opener, const QString& openerName) {
  if (window && window->isVisible()) (new ReturnsToOpener(window, opener, openerName, {}, {}))->watch();
}

namespace shell_detail {

QStringList stopsAround(QWidget* control, QWidget* place, bool asTabGoes) {
  QWidget* window = control->window();
  QStringList after;
  QStringList before;
  bool passed = false;
  for (QWidget* each = window->nextInFocusChain(); each && each != window; each = each->nextInFocusChain()) {
    if (each == control) {
      passed = true;
      continue;
    }
    if ((place && !place->isAncestorOf(each)) || !(each->focusPolicy() & Qt::TabFocus) ||
        each->objectName().isEmpty() || each->isWindow())
      continue;
    if (passed)
      after << each->objectName();
    else
      before.prepend(each->objectName());
  }
  if (asTabGoes) return after + before;
  QStringList nearest;
  for (qsizetype i = 0; i < std::max(after.size(), before.size()); ++i) {
    if (i < after.size()) nearest << after[i];
    if (i < before.size()) nearest << before[i];
  }
  return nearest;
}

QWidget* shownStopNamed(QWidget* place, const QString& name) {
  if (!place || name.isEmpty()) return nullptr;
  for (QWidget* found : place->findChildren<QWidget*>(name))
    if (found->isVisible() && (found->focusPolicy() & Qt::TabFocus) && !found->focusProxy()) return found;
  return nullptr;
}

}  // namespace shell_detail

namespace {

// Gives a sheet's first stop the focus as the sheet shows and as it becomes
// active with no focus of its own.
class OpensOnFirstStop final : public QObject {
 public:
  OpensOnFirstStop(QDialog* sheet, QWidget* first) : QObject(sheet), sheet_(sheet), first_(first) {
    sheet->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == sheet_ && (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate))
      QTimer::singleShot(0, this, [this] { take(); });
    return false;
  }

 private:
  void take() {
    if (!sheet_ || !first_ || !sheet_->isVisible() || !first_->isVisible()) return;
    QWidget* focus = sheet_->focusWidget();
    // Where the person (or the sheet) put the focus, it stays.
    if (focus && focus->isVisible() && (focus->isEnabled() || focus == first_) &&
        (focus->hasFocus() || !sheet_->isActiveWindow()))
      return;
    takeFocusEvenOff(first_);
  }

  // Widgets' pointers: the filter outlives the sheet's own destructor.
  QPointer<QWidget> sheet_;
  QPointer<QWidget> first_;
};

}  // namespace

void readsFromConsent(QDialog* sheet, const QString& description, const std::vector<QWidget*>& leading,
                      QWidget* content) {
  shell_detail::describeSheet(sheet, description);
  std::vector<QWidget*> order;
  for (QWidget* stop : leading)
    if (stop) order.push_back(stop);
  if (order.empty()) return;
  // The content's stops as they stand in the chain now, before the leading
  // ones are moved in front of them.
  std::vector<QWidget*> contentStops;
  if (content)
    for (QWidget* at = content->nextInFocusChain(); at && at != content; at = at->nextInFocusChain()) {
      if (!content->isAncestorOf(at)) break;
      if (at->focusPolicy() & Qt::TabFocus) contentStops.push_back(at);
    }
  QWidget* last = order.front();
  for (auto stop = order.begin() + 1; stop != order.end(); ++stop) {
    QWidget::setTabOrder(last, *stop);
    last = *stop;
  }
  for (QWidget* stop : contentStops) {
    QWidget::setTabOrder(last, stop);
    last = stop;
  }
  order.front()->setFocus();
  new OpensOnFirstStop(sheet, order.front());
}

void tabAfter(QWidget* drawnFirst, const std::vector<QWidget*>& later) {
  QWidget* last = nullptr;
  // The window's chain, once round.
  for (QWidget* next = drawnFirst->nextInFocusChain(); next && next != drawnFirst; next = next->nextInFocusChain())
    if (drawnFirst->isAncestorOf(next) && (next->focusPolicy() & Qt::TabFocus)) last = next;
  if (!last) return;
  for (QWidget* widget : later) {
    if (!widget || !(widget->focusPolicy() & Qt::TabFocus)) continue;
    QWidget::setTabOrder(last, widget);
    last = widget;
  }
}

bool focusFirstStop(QWidget* page, const QWidget* skipped, bool orSkipped) {
  QWidget* fallback = nullptr;
  // The window's chain, once round from the page.
  for (QWidget* each = page->nextInFocusChain(); each && each != page; each = each->nextInFocusChain()) {
    if (!page->isAncestorOf(each) || !each->isVisible() || !each->isEnabled() || !(each->focusPolicy() & Qt::TabFocus))
      continue;
    if (each == skipped) {
      fallback = each;
      continue;
    }
    each->setFocus(Qt::TabFocusReason);
    return true;
  }
  if (!fallback || !orSkipped) return false;
  fallback->setFocus(Qt::TabFocusReason);
  return true;
}

void setEnabledKeepingFocus(QWidget* control, bool enabled) {
  if (enabled || !control->isEnabled() || control->window()->focusWidget() != control) {
    control->setEnabled(enabled);
    return;
  }
  // The disabled mark alone, without the hand-over setEnabled makes; the
  // input events, clicks and shortcuts of a widget so marked are refused as
  // for any disabled one, and setEnabled(true) turns it on as usual.
  control->setAttribute(Qt::WA_Disabled, true);
  // What setEnabled sends besides: the redrawing, and the state to
  // assistive technology.
  QEvent changed(QEvent::EnabledChange);
  QCoreApplication::sendEvent(control, &changed);
  QAccessible::State state;
  state.disabled = true;
  QAccessibleStateChangeEvent told(control, state);
  QAccessible::updateAccessibility(&told);
}

namespace {

// Marks each widget with the enabled state it was last told of: a control
// whose disabled mark is set but not yet told is being turned off right now,
// Qt's hand-over of its focus coming between the two.
constexpr const char* kToldDisabledProperty = "toldDisabled";

class EnabledChangesSeen final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::EnabledChange && watched->isWidgetType())
      watched->setProperty(kToldDisabledProperty, !static_cast<QWidget*>(watched)->isEnabled());
    return false;
  }
};

bool tabStop(const QWidget* widget) {
  return widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

}  // namespace

void watchEnabledChanges() {
  static EnabledChangesSeen* seen = [] {
    auto* made = new EnabledChangesSeen;
    made->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(made);
    return made;
  }();
  Q_UNUSED(seen);
}

void focusRetakenOnActivation(QWidget* window) {
  // After Qt's own hand-back, which comes once the window is told it is active.
  QTimer::singleShot(0, window, [window] {
    QWidget* focus = window->focusWidget();
    if (!window->isActiveWindow() || !focus || !focus->isVisible() || focus->isEnabled() ||
        QApplication::focusWidget() == focus)
      return;
    takeFocusEvenOff(focus);
  });
}

bool focusKeptInPlace(QWidget* window) {
  QWidget* focus = window->focusWidget();
  if (!focus) return false;
  // Turned off this moment, still shown: it keeps the focus.
  if (focus->isVisible() && focus->testAttribute(Qt::WA_Disabled) &&
      !focus->property(kToldDisabledProperty).toBool())
    return true;
  if (focus->isVisible()) return false;
  // Hidden: the nearest stop in the smallest shown part around it.
  QWidget* gone = focus;
  for (QWidget* around = focus->parentWidget(); around && around != window; around = around->parentWidget()) {
    if (!around->isVisible()) {
      gone = around;
      continue;
    }
    QWidget* before = nullptr;
    bool after = false;
    for (QWidget* each = window->nextInFocusChain(); each && each != window; each = each->nextInFocusChain()) {
      if (each == focus) {
        after = true;
        continue;
      }
      if (!around->isAncestorOf(each) || gone->isAncestorOf(each) || !tabStop(each)) continue;
      if (after) {
        each->setFocus(Qt::OtherFocusReason);
        return true;
      }
      before = each;
    }
    if (before) {
      before->setFocus(Qt::OtherFocusReason);
      return true;
    }
    gone = around;
  }
  return false;
}

bool focusAfresh(QWidget* within, const QString& objectName) {
  for (QWidget* found : within->findChildren<QWidget*>(objectName)) {
    if (!found->isVisible() || found->focusPolicy() == Qt::NoFocus) continue;
    takeFocusEvenOff(found);
    return found->window()->focusWidget() == found;
  }
  return false;
}

namespace {

// The object names from `within` (left out) down to `widget`, unnamed
// widgets passed over.
QStringList namesDown(const QWidget* within, const QWidget* widget) {
  QStringList names;
  for (const QWidget* each = widget; each && each != within; each = each->parentWidget())
    if (!each->objectName().isEmpty()) names.prepend(each->objectName());
  return names;
}

// The shown widget inside `within` reached by `names`, one that takes the
// focus when `stop`.
QWidget* reachedBy(QWidget* within, const QStringList& names, bool stop) {
  for (QWidget* found : within->findChildren<QWidget*>(names.last())) {
    if (!found->isVisible() || (stop && found->focusPolicy() == Qt::NoFocus)) continue;
    if (namesDown(within, found) == names) return found;
  }
  return nullptr;
}

}  // namespace

bool focusAfreshAt(QWidget* old, QWidget* fresh) {
  QWidget* focus = old->window()->focusWidget();
  if (!focus || !old->isAncestorOf(focus)) return false;
  QStringList names = namesDown(old, focus);
  if (names.isEmpty()) return false;
  if (QWidget* same = reachedBy(fresh, names, true)) {
    takeFocusEvenOff(same);
    return same->window()->focusWidget() == same;
  }
  // Gone with the redraw: the first stop of the nearest part still there.
  for (names.removeLast(); !names.isEmpty(); names.removeLast()) {
    QWidget* part = reachedBy(fresh, names, false);
    if (!part) continue;
    for (QWidget* stop : part->findChildren<QWidget*>()) {
      if (!stop->isVisible() || !(stop->focusPolicy() & Qt::TabFocus)) continue;
      takeFocusEvenOff(stop);
      return stop->window()->focusWidget() == stop;
    }
  }
  return false;
}

void tabInPlaceOf(QWidget* old, QWidget* fresh) {
  QWidget* window = fresh->window();
  if (old->window() != window) return;
  // The control just before `old` in the chain: the fresh controls follow it.
  QWidget* anchor = nullptr;
  for (QWidget* at = old->previousInFocusChain(); at && at != old && at != window; at = at->previousInFocusChain())
    if (at != fresh && !fresh->isAncestorOf(at) && at->focusPolicy() != Qt::NoFocus) {
      anchor = at;
      break;
    }
  if (!anchor) return;
  std::vector<QWidget*> controls;
  for (QWidget* at = window->nextInFocusChain(); at && at != window; at = at->nextInFocusChain())
    if (fresh->isAncestorOf(at) && at->focusPolicy() != Qt::NoFocus) controls.push_back(at);
  for (QWidget* control : controls) {
    QWidget::setTabOrder(anchor, control);
    anchor = control;
  }
}

bool handFocus(QWidget* from, QWidget* to) {
  QWidget* focus = from->window()->focusWidget();
  if (!focus || (focus != from && !from->isAncestorOf(focus)) || focus == to) return false;
  to->setFocus(Qt::OtherFocusReason);
  return to->hasFocus() || to->window()->focusWidget() == to;
}

void takeTurnsKeepingFocus(QWidget* shown, bool enabled, QWidget* hidden) {
  shown->setVisible(true);
  QWidget* focus = hidden->window()->focusWidget();
  if (focus == hidden && hidden->isVisible()) {
    // Taken while on, as a disabled control refuses the focus.
    shown->setEnabled(true);
    shown->setFocus(Qt::OtherFocusReason);
  }
  setEnabledKeepingFocus(shown, enabled);
  hidden->setVisible(false);
}

}  // namespace ruroz
