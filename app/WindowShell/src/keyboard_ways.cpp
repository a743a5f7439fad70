// Keys that reach what the person means: Return on a page's button, Ctrl+Tab
// out of an editor, a menu opened by keys, a row of one choice.
#include "ruroz_window_shell/keyboard_ways.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QWindow>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "accessible_marks.h"
#include "ruroz_window_shell/components.h"

namespace ruroz {

namespace {

// Watches the key presses that reach the owner, which are those no widget
// between the focus and the owner accepted.
class ReturnPresses final : public QObject {
 public:
  explicit ReturnPresses(QWidget* owner) : QObject(owner), owner_(owner) { owner->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != owner_ || event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (!enter || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
    // The window's focus, which is where its keys go even while another
    // window is the active one.
    QWidget* focus = owner_->window()->focusWidget();
    if (!qobject_cast<QPushButton*>(focus) && !qobject_cast<QToolButton*>(focus)) return false;
    auto* button = static_cast<QAbstractButton*>(focus);
    if (!owner_->isAncestorOf(button) || !button->isVisible() || !button->isEnabled()) return false;
    button->click();
    return true;
  }

 private:
  QWidget* owner_;
};

}  // namespace

void returnPressesFocusedButton(QWidget* owner) { new ReturnPresses(owner); }

namespace {

// Takes Ctrl+Tab and Ctrl+Shift+Tab from a text editor before it types them.
class CtrlTabLeaves final : public QObject {
 public:
  explicit CtrlTabLeaves(QWidget* editor) : QObject(editor), editor_(editor) { editor->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != editor_ || (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride))
      return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const bool forward = key->key() == Qt::Key_Tab && mods == Qt::ControlModifier;
    const bool back = (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab) &&
                      mods == (Qt::ControlModifier | Qt::ShiftModifier);
    if (!forward && !back) return false;
    // A shortcut of the window's would take the key first.
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    QWidget* next = forward ? editor_->nextInFocusChain() : editor_->previousInFocusChain();
    // The focus chain holds every widget; the next one that takes Tab.
    while (next && next != editor_ &&
           !((next->focusPolicy() & Qt::TabFocus) && next->isVisible() && next->isEnabled() &&
             next->window() == editor_->window()))
      next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
    if (next && next != editor_) next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }

 private:
  QWidget* editor_;
};

}  // namespace

void ctrlTabLeaves(QWidget* editor) {
  new CtrlTabLeaves(editor);
  editor->setAccessibleDescription(QString::fromUtf8(kTextEditorKeys));
}

namespace {

// Tells assistive technology again which item of the open menu has the
// focus once the menu's window takes the focus back. Moving from one open
// menu to the next (Right or Left in a menu bar), the menu that closes hands
// the focus to the window beneath for a moment, after the new menu's item
// was told: the window's focused control is then told, and the menu's item,
// never told again, is never heard.
void menuItemFocusKept() {
  QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow* window) {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!window || !menu || menu->windowHandle() != window) return;
    QTimer::singleShot(0, menu, [menu = QPointer<QMenu>(menu)] {
      if (!menu || !menu->isVisible() || !menu->activeAction()) return;
      const int item = int(menu->actions().indexOf(menu->activeAction()));
      if (item < 0) return;
      QAccessibleEvent focus(menu.data(), QAccessible::Focus);
      focus.setChild(item);
      QAccessible::updateAccessibility(&focus);
    });
  });
}

}  // namespace

void firstItemWhenOpenedByKeys(QMenu* menu) {
  static const bool kept = (menuItemFocusKept(), true);
  Q_UNUSED(kept);
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
    // A mouse opens the menu with its button down; keys with none.
    if (QGuiApplication::mouseButtons() != Qt::NoButton) return;
    // After the menu's own aboutToShow work has filled it.
    QTimer::singleShot(0, menu, [menu] {
      if (!menu->isVisible() || menu->activeAction()) return;
      for (QAction* action : menu->actions())
        if (!action->isSeparator() && action->isVisible() && action->isEnabled()) {
          menu->setActiveAction(action);
          return;
        }
    });
  });
}

void oneChoice(const std::vector<QAbstractButton*>& buttons) {
  if (buttons.empty()) return;
  if (!buttons.front()->group()) {
    auto* group = new QButtonGroup(buttons.front()->parent());
    group->setExclusive(true);
    for (QAbstractButton* button : buttons) group->addButton(button);
  }
  // The Tab stop follows the choice; a click still focuses any of them.
  // Arrows move among buttons that are no Tab stop only when they are
  // auto-exclusive; the group keeps them exclusive.
  const auto stops = [buttons] {
    QAbstractButton* chosen = buttons.front();
    for (QAbstractButton* button : buttons)
      if (button->isChecked()) chosen = button;
    for (QAbstractButton* button : buttons) button->setFocusPolicy(button == chosen ? Qt::StrongFocus : Qt::ClickFocus);
  };
  for (QAbstractButton* button : buttons) {
    button->setAutoExclusive(true);
    QObject::connect(button, &QAbstractButton::toggled, button, stops);
  }
  stops();
}

}  // namespace ruroz
