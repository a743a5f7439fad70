// Disclosure groups, and how a screen reader hears them open and close.
#include "ruroz_window_shell/disclosures.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLabel>
#include <QPointer>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTextDocumentFragment>
#include <QToolButton>

#include "ruroz_window_shell/item_buttons.h"
#include "accessible_marks.h"
#include "ruroz_window_shell/components.h"

namespace ruroz {

namespace {

// The texts a disclosure's content shows, in the order they were made: its
// labels that show while the content does and are no part of a control the
// focus reaches on its own (a button's title is heard with the button).
QString disclosedText(const QWidget* content) {
  QStringList texts;
  auto add = [&](const QLabel* label) {
    if (!label->isVisibleTo(content) && label != content) return;
    for (const QWidget* up = label->parentWidget(); up && up != content; up = up->parentWidget())
      if (up->focusPolicy() & Qt::TabFocus && !qobject_cast<const QAbstractScrollArea*>(up)) return;
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    QString text = rich ? QTextDocumentFragment::fromHtml(label->text()).toPlainText() : label->text();
    text = text.trimmed();
    if (!text.isEmpty()) texts << text;
  };
  if (const auto* label = qobject_cast<const QLabel*>(content)) add(label);
  for (const QLabel* label : content->findChildren<QLabel*>()) add(label);
  return texts.join(QLatin1Char('\n'));
}

// A disclosure to assistive technology: a button that expands and collapses
// what it titles, rather than the check box Qt makes of a checkable button;
// its press and toggle actions click it. While it is open its description is
// the text it shows, so that a screen reader reaches what the Tab order
// passes by.
class DisclosureAccessible : public QAccessibleWidget {
 public:
  explicit DisclosureAccessible(QToolButton* toggle) : QAccessibleWidget(toggle, QAccessible::Button) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) return toggle()->text();
    if (kind == QAccessible::Description && widget()->accessibleDescription().isEmpty()) {
      const QWidget* content = toggle()->property(kContent).value<QPointer<QWidget>>();
      return content && toggle()->isChecked() ? disclosedText(content) : QString();
    }
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    state.expanded = toggle()->isChecked();
    state.collapsed = !toggle()->isChecked();
    state.pressed = toggle()->isDown();
    return state;
  }

  QStringList actionNames() const override {
    return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
  }

  void doAction(const QString& action) override {
    if (action == pressAction() || action == toggleAction()) {
      if (toggle()->isEnabled()) toggle()->click();
      return;
    }
    QAccessibleWidget::doAction(action);
  }

  static constexpr const char* kProperty = "disclosure";
  static constexpr const char* kContent = "disclosureContent";

 private:
  QToolButton* toggle() const { return static_cast<QToolButton*>(widget()); }
};

QAccessibleInterface* disclosureAccessible(const QString&, QObject* object) {
  auto* toggle = qobject_cast<QToolButton*>(object);
  if (toggle && toggle->property(DisclosureAccessible::kProperty).toBool()) return new DisclosureAccessible(toggle);
  return nullptr;
}

// The disclosure's button: an open group is not drawn as a pressed button
// (the arrow alone says whether it is open), and while it has the focus,
// open or closed, it shows the app's focus ring (the style's own is a faint
// tint on a flat button).
class DisclosureButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionToolButton option;
    initStyleOption(&option);
    if (!isDown()) option.state &= ~(QStyle::State_On | QStyle::State_Sunken);
    option.state &= ~QStyle::State_HasFocus;
    painter.drawComplexControl(QStyle::CC_ToolButton, option);
    if (hasFocus()) ItemButtons::drawFocusRing(&painter, QRectF(rect()), 6, palette());
  }
};

// Sends assistive technology on Linux one event of `widget`, as Qt's bridge
// to it sends its own: from the object the bridge made of the widget, on the
// bridge's connection to the accessibility bus. For what the bridge leaves
// untold or tells unreadably.
void sendAtSpiEvent(QWidget* widget, const QString& member, const QString& kind, int detail, const QVariant& data) {
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
  if (!QAccessible::isActive() || !read) return;
  QDBusConnection bus(QStringLiteral("a11y"));
  if (!bus.isConnected()) return;
  const QString path = QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(read));
  QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"), member);
  signal << kind << detail << 0 << QVariant::fromValue(QDBusVariant(data)) << QVariantMap();
  bus.send(signal);
}

// Tells the Linux screen readers that `toggle` opened or closed, and what it
// is heard with now. Qt's bridge passes a state change on only for the
// checked, active, enabled and focused states, and drops the expanded one a
// disclosure makes; and it tells a new description as a reference to the
// object, which the screen reader cannot speak, where it takes the text.
void tellOpenedOrClosed(QToolButton* toggle) {
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(toggle);
  if (!QAccessible::isActive() || !read) return;
  QDBusConnection bus(QStringLiteral("a11y"));
  QDBusArgument reference;
  reference.beginStructure();
  reference << bus.baseService()
            << QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/") +
                               QString::number(QAccessible::uniqueId(read)));
  reference.endStructure();
  const bool open = toggle->isChecked();
  // Collapsed first: a screen reader reads an object that still holds the
  // collapsed state as collapsed, whatever else it holds.
  sendAtSpiEvent(toggle, QStringLiteral("StateChanged"), QStringLiteral("collapsed"), open ? 0 : 1,
                 QVariant::fromValue(reference));
  sendAtSpiEvent(toggle, QStringLiteral("StateChanged"), QStringLiteral("expanded"), open ? 1 : 0,
                 QVariant::fromValue(reference));
  // Spoken after the state: what it opened on, or nothing as it closes.
  sendAtSpiEvent(toggle, QStringLiteral("PropertyChange"), QStringLiteral("accessible-description"), 0,
                 read->text(QAccessible::Description));
}

}  // namespace

QToolButton* disclosureToggle(const QString& title, const char* objectName, QWidget* content, QWidget* parent) {
  static const bool installed = (QAccessible::installFactory(disclosureAccessible), true);
  Q_UNUSED(installed);
  auto* toggle = new DisclosureButton(parent);
  toggle->setProperty(DisclosureAccessible::kProperty, true);
  toggle->setProperty(DisclosureAccessible::kContent, QVariant::fromValue(QPointer<QWidget>(content)));
  toggle->setObjectName(objectName);
  toggle->setText(title);
  toggle->setCheckable(true);
  toggle->setAutoRaise(true);
  toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toggle->setArrowType(Qt::RightArrow);
  content->hide();
  QObject::connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    content->setVisible(open);
    // Screen readers speak the new state of the focused disclosure, and then
    // its description: what it opened on, or nothing once it closed.
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(toggle, changed);
    QAccessible::updateAccessibility(&event);
    tellOpenedOrClosed(toggle);
  });
  return toggle;
}

}  // namespace ruroz
