// The one gate every update to assistive technology passes.
#include "ruroz_window_shell/update_gate.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <algorithm>
#include <utility>
#include <vector>

#include "accessible_marks.h"
#include "ruroz_window_shell/components.h"

namespace ruroz {

namespace {

// Marks of each widget's showing, kept from its Show and Hide events, which
// Qt sends whether or not assistive technology listens: whether it has had
// its Show event since it became visible (a parent showing its children has
// not yet), and how often it was shown.
constexpr const char* kShowingProperty = "showingTold";
constexpr const char* kShowsProperty = "timesShown";
// The name and the description last told of each widget.
constexpr const char* kToldNameProperty = "nameTold";
constexpr const char* kToldDescriptionProperty = "descriptionTold";

// Widgets hidden while their part was hidden, which Qt tells no one: it
// sends a hiding only for a widget that was visible. Assistive technology
// keeps what it last learnt of each object, so it would take such a widget
// as showing again once its part shows (an empty state's texts read on a
// page that holds rows); their hiding is told as their part shows.
std::vector<QPointer<QWidget>> hiddenUntold;

class ShowingsSeen final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Show) {
      watched->setProperty(kShowingProperty, true);
      watched->setProperty(kShowsProperty, watched->property(kShowsProperty).toInt() + 1);
    } else if (event->type() == QEvent::Hide) {
      watched->setProperty(kShowingProperty, false);
    } else if (event->type() == QEvent::HideToParent) {
      // Hidden by itself while its part is hidden, after showing once.
      QWidget* parent = widget->parentWidget();
      if (parent && !widget->isWindow() && !parent->isVisible() && watched->property(kShowsProperty).toInt() > 0 &&
          std::ranges::none_of(hiddenUntold, [widget](const QPointer<QWidget>& each) { return each == widget; }))
        hiddenUntold.emplace_back(widget);
    } else if (event->type() == QEvent::ShowToParent) {
      std::erase_if(hiddenUntold, [widget](const QPointer<QWidget>& each) { return each == widget; });
    }
    return false;
  }
};

AccessibilityDelivery delivery = nullptr;
QElapsedTimer sinceLastUpdate;

// A screen reader reads the updates it is sent one after another, asking
// the app about each. After a burst of them (a page drawn again, its
// controls disabled and enabled again around a request) it is behind, and
// one far behind drops the notifications among them: orca, with more than
// 50 waiting, drops every showing but the focus's. An estimate of the
// updates it has yet to read: each one sent adds one, and it reads one in
// kReadMilliseconds (an app built with sanitizers answers it that fast).
constexpr double kReadMilliseconds = 20;
constexpr double kFewUnread = 10;
double unreadAtLastUpdate = 0;

double unread() {
  if (!sinceLastUpdate.isValid()) return 0;
  return std::max(0.0, unreadAtLastUpdate - static_cast<double>(sinceLastUpdate.elapsed()) / kReadMilliseconds);
}

void deliver(QAccessibleEvent* event);

// Whether the update tells assistive technology something it does not learn
// from another one of the same moment.
bool tellsSomething(QAccessibleEvent* event) {
  auto* widget = qobject_cast<QWidget*>(event->object());
  if (!widget || widget->isWindow()) return true;
  // The focus ring's layer, moved to each focused widget, is no part of the
  // page: its showings, hidings and moves tell nothing.
  if (widget->property(shell_detail::kFocusRingLayerProperty).toBool()) return false;
  switch (event->type()) {
    case QAccessible::Focus:
    case QAccessible::ObjectCreated:
    case QAccessible::ObjectDestroyed:
    case QAccessible::Alert:
      return true;
    default:
      break;
  }
  QWidget* parent = widget->parentWidget();
  const bool parentPart = parent && !parent->isWindow();
  const bool withPart = parentPart && parent->isVisible() && !parent->property(kShowingProperty).toBool();
  if (QAccessibleInterface* read = event->accessibleInterface()) {
    const QAccessible::Role role = read->role();
    if (role == QAccessible::Notification && event->type() == QAccessible::ObjectShow) {
      // Shown again with its page, a notification says what it said
      // before: told only when it holds news, or is shown on its own.
      const bool news = widget->property(shell_detail::kNewsProperty).toBool();
      widget->setProperty(shell_detail::kNewsProperty, false);
      // One with no text (a result line emptied, shown as its part shows)
      // has nothing to tell: a screen reader would say only "notification".
      if (read->text(QAccessible::Name).trimmed().isEmpty()) return false;
      return news || !withPart;
    }
    if (role == QAccessible::Notification || role == QAccessible::AlertMessage || role == QAccessible::Dialog)
      return true;
  }
  const int shows = widget->property(kShowsProperty).toInt();
  switch (event->type()) {
    case QAccessible::ObjectShow:
      // Shown for the first time with a part being shown now: the part's
      // own showing, which follows, tells it.
      return !(shows <= 1 && withPart);
    case QAccessible::ObjectHide:
      // Hidden with the part around it, whose hiding tells it.
      return !(parentPart && !parent->isVisible());
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged: {
      // A widget being built, never shown: its showing tells what it is.
      if (shows <= 0 && !widget->isVisible()) return false;
      // A view drawn anew from its state sets the same texts again: a name
      // or a description told already tells nothing, and the flood of them
      // makes a screen reader drop the notifications among them.
      QAccessibleInterface* read = event->accessibleInterface();
      if (!read) return true;
      const bool name = event->type() == QAccessible::NameChanged;
      const char* told = name ? kToldNameProperty : kToldDescriptionProperty;
      const QVariant now = read->text(name ? QAccessible::Name : QAccessible::Description);
      if (widget->property(told) == now) return false;
      widget->setProperty(told, now);
      return true;
    }
    default:
      // A widget being built, never shown: its showing tells what it is.
      return shows > 0 || widget->isVisible();
  }
}

// Tells the hiding of the widgets hidden while `part` was, now that it shows.
void tellHiddenWithin(QWidget* part) {
  std::erase_if(hiddenUntold, [](const QPointer<QWidget>& widget) { return !widget; });
  std::vector<QPointer<QWidget>> told;
  for (const QPointer<QWidget>& widget : hiddenUntold)
    if (part->isAncestorOf(widget) && !widget->isVisible()) told.push_back(widget);
  for (const QPointer<QWidget>& widget : told) {
    std::erase(hiddenUntold, widget);
    QAccessibleEvent hidden(widget.data(), QAccessible::ObjectHide);
    deliver(&hidden);
  }
}

void gate(QAccessibleEvent* event) {
  if (!tellsSomething(event)) return;
  unreadAtLastUpdate = unread() + 1;
  sinceLastUpdate.start();
  deliver(event);
  if (event->type() == QAccessible::ObjectShow && !hiddenUntold.empty())
    if (auto* part = qobject_cast<QWidget*>(event->object())) tellHiddenWithin(part);
}

void deliver(QAccessibleEvent* event) {
  if (delivery) {
    delivery(event);
    return;
  }
  // To the platform's bridge, which takes the updates no handler takes.
  QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(gate);
}

}  // namespace

void accessibilityUpdatesSendWhatChanged() {
  static const bool installed = [] {
    auto* seen = new ShowingsSeen;
    seen->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(seen);
    QAccessible::installUpdateHandler(gate);
    return true;
  }();
  Q_UNUSED(installed);
}

AccessibilityDelivery deliverAccessibilityUpdatesTo(AccessibilityDelivery to) {
  accessibilityUpdatesSendWhatChanged();
  return std::exchange(delivery, to);
}

namespace shell_detail {

bool quietFor(int milliseconds) { return !sinceLastUpdate.isValid() || sinceLastUpdate.elapsed() >= milliseconds; }

bool readUpTo(int milliseconds) { return quietFor(milliseconds) && unread() < kFewUnread; }

}  // namespace shell_detail

}  // namespace ruroz
