// Controls as assistive technology reads them: a combo box whose value is its
// text, a button that is a link to an address.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>

#include "ruroz_window_shell/components.h"

namespace ruroz {

namespace {

constexpr const char* kToldValue = "spokenValue";
constexpr const char* kCaret = "spokenCaret";

// A closed, non-editable combo box: a combo box whose text (the choice it
// shows) is its value, with no children of its own; its pop-up list is a
// window of its own, read as such while it is open. A new choice made while
// the box has the focus is told as the text being replaced and the caret
// moving in it, the events a screen reader speaks for the focused control.
class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return box()->currentText();
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    const bool open = box()->view() && box()->view()->isVisible();
    state.expandable = true;
    state.expanded = open;
    state.collapsed = !open;
    state.readOnly = true;
    return state;
  }

  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
  void doAction(const QString& action) override {
    if (action == showMenuAction() || action == pressAction()) {
      if (box()->isEnabled()) box()->showPopup();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

  // The text: the choice shown, the caret where the last change left it.
  void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override {
    return std::clamp(widget()->property(kCaret).toInt(), 0, int(shown().size()));
  }
  void setCursorPosition(int) override {}
  QString text(int startOffset, int endOffset) const override {
    const QString value = shown();
    startOffset = std::clamp(startOffset, 0, int(value.size()));
    endOffset = endOffset < 0 ? int(value.size()) : std::clamp(endOffset, startOffset, int(value.size()));
    return value.mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return int(shown().size()); }
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  // One run of plain text, without attributes, over the whole choice.
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = int(shown().size());
    return {};
  }

 private:
  QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
  QString shown() const { return box()->currentText(); }
};

// Tells a new choice of a focused box as its text being replaced and the
// caret moving in it. A screen reader passes over a caret move to where it
// last saw the caret, so the caret goes to the start and the end in turn.
void tellNewValue(QComboBox* box) {
  const QString before = box->property(kToldValue).toString();
  const QString after = box->currentText();
  box->setProperty(kToldValue, after);
  if (before == after || !box->hasFocus()) return;
  const int caret = box->property(kCaret).toInt() != 0 ? 0 : int(after.size());
  box->setProperty(kCaret, caret);
  QAccessibleTextUpdateEvent replaced(box, 0, before, after);
  QAccessible::updateAccessibility(&replaced);
  QAccessibleTextCursorEvent moved(box, caret);
  QAccessible::updateAccessibility(&moved);
}

QAccessibleInterface* comboBoxAccessible(const QString&, QObject* object) {
  auto* box = qobject_cast<QComboBox*>(object);
  if (!box || box->isEditable()) return nullptr;
  // An interface is made again after one is dropped; the box is watched once.
  if (!box->property(kToldValue).isValid()) {
    box->setProperty(kToldValue, box->currentText());
    QObject::connect(box, &QComboBox::currentTextChanged, box, [box] { tellNewValue(box); });
  }
  return new ComboBoxAccessible(box);
}

// A button that opens an address: a link, named by its title, its address as
// its description; pressing it clicks the button.
class LinkAccessible : public QAccessibleWidget {
 public:
  explicit LinkAccessible(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Link) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->text();
    if (kind == QAccessible::Description || kind == QAccessible::Value)
      return widget()->property(kAddress).toString();
    return QAccessibleWidget::text(kind);
  }

  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& action) override {
    if (action == pressAction() && button()->isEnabled()) button()->click();
  }

  static constexpr const char* kAddress = "linkAddress";

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* linkAccessible(const QString&, QObject* object) {
  auto* button = qobject_cast<QAbstractButton*>(object);
  if (button && button->property(LinkAccessible::kAddress).isValid()) return new LinkAccessible(button);
  return nullptr;
}

// Takes Escape from the window beneath while a combo box's list is open:
// the list is closed here, and the key is spent on it.
class OpenListEscape final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool override = event->type() == QEvent::ShortcutOverride;
    if (!override && event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->matches(QKeySequence::Cancel)) return QObject::eventFilter(watched, event);
    // The press that follows, in the same turn of the event loop, the
    // override the list took.
    if (!override) {
      if (!spending_) return QObject::eventFilter(watched, event);
      spending_ = false;
      return true;
    }
    QWidget* popup = QApplication::activePopupWidget();
    auto* box = popup ? qobject_cast<QComboBox*>(popup->parentWidget()) : nullptr;
    if (!box || !box->view() || !box->view()->isVisible()) return QObject::eventFilter(watched, event);
    box->hidePopup();
    // Accepted, no shortcut runs for the key; its press is spent here.
    key->accept();
    spending_ = true;
    QTimer::singleShot(0, this, [this] { spending_ = false; });
    return true;
  }

 private:
  bool spending_ = false;
};

}  // namespace

void escapeClosesOnlyTheOpenList() {
  static OpenListEscape* const filter = [] {
    auto* made = new OpenListEscape(qApp);
    qApp->installEventFilter(made);
    return made;
  }();
  Q_UNUSED(filter);
}

void accessibleLink(QAbstractButton* button, const QString& address) {
  static const bool installed = (QAccessible::installFactory(linkAccessible), true);
  Q_UNUSED(installed);
  button->setProperty(LinkAccessible::kAddress, address);
  // An interface made while the button was built (its text set) is of the
  // plain kind.
  if (const QAccessible::Id made = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(button)))
    QAccessible::deleteAccessibleInterface(made);
}

void comboBoxesSpeakTheirValues() {
  static const bool installed = (QAccessible::installFactory(comboBoxAccessible), true);
  Q_UNUSED(installed);
}

}  // namespace ruroz
