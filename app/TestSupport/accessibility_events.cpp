#include "accessibility_events.h"

#include "ruroz_window_shell/components.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QMetaEnum>
#include <QTest>
#include <QWidget>

namespace ruroz_test {
namespace {
AccessibilityEvents* recording = nullptr;
}  // namespace

QString AccessibilityEvents::turnOn() {
  if (QAccessible::isActive()) return {};
  // The setting a screen reader switches on; Qt reads it as the bus comes.
  qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return "the app's session bus is gone (an earlier test's private bus?): " + bus.lastError().message();
  const auto started = bus.interface()->startService(QStringLiteral("org.a11y.Bus"));
  if (!started.isValid()) return "the accessibility bus did not start: " + started.error().message();
  const QDeadlineTimer deadline(10000);
  while (!QAccessible::isActive() && !deadline.hasExpired()) QTest::qWait(50);
  return QAccessible::isActive() ? QString() : QStringLiteral("Qt's accessibility bridge did not come on");
}

AccessibilityEvents::AccessibilityEvents() {
  recording = this;
  // Where the platform's bridge would take them: behind the app's gate.
  previous_ = ruroz::deliverAccessibilityUpdatesTo(&AccessibilityEvents::record);
}

AccessibilityEvents::~AccessibilityEvents() {
  ruroz::deliverAccessibilityUpdatesTo(previous_);
  recording = nullptr;
}

void AccessibilityEvents::record(QAccessibleEvent* event) {
  if (!recording) return;
  Event kept{event->type(), event->object(), {}, {}};
  if (QAccessibleInterface* read = event->accessibleInterface()) {
    kept.name = read->text(QAccessible::Name);
    kept.description = read->text(QAccessible::Description);
    kept.role = read->role();
  }
  recording->events_.push_back(std::move(kept));
}

std::vector<AccessibilityEvents::Event> AccessibilityEvents::of(QAccessible::Event type, const QObject* object) const {
  std::vector<Event> found;
  for (const Event& event : events_)
    if (event.type == type && event.object == object) found.push_back(event);
  return found;
}

QString AccessibilityEvents::listing() const {
  QStringList lines;
  const QMetaEnum types = QMetaEnum::fromType<QAccessible::Event>();
  for (const Event& event : events_) {
    const char* type = types.valueToKey(event.type);
    lines << QStringLiteral("%1 %2 \"%3\" \"%4\"")
                 .arg(type ? QString::fromLatin1(type) : QString::number(event.type, 16),
                      event.object ? event.object->objectName() : QStringLiteral("-"), event.name, event.description);
  }
  return lines.join(QLatin1Char('\n'));
}

namespace {

// The texts of the plain labels of three or more words under `part` that
// show and label nothing, outside lists, tables and menus.
void collectLabels(QAccessibleInterface* part, QStringList& texts) {
  for (int i = 0; i < part->childCount(); ++i) {
    QAccessibleInterface* child = part->child(i);
    if (!child || child->state().invisible || child->state().offscreen) continue;
    switch (child->role()) {
      case QAccessible::List:
      case QAccessible::Table:
      case QAccessible::Tree:
      case QAccessible::ComboBox:
      case QAccessible::PopupMenu:
      case QAccessible::MenuBar:
        continue;
      case QAccessible::StaticText: {
        const QString text = child->text(QAccessible::Name).trimmed();
        if (child->relations().isEmpty() && text.split(QChar(' '), Qt::SkipEmptyParts).size() >= 3) texts << text;
        break;
      }
      default:
        break;
    }
    collectLabels(child, texts);
  }
}

}  // namespace

QStringList AccessibilityEvents::readAround(QWidget* focus) {
  QStringList texts;
  for (QObject* up = focus; up; up = up->parent()) {
    auto* part = qobject_cast<QWidget*>(up);
    if (!part) break;
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(part);
    const bool dialog = read && part->isWindow() && read->role() == QAccessible::Dialog;
    if (read && (dialog || (read->role() == QAccessible::Grouping && !read->text(QAccessible::Name).isEmpty()))) {
      // A dialog without such labels is read with its description.
      QStringList own;
      collectLabels(read, own);
      if (own.isEmpty() && dialog && !read->text(QAccessible::Description).isEmpty())
        own << read->text(QAccessible::Description);
      texts << own;
    }
    if (part->isWindow()) break;
  }
  texts.removeDuplicates();
  return texts;
}

}  // namespace ruroz_test
