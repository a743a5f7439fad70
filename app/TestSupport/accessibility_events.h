#pragma once
// What the app tells assistive technology, recorded where a screen reader
// would receive it. Qt sends accessibility events only while a screen reader
// is there; turnOn() brings up what a desktop does for one (its
// accessibility bus, and Qt's bridge to it switched on), and a recorder
// then takes every event in place of the bridge, with the name and
// description the object had as it was sent. One recorder at a time.
#include <QAccessible>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <vector>

class QWidget;

namespace ruroz_test {

class AccessibilityEvents {
 public:
  struct Event {
    QAccessible::Event type;
    QPointer<QObject> object;
    QString name;
    QString description;
    QAccessible::Role role = QAccessible::NoRole;
  };

  // Empty once the app's accessibility is on, else why not. Qt's bridge
  // stays with the session bus the app first met: with a private bus per
  // test, only the class's first test can turn it on.
  static QString turnOn();

  // Records from now until it goes.
  AccessibilityEvents();
  ~AccessibilityEvents();
  AccessibilityEvents(const AccessibilityEvents&) = delete;
  AccessibilityEvents& operator=(const AccessibilityEvents&) = delete;

  const std::vector<Event>& events() const { return events_; }
  void clear() { events_.clear(); }
  // The events of this type for this object, oldest first.
  std::vector<Event> of(QAccessible::Event type, const QObject* object) const;
  // Every event recorded, one per line, for a failure's message.
  QString listing() const;

  // What a screen reader reads as the standing text of the parts around
  // `focus` that it says as the focus comes into them from elsewhere (a
  // window active again after a menu, a chooser or an alert): of each named
  // group and of a dialog, the texts of its plain labels of three or more
  // words that show and label nothing, outside lists, tables and menus (a
  // dialog without any: its description).
  static QStringList readAround(QWidget* focus);

 private:
  static void record(QAccessibleEvent* event);

  std::vector<Event> events_;
  QAccessible::UpdateHandler previous_ = nullptr;
};

}  // namespace ruroz_test
