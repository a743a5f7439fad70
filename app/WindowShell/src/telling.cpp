// Telling a result: lines whose new texts a screen reader speaks wherever
// the focus is.
#include "ruroz_window_shell/telling.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QHash>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "accessible_marks.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/outcome_watch.h"

namespace ruroz {

namespace {

// A line whose texts a screen reader speaks as they come: a notification
// named by the text it shows.
class NotificationAccessible : public QAccessibleWidget {
 public:
  explicit NotificationAccessible(QWidget* line) : QAccessibleWidget(line, QAccessible::Notification) {}
};

// A line whose text was told, or is about to be (a result shown before it
// is told), or that shows what its forerunner told: a status line. A screen
// reader neither speaks it as it shows nor reads it among a page's texts as
// the focus enters the page, where a plain label would be heard again at
// each visit; it is still read where it stands.
//
// A label of a sheet told already (toldAsItOpens) is a paragraph of its
// standing text, read where it stands, which a screen reader does not read
// out again with the sheet as it comes back active (it reads a dialog's
// plain labels). Either kind of label is read by the text it shows.
class ReadWhereItStandsAccessible : public QAccessibleWidget {
 public:
  ReadWhereItStandsAccessible(QWidget* line, QAccessible::Role role) : QAccessibleWidget(line, role) {}
  QString text(QAccessible::Text kind) const override {
    const QString own = QAccessibleWidget::text(kind);
    if (kind != QAccessible::Name || !own.isEmpty()) return own;
    const auto* label = qobject_cast<const QLabel*>(widget());
    return label ? label->text() : own;
  }
};

OutcomeWatch* installedWatch = nullptr;

constexpr const char* kNotificationProperty = "notifiesChanges";
constexpr const char* kToldProperty = "toldBefore";

// A told line that goes from sight (its page or tab left) is a status line
// from then on: a notification is spoken whenever it shows, and the page's
// next showing is no news. Its next new text makes it one again.
class ToldLineWatch final : public QObject {
 public:
  static void watch(QWidget* line) {
    static ToldLineWatch* shared = [] {
      auto* made = new ToldLineWatch;
      made->setParent(QCoreApplication::instance());
      return made;
    }();
    line->removeEventFilter(shared);
    line->installEventFilter(shared);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide && watched->property(kNotificationProperty).toBool()) {
      watched->setProperty(kNotificationProperty, false);
      watched->setProperty(kToldProperty, true);
      shell_detail::dropInterfaceMadeBefore(watched);
      watched->removeEventFilter(this);
    }
    return false;
  }
};

constexpr const char* kSheetToldProperty = "sheetTold";
constexpr const char* kStandingReadProperty = "standingRead";

// The window the person moves on in by this event (Tab, Shift+Tab, a
// click), or null: the app's own moves of the focus (a sheet's first stop
// taken as by Tab) are not the person's.
QWidget* movedOnIn(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Tab && key != Qt::Key_Backtab) return nullptr;
  } else if (event->type() != QEvent::MouseButtonPress) {
    return nullptr;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  return widget ? widget->window() : nullptr;
}

QAccessibleInterface* notificationAccessible(const QString&, QObject* object) {
  auto* line = qobject_cast<QWidget*>(object);
  if (line && line->property(kNotificationProperty).toBool()) return new NotificationAccessible(line);
  if (line && line->property(kToldProperty).toBool())
    return new ReadWhereItStandsAccessible(line, QAccessible::StatusBar);
  if (auto* label = qobject_cast<QLabel*>(object);
      label && (label->window()->property(kSheetToldProperty).toBool() || label->property(kStandingReadProperty).toBool()))
    return new ReadWhereItStandsAccessible(label, QAccessible::Paragraph);
  return nullptr;
}

// A window that stops being the active one while it shows (a sheet, an
// alert or a chooser over it, another program) has had the standing text
// around its focus read: until the person moves on in it once it is back
// (Tab, a click), its labels are read where they stand, not
// gathered again among the texts of the page or dialog around the focus as
// the window comes back active, which would tell them before the answer the
// person waits for. From then on they are read as any (a panel's texts as
// the focus comes to it). A label naming its buddy is no standing text. A
// menu over the window counts as a window over it.
class StandingTextReadOnLeaving final : public QObject {
 public:
  static void install() {
    static StandingTextReadOnLeaving* shared = [] {
      auto* made = new StandingTextReadOnLeaving;
      made->setParent(QCoreApplication::instance());
      QCoreApplication::instance()->installEventFilter(made);
      return made;
    }();
    Q_UNUSED(shared);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    if (event->type() == QEvent::WindowDeactivate && widget->isWindow() && widget->isVisible() &&
        !qobject_cast<QMenu*>(widget))
      mark(widget, true);
    // A menu takes the keys without taking the window's activation; the
    // window it opened over comes back as it closes all the same.
    if (auto* menu = qobject_cast<QMenu*>(widget); menu && event->type() == QEvent::Show)
      if (QWidget* under = QApplication::activeWindow(); under && !qobject_cast<QMenu*>(under)) mark(under, true);
    if (QWidget* window = movedOnIn(watched, event); window && window->isActiveWindow()) {
      if (window->property(kStandingReadProperty).toBool()) mark(window, false);
      // A sheet the person moves on in was heard as it opened: its texts are
      // read where they stand from then on, not with every line told in it.
      if (sheet(window) && !window->property(kSheetToldProperty).toBool()) {
        window->setProperty(kSheetToldProperty, true);
        for (QLabel* label : window->findChildren<QLabel*>())
          if (label->window() == window) shell_detail::dropInterfaceMadeBefore(label);
      }
    }
    // A part put into a told sheet (drawn anew as the service answers) may
    // bring labels whose interfaces were made while it stood alone, of the
    // plain kind a screen reader gathers: they are made again as the sheet's.
    if (event->type() == QEvent::ParentChange && !widget->isWindow() &&
        widget->window()->property(kSheetToldProperty).toBool()) {
      QList<QLabel*> labels = widget->findChildren<QLabel*>();
      if (auto* own = qobject_cast<QLabel*>(widget)) labels.prepend(own);
      for (QLabel* label : labels) shell_detail::dropInterfaceMadeBefore(label);
    }
    // Opened again, a sheet is heard anew.
    if (event->type() == QEvent::Hide && sheet(widget)) widget->setProperty(kSheetToldProperty, false);
    return false;
  }

 public:
  static void markShownWhileAway(QWidget* part) {
    if (QWidget* window = part->window(); window->property(kStandingReadProperty).toBool()) mark(window, true, part);
  }

 private:
  // A dialog of the app's own, not a standard alert or chooser.
  static bool sheet(const QWidget* window) {
    return qobject_cast<const QDialog*>(window) && !qobject_cast<const QMessageBox*>(window) &&
           !qobject_cast<const QFileDialog*>(window) && !qobject_cast<const QInputDialog*>(window);
  }

  // `within`: only the labels of that part of the window (one shown while
  // the window was away), the window's own mark left as it is.
  static void mark(QWidget* window, bool standing, QWidget* within = nullptr) {
    if (!within) window->setProperty(kStandingReadProperty, standing);
    for (QLabel* label : (within ? within : window)->findChildren<QLabel*>()) {
      // (The window's own: a sheet or alert over it is a child of it too.)
      if (label->window() != window || label->buddy() || label->property(kStandingReadProperty).toBool() == standing ||
          label->property(kNotificationProperty).toBool() || label->property(kToldProperty).toBool())
        continue;
      // Only what a screen reader gathers: a shown text of a few words.
      if (standing && (!label->isVisible() || label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 3))
        continue;
      label->setProperty(kStandingReadProperty, standing);
      shell_detail::dropInterfaceMadeBefore(label);
    }
  }
};

// Marks a sheet told as it first stops being the active window (a chooser,
// an alert or another window over it), or as the person first moves on in
// it from its first stop (Tab, a click): it was presented by then.
class SheetToldOnLeaving final : public QObject {
 public:
  explicit SheetToldOnLeaving(QWidget* sheet) : QObject(sheet) { QCoreApplication::instance()->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* sheet = static_cast<QWidget*>(parent());
    const bool left = watched == sheet && event->type() == QEvent::WindowDeactivate;
    if ((!left && movedOnIn(watched, event) != sheet) || !sheet->isVisible()) return false;
    sheet->setProperty(kSheetToldProperty, true);
    for (QLabel* label : sheet->findChildren<QLabel*>()) shell_detail::dropInterfaceMadeBefore(label);
    // Unsaid: the description told as it opened goes quietly.
    const QAccessible::UpdateHandler told = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
    sheet->setAccessibleDescription(QString());
    QAccessible::installUpdateHandler(told);
    QCoreApplication::instance()->removeEventFilter(this);
    deleteLater();
    return false;
  }
};

// Tells a description kept from assistive technology once the focus has
// left its control, after the focus has been told where it went.
class DescriptionToldOnLeaving final : public QObject {
 public:
  static constexpr const char* kName = "descriptionToldOnLeaving";
  explicit DescriptionToldOnLeaving(QWidget* control) : QObject(control) {
    setObjectName(QString::fromLatin1(kName));
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::FocusOut) {
      QMetaObject::invokeMethod(
          parent(),
          [control = static_cast<QWidget*>(parent())] {
            QAccessibleEvent changed(control, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&changed);
          },
          Qt::QueuedConnection);
      deleteLater();
    }
    return false;
  }
};

// A description held back until the focus leaves its control
// (describeOnLeaving).
class DescriptionOnLeaving final : public QObject {
 public:
  static constexpr const char* kName = "descriptionOnLeaving";
  DescriptionOnLeaving(QWidget* control, QString description) : QObject(control), description_(std::move(description)) {
    setObjectName(QString::fromLatin1(kName));
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The person moving on from the control, not its window going for a
    // while (another window, an alert, a menu over it): coming back, a
    // screen reader presents the focus on it afresh.
    if (watched == parent() && event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason &&
        static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
      auto* control = static_cast<QWidget*>(parent());
      control->removeEventFilter(this);
      // Not news to read out: for a screen reader the focus may still be
      // on the control (its window left for an alert, say).
      const QAccessible::UpdateHandler told = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
      control->setAccessibleDescription(description_);
      QAccessible::installUpdateHandler(told);
      deleteLater();
    }
    return false;
  }

 private:
  QString description_;
};

void installLineKinds() {
  static const bool installed = (QAccessible::installFactory(notificationAccessible), true);
  Q_UNUSED(installed);
  StandingTextReadOnLeaving::install();
}

}  // namespace

void readsWhereItStands(QWidget* line) {
  installLineKinds();
  QList<QLabel*> labels = line->findChildren<QLabel*>();
  if (auto* own = qobject_cast<QLabel*>(line)) labels.prepend(own);
  for (QLabel* label : labels) {
    if (label->property(kNotificationProperty).toBool() || label->property(kToldProperty).toBool()) continue;
    label->setProperty(kToldProperty, true);
    shell_detail::dropInterfaceMadeBefore(label);
  }
}

void readsWhereItStandsWhileAway(QWidget* part) {
  installLineKinds();
  StandingTextReadOnLeaving::markShownWhileAway(part);
}

void toldAsItOpens(QWidget* sheet, const QString& description) {
  installLineKinds();
  shell_detail::describeSheet(sheet, description);
  sheet->setProperty(kSheetToldProperty, false);
  new SheetToldOnLeaving(sheet);
}

void dropDescriptionOnLeaving(QWidget* control) {
  for (QObject* held : control->findChildren<QObject*>(QString::fromLatin1(DescriptionOnLeaving::kName),
                                                       Qt::FindDirectChildrenOnly)) {
    control->removeEventFilter(held);
    delete held;
  }
}

void describeOnLeaving(QWidget* control, const QString& description) {
  dropDescriptionOnLeaving(control);
  if (control->window()->focusWidget() != control) {
    describeAsTold(control, description);
    return;
  }
  if (control->accessibleDescription() != description) new DescriptionOnLeaving(control, description);
}

void describeAsTold(QWidget* control, const QString& description) {
  dropDescriptionOnLeaving(control);
  if (control->accessibleDescription() == description) return;
  // A change kept back before is told by this one.
  for (QObject* earlier : control->findChildren<QObject*>(QString::fromLatin1(DescriptionToldOnLeaving::kName),
                                                          Qt::FindDirectChildrenOnly))
    delete earlier;
  if (control->window()->focusWidget() != control) {
    control->setAccessibleDescription(description);
    return;
  }
  const QAccessible::UpdateHandler told = QAccessible::installUpdateHandler([](QAccessibleEvent*) {});
  control->setAccessibleDescription(description);
  QAccessible::installUpdateHandler(told);
  new DescriptionToldOnLeaving(control);
}

namespace {

// The timer of a telling that waits for the window to settle
// (notifyOnceSettled), a child of its line.
constexpr const char* kPendingName = "pendingTelling";

// A line drawn again with a text and not yet told, when it says another
// text (or nothing) before the window settled: the waiting telling holds no
// more, and told later it would be untrue. An action's answer is kept: it
// answers the person's press, true as the action ended, though the next
// action began at once.
// Stops a waiting telling of `line` and forgets it.
void dropPending(QWidget* line, QTimer* pending) {
  pending->stop();
  pending->setObjectName(QString());
  pending->deleteLater();
  if (installedWatch) installedWatch->waiting(line, false);
}

void dropOtherPending(QWidget* line, const QString& text) {
  for (QTimer* pending : line->findChildren<QTimer*>(kPendingName, Qt::FindDirectChildrenOnly)) {
    if (pending->property("again").toBool() || pending->property("text").toString() == text) continue;
    dropPending(line, pending);
  }
}

}  // namespace

void notifyAsItChanges(QWidget* line, const QString& text, bool again) {
  installLineKinds();
  dropOtherPending(line, text);
  // The text each line last held, by the line's object name: a page made
  // afresh on each visit makes its lines anew, and a line made with the text
  // its forerunner told is no news. It reads as a plain line until its text
  // changes, so that its showing with the page is not told again.
  static QHash<QString, QString> held;
  const QString key = line->objectName();
  const bool news = again || key.isEmpty() || !held.contains(key) || held.value(key) != text;
  if (!key.isEmpty()) held.insert(key, text);
  // An empty text tells nothing: a line not yet a notification stays as it
  // is. Made one without a name, it would be heard named by what is around
  // it as it next shows, before its text is told.
  if (text.isEmpty() && !line->property(kNotificationProperty).toBool()) return;
  if (!line->property(kNotificationProperty).toBool() && !news) {
    if (!line->property(kToldProperty).toBool()) {
      line->setProperty(kToldProperty, true);
      shell_detail::dropInterfaceMadeBefore(line);
    }
    line->setAccessibleName(text);
    return;
  }
  if (!line->property(kNotificationProperty).toBool()) {
    line->setProperty(kNotificationProperty, true);
    // The interface made before the mark is of the plain kind.
    shell_detail::dropInterfaceMadeBefore(line);
    ToldLineWatch::watch(line);
  }
  const bool same = line->accessibleName() == text;
  const bool changed = again || !same;
  if (!same) line->setAccessibleName(text);
  // A line being shown is told by the showing itself; a hidden one by its
  // showing to come, even with the part around it.
  if (changed && !text.isEmpty() && installedWatch) installedWatch->told(line, text);
  if (changed && !text.isEmpty() && line->isVisible()) {
    // The same text told anew is heard going first: a screen reader keeps
    // what it last learnt of a line, and the showing of a line it holds as
    // showing, with the name it holds, would be no news to it.
    if (same) {
      QAccessibleEvent hidden(line, QAccessible::ObjectHide);
      QAccessible::updateAccessibility(&hidden);
    }
    QAccessibleEvent shown(line, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
  } else if (changed && !text.isEmpty()) {
    line->setProperty(shell_detail::kNewsProperty, true);
  }
}

void notifyOnceSettled(QWidget* line, const QString& text, bool again) {
  constexpr int kQuietMilliseconds = 150;
  constexpr int kLongestWait = 1000;
  // One telling waits at a time for a line: a later call (the view drawn
  // again meanwhile) takes the place of the one still waiting, which would
  // otherwise tell the same text a second time. An answer waiting to be
  // told stays one when the text is the same.
  // Its longest wait counts from the first call.
  static QElapsedTimer clock = [] {
    QElapsedTimer started;
    started.start();
    return started;
  }();
  qint64 since = clock.elapsed();
  for (QTimer* pending : line->findChildren<QTimer*>(kPendingName, Qt::FindDirectChildrenOnly)) {
    if (pending->property("text").toString() == text && pending->property("again").toBool()) again = true;
    since = std::min(since, pending->property("since").toLongLong());
    dropPending(line, pending);
  }
  auto* timer = new QTimer(line);
  timer->setObjectName(kPendingName);
  timer->setProperty("text", text);
  timer->setProperty("again", again);
  timer->setProperty("since", since);
  timer->setInterval(kQuietMilliseconds / 3);
  QObject::connect(timer, &QTimer::timeout, line, [line, text, again, timer, since] {
    const bool quiet = shell_detail::readUpTo(kQuietMilliseconds);
    if (!quiet && clock.elapsed() - since < kLongestWait) return;
    timer->stop();
    timer->setObjectName(QString());
    timer->deleteLater();
    notifyAsItChanges(line, text, again);
    if (installedWatch) installedWatch->waiting(line, false);
  });
  timer->start();
  if (installedWatch) installedWatch->waiting(line, true);
}

OutcomeWatch* watchOutcomesWith(OutcomeWatch* watch) { return std::exchange(installedWatch, watch); }

namespace shell_detail {

namespace {

// As its sheet shows, marks the labels that show what its description says.
class DescribedOnShowing final : public QObject {
 public:
  static constexpr const char* kName = "describedOnShowing";
  explicit DescribedOnShowing(QWidget* sheet) : QObject(sheet) {
    setObjectName(QString::fromLatin1(kName));
    sheet->installEventFilter(this);
    if (sheet->isVisible()) mark(sheet);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == parent() && event->type() == QEvent::Show) mark(static_cast<QWidget*>(watched));
    return false;
  }

 private:
  static void mark(QWidget* sheet) {
    const QString description = sheet->accessibleDescription().simplified();
    if (description.isEmpty()) return;
    for (QLabel* label : sheet->findChildren<QLabel*>()) {
      const QString shown = label->text().simplified();
      if (shown.isEmpty() || label->buddy() || label->window() != sheet) continue;
      if (shown == description || (shown.split(QLatin1Char(' ')).size() >= 3 && description.contains(shown)))
        readsWhereItStands(label);
    }
  }
};

}  // namespace

void describeSheet(QWidget* sheet, const QString& description) {
  sheet->setAccessibleDescription(description);
  if (description.isEmpty() ||
      !sheet->findChildren<QObject*>(QString::fromLatin1(DescribedOnShowing::kName), Qt::FindDirectChildrenOnly).isEmpty())
    return;
  new DescribedOnShowing(sheet);
}

OutcomeWatch* outcomeWatch() { return installedWatch; }
}  // namespace shell_detail

QString toldTogether(const QStringList& lines) {
  QStringList said;
  for (QString line : lines) {
    line = line.trimmed();
    if (line.isEmpty()) continue;
    if (!line.endsWith(QLatin1Char('.')) && !line.endsWith(QChar(0x2026))) line += QLatin1Char('.');
    said << line;
  }
  return said.join(QLatin1Char(' '));
}

}  // namespace ruroz
