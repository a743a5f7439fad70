// Controls as assistive technology reads them: a combo box whose value is its
// text, a button that is a link to an address, a toggle or a segment acted on
// by a click, a page read as a named group, a stack read as none, a text
// field whose first focus is heard.
#include "ruroz_window_shell/spoken_controls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <algorithm>

#include <QCoreApplication>
#include <QLineEdit>
#include <QStackedWidget>

#include "accessible_marks.h"
#include "ruroz_window_shell/components.h"

namespace ruroz {

namespace {

constexpr const char* kToldValue = "spokenValue";
constexpr const char* kCaret = "spokenCaret";

// A non-editable combo box: a combo box whose text (the choice it shows) is
// its value, with no children of its own while closed; its pop-up list is
// its one child while it is open. A new choice made while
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

  // The open list is the box's one child, as its parent says: a screen
  // reader passes over the focus of a row whose list is no child of the
  // parent it names (Alt+Down opened the list in silence).
  int childCount() const override { return openList() ? 1 : 0; }
  QAccessibleInterface* child(int index) const override {
    QAbstractItemView* list = openList();
    return index == 0 && list ? QAccessible::queryAccessibleInterface(list) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    QAbstractItemView* list = openList();
    return list && child && child->object() == list ? 0 : -1;
  }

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
  QAbstractItemView* openList() const {
    QAbstractItemView* list = box()->view();
    return list && list->isVisible() ? list : nullptr;
  }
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

// Tells the row of an open list once the list has told its own focus: Qt
// tells the row first, as the list opens, and a screen reader then takes the
// list's focus as the newer one and says the list alone.
class OpenListTellsItsRow final : public QObject {
 public:
  explicit OpenListTellsItsRow(QAbstractItemView* list) : QObject(list), list_(list) { list->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == list_ && event->type() == QEvent::FocusIn)
      QMetaObject::invokeMethod(this, [this] { tellRow(); }, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
  }

 private:
  void tellRow() {
    const QModelIndex current = list_->currentIndex();
    if (!list_->isVisible() || !list_->hasFocus() || !current.isValid()) return;
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(list_);
    QAccessibleTableInterface* table = read ? read->tableInterface() : nullptr;
    QAccessibleInterface* row = table ? table->cellAt(current.row(), current.column()) : nullptr;
    if (!row) return;
    QAccessibleEvent focus(list_, QAccessible::Focus);
    focus.setChild(read->indexOfChild(row));
    QAccessible::updateAccessibility(&focus);
  }

  QAbstractItemView* list_;
};

QAccessibleInterface* comboBoxAccessible(const QString&, QObject* object) {
  auto* box = qobject_cast<QComboBox*>(object);
  if (!box || box->isEditable()) return nullptr;
  // An interface is made again after one is dropped; the box is watched once.
  if (!box->property(kToldValue).isValid()) {
    box->setProperty(kToldValue, box->currentText());
    QObject::connect(box, &QComboBox::currentTextChanged, box, [box] { tellNewValue(box); });
    if (box->view()) new OpenListTellsItsRow(box->view());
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

// Keeps Escape from the shortcuts of the window beneath while a combo box's
// list is open: the key's override is taken for the list, so its press goes
// to the list, which closes on it as every pop-up does. (The press may come
// later than the override: a screen reader's bridge holds key presses back
// until it has seen them.)
class OpenListEscape final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    if (!key->matches(QKeySequence::Cancel)) return QObject::eventFilter(watched, event);
    QWidget* popup = QApplication::activePopupWidget();
    auto* box = popup ? qobject_cast<QComboBox*>(popup->parentWidget()) : nullptr;
    if (!box || !box->view() || !box->view()->isVisible()) return QObject::eventFilter(watched, event);
    key->accept();
    return true;
  }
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

QString availableOnceTicked(const QAbstractButton* box) {
  // The box's text without the marks of its shortcut letter ("&&" is "&").
  QString text = box->text();
  text.replace(QStringLiteral("&&"), QChar(0x1));
  text.remove(QLatin1Char('&'));
  text.replace(QChar(0x1), QLatin1Char('&'));
  return QStringLiteral("Available once \u201c") + text + QStringLiteral("\u201d is ticked.");
}

void comboBoxesSpeakTheirValues() {
  static const bool installed = (QAccessible::installFactory(comboBoxAccessible), true);
  Q_UNUSED(installed);
}

}  // namespace ruroz

namespace ruroz {

namespace {

// A button whose press and toggle actions, read through assistive
// technology, both do what a click does: a toggle action on a checkable
// button would otherwise flip its check mark and leave the page or the
// setting as it was, as the views act on clicks. It is named by its title
// and carries the button's checked state, in a role whose state a screen
// reader speaks (the Linux bridge says nothing of a push button's): a toggle
// is a check box, a segment of a segmented picker a radio button, one of a
// group. A segment that is chosen stays chosen, as a click leaves it.
class ClickingToggleAccessible : public QAccessibleWidget {
 public:
  ClickingToggleAccessible(QAbstractButton* button, bool segment)
      : QAccessibleWidget(button, segment ? QAccessible::RadioButton : QAccessible::CheckBox) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->text();
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = button()->isChecked();
    state.pressed = button()->isDown();
    return state;
  }

  QStringList actionNames() const override {
    return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& action) override {
    if (action == pressAction() || action == toggleAction()) {
      const bool staysChosen = role() == QAccessible::RadioButton;
      if (button()->isEnabled() && !(staysChosen && button()->isChecked())) button()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

  static constexpr const char* kClickingToggleProperty = "clickingToggle";

 private:
  QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

QAccessibleInterface* clickingToggleAccessible(const QString&, QObject* object) {
  auto* button = qobject_cast<QAbstractButton*>(object);
  if (button && button->property(ClickingToggleAccessible::kClickingToggleProperty).isValid())
    return new ClickingToggleAccessible(
        button, button->property(ClickingToggleAccessible::kClickingToggleProperty).toString() == QLatin1String("segment"));
  return nullptr;
}

constexpr const char* kNamedPageProperty = "namedPage";

QAccessibleInterface* namedPageAccessible(const QString&, QObject* object) {
  auto* page = qobject_cast<QWidget*>(object);
  if (page && page->property(kNamedPageProperty).toBool()) return new QAccessibleWidget(page, QAccessible::Grouping);
  return nullptr;
}

}  // namespace

namespace shell_detail {

// An interface Qt made before a widget was marked for one of its own kinds
// (a change of text while it was built makes one) is dropped, so that the
// next query makes the marked kind.
void dropInterfaceMadeBefore(QObject* object) {
  const QAccessible::Id id = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(object));
  if (id) QAccessible::deleteAccessibleInterface(id);
}

// Marks the button for the interface above; `kind` "segment" or "toggle".
void markClickingToggle(QAbstractButton* button, const char* kind) {
  static const bool installed = (QAccessible::installFactory(clickingToggleAccessible), true);
  Q_UNUSED(installed);
  button->setProperty(ClickingToggleAccessible::kClickingToggleProperty, QString::fromLatin1(kind));
  shell_detail::dropInterfaceMadeBefore(button);
}

}  // namespace shell_detail

void pageNamed(QWidget* page, const QString& title) {
  static const bool installed = (QAccessible::installFactory(namedPageAccessible), true);
  Q_UNUSED(installed);
  if (!page->property(kNamedPageProperty).toBool()) {
    page->setProperty(kNamedPageProperty, true);
    // An interface made before the mark is of the plain kind.
    shell_detail::dropInterfaceMadeBefore(page);
  }
  page->setAccessibleName(title);
}


void accessibleTogglesByClick(QAbstractButton* button) { shell_detail::markClickingToggle(button, "toggle"); }

void accessibleSegment(QAbstractButton* button) { shell_detail::markClickingToggle(button, "segment"); }


namespace {

// Its pages stay its children, the hidden ones reported invisible.
QAccessibleInterface* pageStackAccessible(const QString& className, QObject* object) {
  auto* stack = className == QLatin1StringView("QStackedWidget") ? qobject_cast<QStackedWidget*>(object) : nullptr;
  return stack ? new QAccessibleWidget(stack, QAccessible::Client) : nullptr;
}

}  // namespace

void pageStacksReadAsGroups() {
  static const bool installed = (QAccessible::installFactory(pageStackAccessible), true);
  Q_UNUSED(installed);
}

namespace {

// Sees every widget's polish, which comes once, before its first showing.
class CaretPlacer final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Polish) return false;
    auto* field = qobject_cast<QLineEdit*>(watched);
    // A selection is told with its caret; a field with one needs nothing.
    if (!field || field->hasSelectedText()) return false;
    const QAccessible::UpdateHandler told = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
    field->setCursorPosition(field->cursorPosition());
    QAccessible::installUpdateHandler(told);
    return false;
  }
};

}  // namespace

void textFieldsTellTheirFirstFocus() {
  static CaretPlacer* placer = [] {
    auto* made = new CaretPlacer;
    made->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(made);
    return made;
  }();
  Q_UNUSED(placer);
}

}  // namespace ruroz
