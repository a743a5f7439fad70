#include "ruroz_window_shell/components.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QElapsedTimer>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QHash>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWindow>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTextDocumentFragment>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <utility>
#include <cmath>
#include <map>
#include <tuple>

#include "brand.h"
#include "ruroz_window_shell/item_buttons.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

// The mark images live in this static library's resources, which the linker
// keeps only when something names them.
static void initMarkResources() { Q_INIT_RESOURCE(marks); }

namespace ruroz {
namespace {

constexpr int kMarkSide = 15;
constexpr int kDialogButtonSpacing = 8;

QString agentName(AgentTool agent) {
  const auto name = rawValue(agent);
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// The agents' mark images, read once; an agent whose image is missing or
// unreadable has no entry and its badges show no mark.
const std::map<AgentTool, QImage>& marks() {
  static const std::map<AgentTool, QImage> loaded = [] {
    initMarkResources();
    std::map<AgentTool, QImage> images;
    for (AgentTool agent : allAgentTools()) {
      QImage image(agent == AgentTool::claude ? ":/claude-mark" : ":/codex-mark");
      if (!image.isNull()) images.emplace(agent, image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    return images;
  }();
  return loaded;
}

// The mark scaled into its 15 × 15 frame; the Codex mark counts only by its
// shape and takes the foreground colour it is drawn with.
class AgentMark : public QWidget {
 public:
  AgentMark(AgentTool agent, QImage image, QWidget* parent) : QWidget(parent), agent_(agent), image_(std::move(image)) {
    setObjectName("agentMark");
    setFixedSize(kMarkSide, kMarkSide);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const qreal ratio = devicePixelRatioF();
    QImage shown = image_.scaled(QSize(kMarkSide, kMarkSide) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (agent_ == AgentTool::codex) {
      QPainter tint(&shown);
      tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
      tint.fillRect(shown.rect(), palette().color(foregroundRole()));
    }
    shown.setDevicePixelRatio(ratio);
    QPainter painter(this);
    const QSizeF drawn = QSizeF(shown.size()) / ratio;
    painter.drawImage(QPointF((width() - drawn.width()) / 2, (height() - drawn.height()) / 2), shown);
  }

 private:
  AgentTool agent_;
  QImage image_;
};

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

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
  dropInterfaceMadeBefore(button);
}

// A line whose texts a screen reader speaks as they come: a notification
// named by the text it shows.
class NotificationAccessible : public QAccessibleWidget {
 public:
  explicit NotificationAccessible(QWidget* line) : QAccessibleWidget(line, QAccessible::Notification) {}
};

// A line whose text was told, or that shows what its forerunner told: a
// status line. A screen reader neither speaks it as it shows nor reads it
// among a page's texts as the focus enters the page, where a plain label
// would be heard again at each visit; it is still read where it stands.
class ToldLineAccessible : public QAccessibleWidget {
 public:
  explicit ToldLineAccessible(QWidget* line) : QAccessibleWidget(line, QAccessible::StatusBar) {}
};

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
      dropInterfaceMadeBefore(watched);
      watched->removeEventFilter(this);
    }
    return false;
  }
};

// A notification whose text is news until it is next shown.
constexpr const char* kNewsProperty = "newsToTell";
constexpr const char* kNamedPageProperty = "namedPage";
// Marks the focus ring's layer (FocusRingLayer below).
constexpr const char* kFocusRingLayerProperty = "focusRingLayer";

QAccessibleInterface* notificationAccessible(const QString&, QObject* object) {
  auto* line = qobject_cast<QWidget*>(object);
  if (line && line->property(kNotificationProperty).toBool()) return new NotificationAccessible(line);
  if (line && line->property(kToldProperty).toBool()) return new ToldLineAccessible(line);
  return nullptr;
}

QAccessibleInterface* namedPageAccessible(const QString&, QObject* object) {
  auto* page = qobject_cast<QWidget*>(object);
  if (page && page->property(kNamedPageProperty).toBool()) return new QAccessibleWidget(page, QAccessible::Grouping);
  return nullptr;
}

}  // namespace

void notifyAsItChanges(QWidget* line, const QString& text, bool again) {
  static const bool installed = (QAccessible::installFactory(notificationAccessible), true);
  Q_UNUSED(installed);
  // The text each line last held, by the line's object name: a page made
  // afresh on each visit makes its lines anew, and a line made with the text
  // its forerunner told is no news. It reads as a plain line until its text
  // changes, so that its showing with the page is not told again.
  static QHash<QString, QString> held;
  const QString key = line->objectName();
  const bool news = again || key.isEmpty() || !held.contains(key) || held.value(key) != text;
  if (!key.isEmpty()) held.insert(key, text);
  if (!line->property(kNotificationProperty).toBool() && !news) {
    if (!line->property(kToldProperty).toBool()) {
      line->setProperty(kToldProperty, true);
      dropInterfaceMadeBefore(line);
    }
    line->setAccessibleName(text);
    return;
  }
  if (!line->property(kNotificationProperty).toBool()) {
    line->setProperty(kNotificationProperty, true);
    // The interface made before the mark is of the plain kind.
    dropInterfaceMadeBefore(line);
    ToldLineWatch::watch(line);
  }
  const bool changed = again || line->accessibleName() != text;
  if (line->accessibleName() != text) line->setAccessibleName(text);
  // A line being shown is told by the showing itself; a hidden one by its
  // showing to come, even with the part around it.
  if (changed && !text.isEmpty() && line->isVisible()) {
    QAccessibleEvent shown(line, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
  } else if (changed && !text.isEmpty()) {
    line->setProperty(kNewsProperty, true);
  }
}

namespace {

// Marks of each widget's showing, kept from its Show and Hide events, which
// Qt sends whether or not assistive technology listens: whether it has had
// its Show event since it became visible (a parent showing its children has
// not yet), and how often it was shown.
constexpr const char* kShowingProperty = "showingTold";
constexpr const char* kShowsProperty = "timesShown";

class ShowingsSeen final : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!watched->isWidgetType()) return false;
    if (event->type() == QEvent::Show) {
      watched->setProperty(kShowingProperty, true);
      watched->setProperty(kShowsProperty, watched->property(kShowsProperty).toInt() + 1);
    } else if (event->type() == QEvent::Hide) {
      watched->setProperty(kShowingProperty, false);
    }
    return false;
  }
};

AccessibilityDelivery delivery = nullptr;
QElapsedTimer sinceLastUpdate;

void deliver(QAccessibleEvent* event);

// Whether the update tells assistive technology something it does not learn
// from another one of the same moment.
bool tellsSomething(QAccessibleEvent* event) {
  auto* widget = qobject_cast<QWidget*>(event->object());
  if (!widget || widget->isWindow()) return true;
  // The focus ring's layer, moved to each focused widget, is no part of the
  // page: its showings, hidings and moves tell nothing.
  if (widget->property(kFocusRingLayerProperty).toBool()) return false;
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
      const bool news = widget->property(kNewsProperty).toBool();
      widget->setProperty(kNewsProperty, false);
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
    default:
      // A widget being built, never shown: its showing tells what it is.
      return shows > 0 || widget->isVisible();
  }
}

void gate(QAccessibleEvent* event) {
  if (!tellsSomething(event)) return;
  sinceLastUpdate.start();
  deliver(event);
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

void notifyOnceSettled(QWidget* line, const QString& text, bool again) {
  constexpr int kQuietMilliseconds = 150;
  constexpr int kLongestWait = 1000;
  QElapsedTimer waited;
  waited.start();
  auto* timer = new QTimer(line);
  timer->setInterval(kQuietMilliseconds / 3);
  QObject::connect(timer, &QTimer::timeout, line, [line, text, again, timer, waited] {
    const bool quiet = !sinceLastUpdate.isValid() || sinceLastUpdate.elapsed() >= kQuietMilliseconds;
    if (!quiet && waited.elapsed() < kLongestWait) return;
    timer->deleteLater();
    timer->stop();
    notifyAsItChanges(line, text, again);
  });
  timer->start();
}

void focusReturnsToOpener(QDialog* dialog) {
  const QPointer<QWidget> opener = QApplication::focusWidget();
  if (!opener || opener->window() == dialog) return;
  QObject::connect(dialog, &QDialog::finished, qApp, [opener] {
    // After what the closing does (a view rebuilt, a write-back), which may
    // hide the control.
    QTimer::singleShot(0, qApp, [opener] {
      if (!opener || !opener->isVisible() || !opener->isEnabled()) return;
      opener->window()->activateWindow();
      opener->setFocus(Qt::OtherFocusReason);
    });
  });
}

void pageNamed(QWidget* page, const QString& title) {
  static const bool installed = (QAccessible::installFactory(namedPageAccessible), true);
  Q_UNUSED(installed);
  if (!page->property(kNamedPageProperty).toBool()) {
    page->setProperty(kNamedPageProperty, true);
    // An interface made before the mark is of the plain kind.
    dropInterfaceMadeBefore(page);
  }
  page->setAccessibleName(title);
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
    // Taken while on, as a disabled control refuses the focus.
    const bool on = found->isEnabled();
    if (!on) found->setEnabled(true);
    found->setFocus(Qt::OtherFocusReason);
    if (!on) setEnabledKeepingFocus(found, false);
    return found->window()->focusWidget() == found;
  }
  return false;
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

AgentBadge::AgentBadge(AgentTool agent, bool showName, QWidget* parent) : QWidget(parent), agent_(agent) {
  const QString name = agentName(agent);
  setObjectName("agentBadge");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(name);
  setAccessibleName(name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(5);
  if (const auto found = marks().find(agent); found != marks().end())
    row->addWidget(new AgentMark(agent, found->second, this), 0, Qt::AlignVCenter);
  if (showName) {
    auto* label = new QLabel(name, this);
    label->setObjectName("agentName");
    row->addWidget(label, 0, Qt::AlignVCenter);
  }
}

QPushButton* agentToggle(AgentTool agent, const char* objectName, QWidget* parent) {
  auto* button = new QPushButton(parent);
  button->setObjectName(objectName);
  button->setCheckable(true);
  button->setChecked(true);
  button->setAutoDefault(false);
  button->setAccessibleName(agentName(agent));
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(12, 4, 12, 4);
  auto* badge = new AgentBadge(agent, true, button);
  badge->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(badge, 0, Qt::AlignCenter);
  button->setMinimumSize(row->sizeHint());
  return button;
}

QPixmap AgentBadge::pixmap(AgentTool agent, bool showName, const QColor& colour, qreal ratio) {
  static std::map<std::tuple<AgentTool, bool, QRgb, qreal>, QPixmap> made;
  const auto key = std::make_tuple(agent, showName, colour.rgba(), ratio);
  if (const auto found = made.find(key); found != made.end()) return found->second;
  AgentBadge badge(agent, showName);
  QPalette palette = badge.palette();
  palette.setColor(QPalette::WindowText, colour);
  badge.setPalette(palette);
  badge.setAttribute(Qt::WA_DontShowOnScreen);
  badge.ensurePolished();
  badge.adjustSize();
  QPixmap pixmap(badge.size() * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  badge.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
  return made.emplace(key, pixmap).first->second;
}

AgentDestinations::AgentDestinations(std::optional<AgentTool> agent, QWidget* parent) : QWidget(parent) {
  setObjectName("agentDestinations");
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(this, Style::Label::secondary);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(9);
  if (agent) {
    row->addWidget(new AgentBadge(*agent, true, this), 0, Qt::AlignVCenter);
  } else {
    for (AgentTool each : allAgentTools()) row->addWidget(new AgentBadge(each, true, this), 0, Qt::AlignVCenter);
  }
}

CenteredEmptyState::CenteredEmptyState(const QString& title, const QString& systemImage, const QString& description,
                                       QWidget* parent)
    : QWidget(parent), block_(new QWidget(this)) {
  setObjectName("emptyState");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

  block_->setObjectName("emptyStateBlock");
  auto* column = new QVBoxLayout(block_);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(12);

  auto* symbol = new SymbolView(systemImage.toStdString(), 40, Style::label(Style::Label::tertiary), block_);
  symbol->setFixedSize(40, 40);
  column->addWidget(symbol, 0, Qt::AlignHCenter);

  auto* heading = wrappingLabel(title, block_);
  heading->setObjectName("title");
  heading->setTextFormat(Qt::PlainText);
  heading->setAlignment(Qt::AlignHCenter);
  heading->setFont(Style::font(Style::Text::title3, QFont::DemiBold));
  column->addWidget(heading);

  auto* text = wrappingLabel(description, block_);
  text->setObjectName("description");
  text->setAlignment(Qt::AlignHCenter);
  text->setFont(Style::font(Style::Text::callout));
  Style::setLabelColor(text, Style::Label::secondary);
  column->addWidget(text);

  placeBlock();
}

QSize CenteredEmptyState::sizeHint() const {
  const int width = std::min(kMaximumWidth, block_->sizeHint().width());
  return {width, block_->heightForWidth(width)};
}

QSize CenteredEmptyState::minimumSizeHint() const { return {0, 0}; }

bool CenteredEmptyState::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) placeBlock();
  return QWidget::event(event);
}

void CenteredEmptyState::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBlock();
}

// As wide as the page allows up to the maximum, as high as the wrapped texts
// need there, centred both ways.
void CenteredEmptyState::placeBlock() {
  const int width = std::min(kMaximumWidth, this->width());
  const int height = block_->hasHeightForWidth() ? block_->heightForWidth(width) : block_->sizeHint().height();
  block_->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
}

DialogHeading::DialogHeading(const QString& title, const QString& symbol, std::optional<QString> subtitle,
                             QWidget* parent)
    : QWidget(parent) {
  setObjectName("dialogHeading");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  auto* mark = new SymbolView(symbol.toStdString(), 22, Brand::accent, this);
  mark->setFixedSize(36, 36);
  row->addWidget(mark, 0, Qt::AlignTop);

  auto* column = new QVBoxLayout;
  column->setSpacing(5);
  auto* heading = new QLabel(title, this);
  heading->setObjectName("title");
  heading->setTextFormat(Qt::PlainText);
  heading->setFont(Style::font(Style::Text::title2, QFont::DemiBold));
  column->addWidget(heading);
  if (subtitle) {
    auto* line = wrappingLabel(*subtitle, this);
    line->setObjectName("subtitle");
    line->setTextFormat(Qt::PlainText);
    line->setFont(Style::font(Style::Text::callout));
    Style::setLabelColor(line, Style::Label::secondary);
    column->addWidget(line);
  }
  // The column takes the rest of the width, so the heading spans the sheet
  // and a long subtitle wraps at its edge rather than early.
  row->addLayout(column, 1);
  row->setAlignment(column, Qt::AlignTop);
}

QHBoxLayout* flushRow(QWidget* owner, int spacing) {
  auto* layout = new QHBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QVBoxLayout* flushColumn(QWidget* owner, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

QLabel* plainLabel(const QString& text, const char* objectName, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(objectName);
  label->setTextFormat(Qt::PlainText);
  return label;
}

QString plainToolTip(const QString& text) {
  if (!Qt::mightBeRichText(text)) return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

void plainMessageTexts(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  for (auto* label : box.findChildren<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
}

void fileLineList(QListView* list, std::function<QString(const QModelIndex&)> line) {
  list->setUniformItemSizes(true);
  list->setWordWrap(false);
  list->setTextElideMode(Qt::ElideNone);
  list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  list->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  auto* copy = new QAction(list);
  copy->setShortcut(QKeySequence::Copy);
  copy->setShortcutContext(Qt::WidgetShortcut);
  list->addAction(copy);
  QObject::connect(copy, &QAction::triggered, list, [list, line = std::move(line)] {
    auto rows = list->selectionModel()->selectedIndexes();
    std::ranges::sort(rows, {}, &QModelIndex::row);
    QStringList texts;
    for (const QModelIndex& row : rows) texts << line(row);
    if (!texts.isEmpty()) QApplication::clipboard()->setText(texts.join(QLatin1Char('\n')));
  });
}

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

QWidget* sheetTitleRow(const QString& title, const char* titleName, QPushButton* button, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = flushRow(row, 8);
  auto* heading = plainLabel(title, titleName, Style::font(Style::Text::title2, QFont::Bold), row);
  heading->setWordWrap(true);
  layout->addWidget(heading, 1, Qt::AlignVCenter);
  button->setParent(row);
  button->setAutoDefault(false);
  layout->addWidget(button, 0, Qt::AlignVCenter);
  return row;
}

void FaintCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  QColor fill = Style::labelColor(Style::Label::quaternary, palette());
  fill.setAlphaF(fill.alphaF() * 0.35);
  painter.fillPath(shape, fill);
}

QPushButton* linkButton(const QString& title, const char* objectName, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(objectName);
  button->setAccessibleName(title);
  button->setFlat(true);
  button->setAutoDefault(false);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0 2px; color: palette(link); }"));
  return button;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setObjectName("divider");
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QLabel* selectableLine(const QString& text, const char* objectName, QWidget* parent) {
  auto* label = plainLabel(text, objectName, parent);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

QLabel* plainLabel(const QString& text, const char* objectName, Style::Text style, QWidget* parent) {
  return plainLabel(text, objectName, Style::font(style), parent);
}

QLabel* plainLabel(const QString& text, const char* objectName, const QFont& font, QWidget* parent) {
  auto* label = plainLabel(text, objectName, parent);
  label->setFont(font);
  return label;
}

QLabel* errorLine(const char* objectName, QWidget* parent) {
  auto* line = plainLabel(QString(), objectName, Style::Text::caption, parent);
  line->setWordWrap(true);
  line->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette red = line->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  line->setPalette(red);
  line->hide();
  return line;
}

QWidget* dialogActions(const std::vector<QPushButton*>& buttons, QPushButton* dismissing, QPushButton* prominent,
                       QWidget* parent, QWidget* leading, QWidget* trailing) {
  auto* actions = new QWidget(parent);
  actions->setObjectName("dialogActions");
  auto* column = new QVBoxLayout(actions);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(divider(actions));
  column->addSpacing(16);

  auto* row = new QHBoxLayout;
  // Its own spacing: a row inside a layout would take the column's none, and
  // the buttons would touch.
  row->setSpacing(kDialogButtonSpacing);
  if (leading) row->addWidget(leading);
  row->addStretch(1);
  if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
  for (QPushButton* button : buttons) {
    if (!button) continue;
    // Only the prominent button answers Return, even while another has focus.
    button->setAutoDefault(false);
    row->addWidget(button);
  }
  column->addLayout(row);
  dialogKeys(actions, dismissing, prominent);
  return actions;
}

void dialogKeys(QWidget* owner, QPushButton* dismissing, QPushButton* prominent) {
  // A shortcut of its own rather than the button's: a button's shortcut is
  // replaced whenever its text changes.
  if (dismissing) {
    dismissing->setAutoDefault(false);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), owner);
    QObject::connect(escape, &QShortcut::activated, dismissing, [dismissing] {
      if (dismissing->isVisible() && dismissing->isEnabled()) dismissing->animateClick();
    });
  }
  if (prominent) {
    // Only the prominent button answers Return, even while another has focus.
    prominent->setAutoDefault(false);
    prominent->setDefault(true);
  }
}

void accessibleTogglesByClick(QAbstractButton* button) { markClickingToggle(button, "toggle"); }

void accessibleSegment(QAbstractButton* button) { markClickingToggle(button, "segment"); }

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

namespace {

// Whether the style draws no focus of its own on `widget`: a stop made of a
// widget that is no control, a scroll area without a frame (a page that
// scrolls by the arrows), or a default push button, which the style
// outlines in the focus colour at all times.
bool drawsNoFocus(const QWidget* widget) {
  if (auto* button = qobject_cast<const QPushButton*>(widget)) return button->isDefault() && !button->isFlat();
  if (qobject_cast<const QLabel*>(widget)) return true;
  if (auto* scroll = qobject_cast<const QScrollArea*>(widget)) return scroll->frameShape() == QFrame::NoFrame;
  if (widget->isWindow()) return false;
  for (const char* control : {"QAbstractButton", "QAbstractScrollArea", "QLineEdit", "QComboBox", "QAbstractSpinBox",
                              "QAbstractSlider", "QTabBar", "QMenu", "QMenuBar", "QKeySequenceEdit", "QDialogButtonBox"})
    if (widget->inherits(control)) return false;
  return true;
}

// The ring: a see-through layer over the focused widget and its children,
// passing every click through, that assistive technology does not see.
class FocusRingLayer : public QWidget {
 public:
  FocusRingLayer() {
    setObjectName("focusRing");
    setProperty(kFocusRingLayerProperty, true);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    ItemButtons::drawFocusRing(&painter, QRectF(rect()), 6, parentWidget() ? parentWidget()->palette() : palette());
  }
};

// Not an object of the page: no name, no role, never shown to a screen
// reader.
class FocusRingAccessible : public QAccessibleWidget {
 public:
  explicit FocusRingAccessible(QWidget* layer) : QAccessibleWidget(layer, QAccessible::NoRole) {}
  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = true;
    return state;
  }
};

QAccessibleInterface* focusRingAccessible(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && widget->objectName() == QLatin1String("focusRing") && dynamic_cast<FocusRingLayer*>(widget))
    return new FocusRingAccessible(widget);
  return nullptr;
}

// Puts the ring on each newly focused widget that draws none, and keeps it
// the widget's size.
class FocusRings : public QObject {
 public:
  FocusRings() {
    QAccessible::installFactory(focusRingAccessible);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { follow(now); });
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == ringed_ && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) place();
    return false;
  }

 private:
  void follow(QWidget* now) {
    if (ringed_) ringed_->removeEventFilter(this);
    ringed_ = now && drawsNoFocus(now) ? now : nullptr;
    if (!ringed_) {
      if (layer_) layer_->hide();
      return;
    }
    if (!layer_) layer_ = new FocusRingLayer;
    layer_->setParent(ringed_);
    ringed_->installEventFilter(this);
    place();
    layer_->show();
  }

  void place() {
    if (!ringed_ || !layer_) return;
    layer_->setGeometry(ringed_->rect());
    layer_->raise();
  }

  QPointer<QWidget> ringed_;
  QPointer<FocusRingLayer> layer_;
};

}  // namespace

void focusRingsOnEveryStop() {
  static FocusRings* rings = [] {
    auto* made = new FocusRings;
    made->setParent(QCoreApplication::instance());
    return made;
  }();
  Q_UNUSED(rings);
}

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

QWidget* segmentedPicker(const QString& title, const std::vector<std::pair<QString, const char*>>& items, int width,
                         std::vector<QAbstractButton*>& made, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setAccessibleName(title);
  row->setFixedWidth(width);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* group = new QButtonGroup(row);
  group->setExclusive(true);
  for (const auto& [text, name] : items) {
    auto* button = new QToolButton(row);
    markClickingToggle(button, "segment");
    button->setObjectName(name);
    button->setText(text);
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    group->addButton(button);
    layout->addWidget(button);
    made.push_back(button);
  }
  oneChoice(std::vector<QAbstractButton*>(made.end() - std::ptrdiff_t(items.size()), made.end()));
  return row;
}

void namePageAfterSegment(QWidget* page, const std::vector<QAbstractButton*>& segments) {
  for (QAbstractButton* segment : segments) {
    // A button's text marks its shortcut letter with "&", a doubled one for the sign itself.
    const auto name = [segment] { return segment->text().replace(QStringLiteral("&&"), QStringLiteral("&")); };
    if (segment->isChecked()) page->setAccessibleName(name());
    QObject::connect(segment, &QAbstractButton::toggled, page, [page, name](bool chosen) {
      if (chosen) page->setAccessibleName(name());
    });
  }
}

BusyIndicator::BusyIndicator(QWidget* parent) : QProgressBar(parent), cycle_(new QVariantAnimation(this)) {
  setRange(0, 0);
  setTextVisible(false);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  cycle_->setStartValue(0.0);
  cycle_->setEndValue(1.0);
  cycle_->setDuration(kCycleMilliseconds);
  cycle_->setLoopCount(-1);
  connect(cycle_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

QSize BusyIndicator::sizeHint() const { return {120, kHeight}; }

QSize BusyIndicator::minimumSizeHint() const { return {3 * kHeight, kHeight}; }

QRectF BusyIndicator::track() const {
  // Centred in a box taller than the bar, at most kHeight high.
  const qreal height = std::min<qreal>(kHeight, this->height());
  return {0, (this->height() - height) / 2, qreal(width()), height};
}

QRectF BusyIndicator::slider() const {
  const QRectF groove = track();
  const qreal length = std::max(groove.width() / 3, 2 * groove.height());
  // From just off the left end to just off the right one; a cycle starts a
  // quarter of the way, so that an indicator just shown shows its bar.
  const qreal phase = std::fmod(cycle_->currentValue().toDouble() + 0.25, 1.0);
  const qreal left = groove.left() - length + phase * (groove.width() + length);
  return QRectF(left, groove.top(), length, groove.height()).intersected(groove);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QRectF groove = track();
  const qreal radius = groove.height() / 2;
  QPainterPath clip;
  clip.addRoundedRect(groove, radius, radius);
  painter.setClipPath(clip);
  painter.fillRect(groove, Brand::surface(palette()));
  painter.setBrush(palette().color(QPalette::Highlight));
  painter.drawRoundedRect(slider(), radius, radius);
}

void BusyIndicator::showEvent(QShowEvent* event) {
  QProgressBar::showEvent(event);
  cycle_->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  QProgressBar::hideEvent(event);
  cycle_->stop();
}

MiddleElidedText::MiddleElidedText(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MiddleElidedText::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setAccessibleName(text);
  setToolTip(plainToolTip(text));
  updateGeometry();
  update();
}

QSize MiddleElidedText::sizeHint() const { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }

QSize MiddleElidedText::minimumSizeHint() const {
  return {fontMetrics().horizontalAdvance(QStringLiteral("M\u2026M")), fontMetrics().height()};
}

void MiddleElidedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignLeading | Qt::AlignVCenter,
                   fontMetrics().elidedText(text_, Qt::ElideMiddle, width()));
}

}  // namespace ruroz
