#include "ruroz_window_shell/action_outcome.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <algorithm>

#include "accessible_marks.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/outcome_watch.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {
namespace {

// Notes a key pressed or a mouse button pressed in `window` from now on: the
// person acting again, elsewhere or here, while the work runs. A modifier
// pressed alone (a screen reader's key) is no act. Notes too the focus
// coming back: to `control`, or to `window` made active again (as an alert
// the action asked goes; a control turned off while it works takes no
// focus then, yet a screen reader is told of it).
class PersonMovesOn final : public QObject {
 public:
  PersonMovesOn(QWidget* window, QWidget* control) : QObject(window), window_(window), control_(control) {
    qApp->installEventFilter(this);
  }
  bool moved() const { return moved_; }
  bool focusCame() const { return focusCame_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type == QEvent::FocusIn && watched == control_) || (type == QEvent::WindowActivate && watched == window_))
      focusCame_ = true;
    if (moved_ || (type != QEvent::KeyPress && type != QEvent::MouseButtonPress) || !watched->isWidgetType() ||
        static_cast<QWidget*>(watched)->window() != window_)
      return false;
    if (type == QEvent::KeyPress) {
      switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
        case Qt::Key_AltGr:
        case Qt::Key_CapsLock:
        case Qt::Key_Insert:
          return false;
        default:
          break;
      }
    }
    moved_ = true;
    return false;
  }

 private:
  QWidget* window_;
  QObject* control_;
  bool moved_ = false;
  bool focusCame_ = false;
};

// For each window, whether it became active again after the person's last
// key or button press in it: a question the action asked (an alert)
// answered, or a window manager giving the window back. A screen reader
// then reads the window and its focus afresh, late. Recorded from the first
// outcome made on (before the presses of its actions).
class WindowComesBack final : public QObject {
 public:
  static void watch() {
    // Made anew for an application made anew.
    static QPointer<WindowComesBack> watching;
    if (!watching) watching = new WindowComesBack(qApp);
  }
  static bool cameBackSincePress(const QWidget* window) {
    return window->property(kCameBack).toBool();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (!watched->isWidgetType() ||
        (type != QEvent::WindowActivate && type != QEvent::KeyPress && type != QEvent::MouseButtonPress))
      return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::WindowActivate) {
      // Sent to each widget of the window; the window's own counts, after
      // a press in it.
      if (widget->isWindow() && widget->property(kPressed).toBool()) widget->setProperty(kCameBack, true);
    } else if (QWidget* window = widget->window()) {
      window->setProperty(kPressed, true);
      window->setProperty(kCameBack, false);
    }
    return false;
  }

 private:
  static constexpr const char* kPressed = "ruroz_pressedIn";
  static constexpr const char* kCameBack = "ruroz_cameBackSincePress";
  explicit WindowComesBack(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }
};

bool outcomeTabStop(const QWidget* widget) {
  return widget->isVisible() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy();
}

}  // namespace

ActionOutcome::ActionOutcome(QWidget* place) : place_(place) { WindowComesBack::watch(); }

ActionOutcome::~ActionOutcome() {
  delete movedOn_.data();
  if (OutcomeWatch* watch = shell_detail::outcomeWatch(); watch && running_) watch->answered(this, QString());
}

void ActionOutcome::begin(QWidget* control, WhileWorking whileWorking) {
  if (control_ && control_ != control && turnedOff_ && !control_->isEnabled()) control_->setEnabled(true);
  // A refusal's cause is what the control was heard with until now.
  if (control_) dropDescriptionOnLeaving(control_);
  if (control_ && control_->accessibleDescription() == refusal_) control_->setAccessibleDescription(QString());
  refusal_.clear();
  control_ = control;
  controlName_ = control->objectName();
  successor_.clear();
  laterSuccessors_.clear();
  QWidget* window = control->window();
  // Hidden ones too: the control that takes its turn at its place shows
  // with the answer.
  neighbours_ = shell_detail::stopsAround(control, place_);
  turnedOff_ = whileWorking == WhileWorking::off && control->isEnabled();
  if (turnedOff_) setEnabledKeepingFocus(control, false);
  delete movedOn_.data();
  movedOn_ = new PersonMovesOn(window, control);
  running_ = true;
  if (OutcomeWatch* watch = shell_detail::outcomeWatch()) watch->begun(this, control);
}

void ActionOutcome::finish(QWidget* line, const QString& text) { end(line, text, false); }

void ActionOutcome::refuse(QWidget* line, const QString& text) { end(line, text, true); }

void ActionOutcome::settle(const QString& why) {
  if (!running_) return;
  running_ = false;
  restore();
  if (OutcomeWatch* watch = shell_detail::outcomeWatch()) {
    watch->settled(this, why);
    watch->answered(this, QString());
  }
}

void ActionOutcome::end(QWidget* line, const QString& text, bool refused) {
  const bool answer = running_;
  running_ = false;
  if (line) {
    auto* label = qobject_cast<QLabel*>(line);
    if (!label) label = line->findChild<QLabel*>();
    // Shown at once, told once the window has settled: meanwhile its text
    // is no page text either, which a window active again (a menu closed)
    // would read out in place of the telling.
    readsWhereItStands(line);
    if (label && label->text() != text) label->setText(text);
    if (text.isEmpty()) {
      notifyAsItChanges(line, text);
      line->hide();
    } else {
      // Told once the page the answer builds has settled; a text shown
      // again without a request is told only when it is new.
      notifyOnceSettled(line, text, answer);
      line->show();
    }
  }
  if (!answer) return;
  if (refused && control_) {
    refusal_ = text;
    // Heard with the control from when the person comes back to it. Where
    // the focus came back to it during the work, or since the press that
    // started it (an alert it asked answered), or is still to come back (a
    // window manager giving the window back), a screen reader may present
    // that focus only now, reading the description it finds: the cause
    // waits until the person moves on from the control.
    const bool focusComing = (movedOn_ && static_cast<PersonMovesOn*>(movedOn_.data())->focusCame()) ||
                             !control_->window()->isActiveWindow() ||
                             WindowComesBack::cameBackSincePress(control_->window());
    if (focusComing)
      describeOnLeaving(control_, text);
    else
      describeAsTold(control_, text);
  }
  restore();
  if (OutcomeWatch* watch = shell_detail::outcomeWatch()) watch->answered(this, line ? text : QString());
}

void ActionOutcome::handOnTo(QWidget* successor) {
  successor_ = successor;
  laterSuccessors_.clear();
}

void ActionOutcome::handOnTo(std::initializer_list<QWidget*> successors) {
  laterSuccessors_.clear();
  successor_.clear();
  for (QWidget* successor : successors) {
    if (!successor_) successor_ = successor;
    else laterSuccessors_.emplace_back(successor);
  }
}

void ActionOutcome::describe(QWidget* control, const QString& description) {
  if (!control || (control == control_ && !refusal_.isEmpty())) return;
  control->setAccessibleDescription(description);
}

void ActionOutcome::restore() {
  if (control_ && turnedOff_ && !control_->isEnabled()) control_->setEnabled(true);
  turnedOff_ = false;
  const bool moved = movedOn_ && static_cast<PersonMovesOn*>(movedOn_.data())->moved();
  delete movedOn_.data();
  QWidget* window = control_ ? control_->window() : place_ ? place_->window() : nullptr;
  if (!window) return;
  QWidget* focus = window->focusWidget();
  // Where the person took the focus meanwhile, it stays.
  if (moved && focus && focus->isVisible() && focus != control_) return;
  QWidget* within = place_ ? place_.data() : window;
  QWidget* target = control_ && outcomeTabStop(control_) ? control_.data() : shell_detail::shownStopNamed(within, controlName_);
  if (!target && successor_ && outcomeTabStop(successor_)) target = successor_;
  for (const auto& later : laterSuccessors_)
    if (!target && later && outcomeTabStop(later)) target = later;
  for (const QString& name : neighbours_) {
    if (target) break;
    target = shell_detail::shownStopNamed(within, name);
  }
  // The window's focus may be the target while the keys go nowhere: a
  // window made active while the target was off gives the focus to none.
  if (!target || (focus == target && (target->hasFocus() || !window->isActiveWindow()))) return;
  // Taken while on, as a disabled control refuses the focus.
  const bool on = target->isEnabled();
  if (!on) target->setEnabled(true);
  target->setFocus(Qt::OtherFocusReason);
  if (!on) setEnabledKeepingFocus(target, false);
}

}  // namespace ruroz
