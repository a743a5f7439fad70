#include "ruroz_window_shell/account_shell.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QSysInfo>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "brand.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

using State = SyncBadge::State;

// The signed-in account's state; the first rule that holds decides.
State signedInState(const PersonalSyncSession& session) {
  const auto& status = session.status();
  if (session.deviceRecovery() || session.cleanupWarning() || session.groupDetachWarning()) return State::attention;
  if (status) {
    // Without a network the transport failure is expected, not a fault.
    if (status->failureCode() && *status->failureCode() != "transport_unavailable") return State::attention;
    if (std::ranges::any_of(status->pending(), [](const SyncPendingOperation& op) { return op.blocked.has_value(); }))
      return State::attention;
    if (std::ranges::any_of(status->skills(), [](const SyncSkillState& skill) {
          return skill.status == SyncSkillStatus::conflict || skill.status == SyncSkillStatus::failed ||
                 skill.status == SyncSkillStatus::recoveryRequired;
        }))
      return State::attention;
  }
  if (session.offline()) return State::offline;
  if (status && status->paused()) return State::paused;
  if (session.busy()) return State::syncing;
  if (status && (status->running() || !status->pending().empty())) return State::syncing;
  return State::synced;
}

// What assistive technology reads for the status button: its name, the
// badge as its value, and a press action. The Linux bridge passes on only a
// button's name and description, so the description carries the value too,
// ahead of the hint, in the order a screen reader says them elsewhere.
class StatusButtonAccessible : public QAccessibleWidget {
 public:
  explicit StatusButtonAccessible(AccountStatusButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) return value();
    if (kind == QAccessible::Description) return value() + ". " + widget()->accessibleDescription();
    return QAccessibleWidget::text(kind);
  }

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.pressed = button()->isDown();
    return state;
  }

  QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

  void doAction(const QString& action) override {
    if (action == pressAction())
      button()->click();
    else
      QAccessibleWidget::doAction(action);
  }

 private:
  AccountStatusButton* button() const { return static_cast<AccountStatusButton*>(widget()); }
  QString value() const { return button()->badge().accessibilityText(); }
};

QAccessibleInterface* statusButtonAccessible(const QString&, QObject* object) {
  if (auto* button = qobject_cast<AccountStatusButton*>(object)) return new StatusButtonAccessible(button);
  return nullptr;
}

QLabel* label(const QString& content, const char* name, Style::Text style, QWidget* parent,
              std::optional<QFont::Weight> weight = std::nullopt) {
  auto* shown = plainLabel(content, name, weight ? Style::font(style, *weight) : Style::font(style), parent);
  return shown;
}

QPushButton* button(const QString& title, const char* name, const std::function<void()>& action, QWidget* parent) {
  auto* pressed = new QPushButton(title, parent);
  pressed->setObjectName(name);
  pressed->setAutoDefault(false);
  QObject::connect(pressed, &QPushButton::clicked, parent, [action] {
    if (action) action();
  });
  return pressed;
}

QWidget* spinner(QWidget* parent) {
  auto* working = new BusyIndicator(parent);
  working->setObjectName("working");
  working->setAccessibleName("Working");
  working->setRange(0, 0);
  working->setTextVisible(false);
  working->setFixedSize(48, 8);
  return working;
}

// The person symbol, with the state's symbol on a disc of the window colour
// at its bottom-right corner once someone is signed in.
class Avatar : public QWidget {
 public:
  static constexpr int kSide = 22;
  static constexpr int kDot = 9;
  static constexpr qreal kRim = 1.5;

  Avatar(const SyncBadge& badge, QWidget* parent) : QWidget(parent), badge_(badge) {
    setObjectName("avatar");
    setProperty("symbol", "person.crop.circle.fill");
    setFixedSize(kSide, kSide);
  }
  bool hasDot() const { return badge_.name.has_value(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal ratio = devicePixelRatioF();
    const QPixmap person = Symbols::pixmap("person.crop.circle.fill", kSide,
                                           Style::labelColor(Style::Label::secondary, palette()), ratio);
    if (!person.isNull()) painter.drawPixmap(0, 0, person);
    if (!hasDot()) return;
    const qreal disc = kDot + 2 * kRim;
    const QRectF discRect(kSide - disc, kSide - disc, disc, disc);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawEllipse(discRect);
    const QPixmap dot = Symbols::pixmap(SyncBadge::icon(badge_.state), kDot,
                                        SyncBadge::tint(badge_.state)(palette()), ratio);
    if (!dot.isNull()) painter.drawPixmap(QPointF(discRect.left() + kRim, discRect.top() + kRim), dot);
  }

 private:
  SyncBadge badge_;
};

// A popup that hangs below its button. A press on the button itself only
// closes it, so that the click does not open it again at once.
class PopoverFrame : public QFrame {
 public:
  // `opener`: the control the person pressed to open it (the button itself,
  // or a "Sign In…" elsewhere in its window that opens it through the model).
  PopoverFrame(QWidget* anchor, QWidget* opener)
      : QFrame(anchor, Qt::Popup), anchor_(anchor), opener_(opener ? opener : anchor) {
    setObjectName("accountPopoverFrame");
    setFrameShape(QFrame::StyledPanel);
    setAttribute(Qt::WA_DeleteOnClose);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    const QPoint global = event->globalPosition().toPoint();
    if (!rect().contains(mapFromGlobal(global)) && anchor_->rect().contains(anchor_->mapFromGlobal(global)))
      setAttribute(Qt::WA_NoMouseReplay);
    QFrame::mousePressEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      // Back to the control that opened it, as a menu goes back; to the
      // button when that control went or is hidden meanwhile.
      QWidget* back = opener_ && opener_->isVisible() && opener_->window() == anchor_->window() ? opener_.data()
                                                                                                : anchor_;
      back->setFocus(Qt::PopupFocusReason);
      close();
      return;
    }
    QFrame::keyPressEvent(event);
  }

 private:
  QWidget* anchor_;
  QPointer<QWidget> opener_;
};

// The popover's first control that takes the keyboard's focus, so that it
// can be used from the keyboard at once and a screen reader announces that
// control; the frame itself when there is none.
QWidget* firstControl(QFrame& frame) {
  for (QWidget* next = frame.nextInFocusChain(); next && next != &frame; next = next->nextInFocusChain()) {
    if (!frame.isAncestorOf(next) || !next->isVisibleTo(&frame) || !next->isEnabled()) continue;
    if (!(next->focusPolicy() & Qt::TabFocus)) continue;
    return next;
  }
  return &frame;
}

// Gives the focus to `control`, which carries the popover's texts as its
// accessible description: a popup window is not in the application's
// accessibility tree, so a screen reader hears them only through the control
// it announces as the focus arrives. The content is made again for every
// change, so a new message arrives with a newly focused control.
void focusWithTexts(QWidget* control, const AccountPopover* content) {
  if (content) control->setAccessibleDescription(content->spokenText());
  control->setFocus(Qt::PopupFocusReason);
}

// Texts joined into sentences: each ends in a full stop unless it ends in
// punctuation of its own.
QString sentences(const QStringList& texts) {
  QString joined;
  for (const QString& text : texts) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) continue;
    if (!joined.isEmpty()) joined += QLatin1Char(' ');
    joined += trimmed;
    if (!QStringLiteral(".!?\u2026:").contains(trimmed.back())) joined += QLatin1Char('.');
  }
  return joined;
}

// Below the button, its arrow edge on top; above it when the screen ends
// first. Placed again whenever the content changes its height, so that a
// grown popover above the button does not run off the screen.
void place(QFrame& frame, const QWidget& button) {
  QPoint at = button.mapToGlobal(QPoint(0, button.height()));
  if (const QScreen* shown = button.screen()) {
    const QRect room = shown->availableGeometry();
    if (at.y() + frame.height() > room.bottom()) at.setY(button.mapToGlobal(QPoint(0, 0)).y() - frame.height());
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - frame.width())));
  }
  frame.move(at);
}

}  // namespace

// --- The badge -----------------------------------------------------------------------------

bool SignOutQuestion::ask(UserPrompts& prompts) {
  const AlertAnswer answer = prompts.alert(kTitle, kText, {kSignOut, kCancel});
  return answer.button == 0;
}

QString SyncBadge::title(State state) {
  switch (state) {
    case State::unavailable:
    case State::signedOut:
      return "Sign in to sync";
    case State::synced:
      return "Synced";
    case State::syncing:
      return QString::fromUtf8("Syncing\u2026");
    case State::paused:
      return "Sync paused";
    case State::offline:
      return "Offline";
    case State::attention:
      return "Needs attention";
  }
  return {};
}

std::string_view SyncBadge::icon(State state) {
  switch (state) {
    case State::unavailable:
    case State::signedOut:
      return "person.crop.circle";
    case State::synced:
      return "checkmark.circle.fill";
    case State::syncing:
      return "arrow.triangle.2.circlepath";
    case State::paused:
      return "pause.circle";
    case State::offline:
      return "wifi.slash";
    case State::attention:
      return "exclamationmark.circle.fill";
  }
  return {};
}

Style::Tint SyncBadge::tint(State state) {
  if (state == State::synced) return Brand::good;
  if (state == State::attention) return Brand::attention;
  return Style::label(Style::Label::secondary);
}

QString SyncBadge::accessibilityText() const {
  QStringList parts;
  if (name) parts << QString::fromStdString(*name);
  parts << title(state);
  return parts.join(", ");
}

// --- Projections ---------------------------------------------------------------------------

SyncBadge AccountProjection::badge(const PersonalSyncSession& session) {
  // Account features switched off in this build pin the badge, whatever the
  // session remembers.
  if (!session.configuration().enabled()) return {State::unavailable, std::nullopt, std::nullopt};
  const auto& identity = session.identity();
  if (!identity && !session.available()) return {State::unavailable, std::nullopt, std::nullopt};
  if (!identity) return {State::signedOut, std::nullopt, std::nullopt};
  SyncBadge badge;
  badge.name = firstName(identity->displayName);
  if (session.status()) badge.lastSynced = session.status()->lastCompletedAt();
  badge.state = signedInState(session);
  return badge;
}

std::string AccountProjection::firstName(std::string_view displayName) {
  const QString trimmed = qtext(displayName).trimmed();
  // Only the plain blank separates words; other spaces belong to the name.
  const QStringList words = trimmed.split(QChar(u' '), Qt::SkipEmptyParts);
  return (words.isEmpty() ? trimmed : words.front()).toStdString();
}

QString ComputerName::from(const QString& systemName) {
  const QString trimmed = systemName.trimmed();
  if (trimmed.isEmpty()) return qtext(fallback);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
  int count = 0;
  for (qsizetype at = graphemes.toNextBoundary(); at != -1; at = graphemes.toNextBoundary())
    if (++count == 100) return trimmed.left(at);
  return trimmed;
}

QString ComputerName::current() { return from(QSysInfo::machineHostName()); }

QString relativeDate(Date date, Date now) {
  using namespace std::chrono;
  const auto seconds = duration_cast<std::chrono::seconds>(now - date).count();
  auto ago = [](long long n, const char* unit) {
    return QString("%1 %2%3 ago").arg(n).arg(unit).arg(n == 1 ? "" : "s");
  };
  if (seconds < 60) return "just now";
  if (seconds < 3600) return ago(seconds / 60, "minute");
  if (seconds < 86400) return ago(seconds / 3600, "hour");
  const auto days = seconds / 86400;
  if (days == 1) return "yesterday";
  return ago(days, "day");
}

// --- The popover ---------------------------------------------------------------------------

AccountPopover::AccountPopover(SyncBadge badge, bool busy, std::optional<std::string> message,
                               AccountPopoverActions actions, std::shared_ptr<Desktop> desktop, QWidget* parent)
    : QWidget(parent), badge_(std::move(badge)), actions_(std::move(actions)), desktop_(std::move(desktop)) {
  setObjectName("accountPopover");
  setFixedWidth(kWidth);
  auto* lines = flushColumn(this, 14);
  lines->setContentsMargins(18, 18, 18, 18);
  lines->addWidget(badge_.name ? signedIn(busy) : signedOut(busy));
  if (message) {
    auto* said = label(QString::fromStdString(*message), "message", Style::Text::caption, this);
    said->setWordWrap(true);
    said->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Style::setLabelColor(said, Style::Label::secondary);
    lines->addWidget(said);
  }
  auto* divider = new QFrame(this);
  divider->setObjectName("divider");
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  lines->addWidget(divider);
  lines->addWidget(links());
  // Return presses the focused button, as in a dialog.
  returnPressesFocusedButton(this);
}

void AccountPopover::keyPressEvent(QKeyEvent* event) {
  // A popup is no dialog: Return reaches its prominent button only here.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    for (auto* button : findChildren<QPushButton*>())
      if (button->isDefault() && button->isVisible() && button->isEnabled()) {
        button->click();
        return;
      }
  }
  QWidget::keyPressEvent(event);
}

QString AccountPopover::spokenText() const {
  QStringList texts;
  // In reading order: the children are made top to bottom.
  for (const QLabel* shown : findChildren<QLabel*>())
    if (!shown->isHidden()) texts << shown->text();
  return sentences(texts);
}

QWidget* AccountPopover::signedIn(bool busy) {
  auto* section = new QWidget(this);
  section->setObjectName("signedIn");
  auto* lines = flushColumn(section, 12);
  const State state = badge_.state;

  auto* identity = flushRow(nullptr, 10);
  auto* person = new SymbolView("person.crop.circle.fill", 30, Style::label(Style::Label::secondary), section);
  person->setFixedSize(30, 30);
  person->setAccessibleName({});
  identity->addWidget(person);
  auto* who = new QVBoxLayout;
  who->setSpacing(2);
  who->addWidget(label(QString::fromStdString(*badge_.name), "name", Style::Text::headline, section));
  auto* where = label("Signed in on this computer", "signedInHere", Style::Text::caption, section);
  Style::setLabelColor(where, Style::Label::secondary);
  who->addWidget(where);
  identity->addLayout(who, 1);
  lines->addLayout(identity);

  auto* status = new QWidget(section);
  status->setObjectName("status");
  auto* statusRow = new QHBoxLayout(status);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(8);
  auto* mark = new SymbolView(SyncBadge::icon(state), 16, SyncBadge::tint(state), status);
  mark->setFixedSize(16, 16);
  statusRow->addWidget(mark, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  auto* heading = label("Zevaved Sync \u00b7 " + SyncBadge::title(state), "statusTitle", Style::Text::callout, status,
                        QFont::Medium);
  texts->addWidget(heading);
  const QString last = badge_.lastSynced
                           ? "Last synced " + relativeDate(*badge_.lastSynced, std::chrono::system_clock::now())
                           : QString("Not synced yet");
  auto* lastLine = label(last, "lastSynced", Style::Text::caption, status);
  Style::setLabelColor(lastLine, Style::Label::secondary);
  texts->addWidget(lastLine);
  statusRow->addLayout(texts, 1);
  // Read as one element: the state and when it last synced.
  status->setAccessibleName(heading->text() + ", " + last);
  lines->addWidget(status);

  auto* actionsRow = flushRow(nullptr, 8);
  if (state == State::paused) {
    auto* resume = button("Resume", "resume", actions_.resume, section);
    resume->setEnabled(!busy);
    actionsRow->addWidget(resume);
  } else {
    auto* syncNow = button("Sync Now", "syncNow", actions_.syncNow, section);
    syncNow->setEnabled(!busy && state != State::offline);
    actionsRow->addWidget(syncNow);
    actionsRow->addWidget(button("Pause", "pause", actions_.pause, section));
  }
  actionsRow->addStretch(1);
  if (busy) actionsRow->addWidget(spinner(section));
  lines->addLayout(actionsRow);

  auto* footer = flushRow(nullptr, 8);
  auto* details = button("Sync Details\u2026", "syncDetails", actions_.showDetails, section);
  details->setDefault(true);
  footer->addWidget(details);
  footer->addStretch(1);
  auto* signOut = button("Sign Out", "signOut", actions_.signOut, section);
  signOut->setEnabled(!busy);
  footer->addWidget(signOut);
  lines->addLayout(footer);
  return section;
}

QWidget* AccountPopover::signedOut(bool busy) {
  auto* section = new QWidget(this);
  section->setObjectName("signedOut");
  auto* lines = flushColumn(section, 10);

  auto* header = flushRow(nullptr, 8);
  header->addWidget(new BrandMark(22, section), 0, Qt::AlignVCenter);
  header->addWidget(label("Zevaved Sync", "heading", Style::Text::headline, section), 1, Qt::AlignVCenter);
  lines->addLayout(header);

  auto* pitch = label(
      "Keep your skills the same on every computer, and get skills from your groups. Your library works fine "
      "without an account.",
      "pitch", Style::Text::callout, section);
  pitch->setWordWrap(true);
  Style::setLabelColor(pitch, Style::Label::secondary);
  lines->addWidget(pitch);

  if (badge_.state != State::unavailable) {
    auto* signInRow = flushRow(nullptr, 8);
    // The device name is read at the click, never remembered.
    auto signIn = actions_.signIn;
    auto* start = button("Sign In", "signIn", [signIn] { if (signIn) signIn(ComputerName::current()); }, section);
    start->setDefault(true);
    start->setEnabled(!busy);
    signInRow->addWidget(start);
    if (busy) {
      signInRow->addWidget(spinner(section));
      signInRow->addWidget(button("Cancel", "cancelSignIn", actions_.cancelSignIn, section));
    }
    signInRow->addStretch(1);
    lines->addLayout(signInRow);
    auto* note = label("Signing in never uploads or installs anything on its own.", "signInNote",
                       Style::Text::caption, section);
    note->setWordWrap(true);
    Style::setLabelColor(note, Style::Label::secondary);
    lines->addWidget(note);
  } else {
    auto* unavailable = flushRow(nullptr, 6);
    auto* cloud = new SymbolView("cloud.slash", 14, {}, section);
    cloud->setFixedSize(14, 14);
    unavailable->addWidget(cloud);
    unavailable->addWidget(label("Sign-in isn\u2019t available in this version", "unavailable", Style::Text::callout,
                                 section), 1);
    lines->addLayout(unavailable);
  }

  auto* details = button("Sync Details\u2026", "syncDetails", actions_.showDetails, section);
  details->setFlat(true);
  details->setFont(Style::font(Style::Text::callout));
  details->setCursor(Qt::PointingHandCursor);
  lines->addWidget(details, 0, Qt::AlignLeft);
  return section;
}

QWidget* AccountPopover::links() {
  auto* box = new QWidget(this);
  box->setObjectName("links");
  auto* lines = flushColumn(box, 8);
  const MacBuildEnvironment service(MacBuildEnvironment::production);
  struct Link {
    const char* name;
    QString title;
    std::string_view symbol;
    std::string address;
  };
  std::vector<Link> shown{
      {"openWebsite", "Open zevaved \u2197", "person.text.rectangle", service.website("edit")},
      {"communitySetups", "Community setups \u2197", "person.2", service.website("community")},
  };
  if (badge_.name)
    shown.push_back({"manageAccount", "Devices and account \u2197", "laptopcomputer.and.iphone",
                     AccountConfiguration::managementURL().toString().toStdString()});
  for (const auto& link : shown) {
    auto* opens = new QPushButton(link.title, box);
    opens->setObjectName(link.name);
    opens->setFlat(true);
    opens->setAutoDefault(false);
    opens->setFont(Style::font(Style::Text::callout));
    opens->setCursor(Qt::PointingHandCursor);
    opens->setProperty("address", QString::fromStdString(link.address));
    Symbols::setSymbol(opens, link.symbol);
    auto desktop = desktop_;
    connect(opens, &QPushButton::clicked, box, [desktop, address = link.address] {
      if (desktop) desktop->openURL(address);
    });
    lines->addWidget(opens, 0, Qt::AlignLeft);
  }
  return box;
}

// --- The status button -----------------------------------------------------------------------

AccountStatusButton::AccountStatusButton(SyncBadge badge, PopoverFactory popover, QWidget* parent)
    : QAbstractButton(parent), badge_(std::move(badge)), popover_(std::move(popover)) {
  static const bool factoryInstalled = (QAccessible::installFactory(statusButtonAccessible), true);
  Q_UNUSED(factoryInstalled);
  setObjectName("accountStatusButton");
  setToolTip(qtext(toolTipText));
  setAccessibleName(qtext(accessibleNameText));
  setAccessibleDescription(qtext(accessibleHintText));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);  // repaints the highlight as the pointer comes and goes
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(8, 6, 8, 6);
  line->setSpacing(9);
  connect(this, &QAbstractButton::clicked, this, [this] {
    setShowPopover(!showPopover_);
    emit showPopoverChanged(showPopover_);
  });
  rebuild();
}

AccountStatusButton::~AccountStatusButton() {
  if (frame_) {
    frame_->removeEventFilter(this);
    delete frame_;
  }
}

void AccountStatusButton::setBadge(SyncBadge badge) {
  if (badge == badge_) return;
  badge_ = std::move(badge);
  rebuild();
  // The value travels in the description (see StatusButtonAccessible).
  QAccessibleEvent changed(this, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&changed);
}

// The label is made again from the badge; its pieces let every click through
// to the button.
void AccountStatusButton::rebuild() {
  auto* line = static_cast<QHBoxLayout*>(layout());
  while (QLayoutItem* item = line->takeAt(0)) {
    if (QWidget* widget = item->widget()) delete widget;
    delete item;
  }

  auto* avatar = new Avatar(badge_, this);
  line->addWidget(avatar, 0, Qt::AlignVCenter);

  auto* texts = new QWidget(this);
  texts->setObjectName("texts");
  // Labels take their text role from the background they inherit; inside a
  // button that is the button's, so their window-text colours would not show.
  texts->setBackgroundRole(QPalette::Window);
  auto* lines = flushColumn(texts, 1);
  auto* name = label(badge_.name ? QString::fromStdString(*badge_.name) : QString("Not signed in"), "accountName",
                     Style::Text::callout, texts, QFont::DemiBold);
  lines->addWidget(name);
  auto* state = label(SyncBadge::title(badge_.state), "accountState", Style::Text::caption, texts);
  if (badge_.state == State::attention) {
    QPalette tinted = state->palette();
    tinted.setColor(QPalette::WindowText, Brand::attention(palette()));
    state->setPalette(tinted);
  } else {
    Style::setLabelColor(state, Style::Label::secondary);
  }
  lines->addWidget(state);
  line->addWidget(texts, 1, Qt::AlignVCenter);

  auto* chevron = new SymbolView("chevron.up.chevron.down", 10, Style::label(Style::Label::tertiary), this);
  chevron->setObjectName("chevron");
  chevron->setFixedSize(10, 10);
  line->addWidget(chevron, 0, Qt::AlignVCenter);

  for (QWidget* piece : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    piece->setAttribute(Qt::WA_TransparentForMouseEvents);
  for (QWidget* piece : texts->findChildren<QWidget*>()) piece->setAttribute(Qt::WA_TransparentForMouseEvents);
  updateGeometry();
  update();
}

QSize AccountStatusButton::sizeHint() const { return layout()->sizeHint(); }

void AccountStatusButton::paintEvent(QPaintEvent*) {
  if (!underMouse() && !isDown() && !showPopover_) return;
  // The whole rounded rectangle is the button: it lights up under the pointer.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Brand::surface(palette()));
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void AccountStatusButton::setShowPopover(bool show) {
  if (show == showPopover_) return;
  showPopover_ = show;
  if (show)
    openFrame();
  else
    closeFrame();
  update();
}

void AccountStatusButton::refreshPopover() {
  if (!frame_ || !popover_) return;
  // The control that holds the focus goes with the old content: its
  // counterpart in the new content takes it over.
  const QWidget* focused = QApplication::focusWidget();
  const QString focusedName = frame_->isAncestorOf(focused) ? focused->objectName() : QString();
  auto* lines = static_cast<QVBoxLayout*>(frame_->layout());
  while (QLayoutItem* item = lines->takeAt(0)) {
    // Later: the call may come from a click inside the old content.
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  AccountPopover* content = popover_();
  if (content) {
    content->setParent(frame_);
    lines->addWidget(content);
    // A child added to a shown window stays hidden until the event loop
    // shows it, and the size below would leave it out: the frame would keep
    // only its minimum height and cut off the content's last lines.
    if (frame_->isVisible()) content->show();
  }
  frame_->adjustSize();
  if (frame_->isVisible()) {
    place(*frame_, *this);
    QWidget* counterpart = content && !focusedName.isEmpty() ? content->findChild<QWidget*>(focusedName) : nullptr;
    if (counterpart && counterpart->isEnabled())
      focusWithTexts(counterpart, content);
    else if (!content || !content->isAncestorOf(QApplication::focusWidget()))
      focusWithTexts(firstControl(*frame_), content);
  }
}

void AccountStatusButton::openFrame() {
  // The window's focus is on the control that asked for the popover (a
  // menu's button while its menu is still closing).
  frame_ = new PopoverFrame(this, window()->focusWidget());
  auto* lines = new QVBoxLayout(frame_);
  lines->setContentsMargins(0, 0, 0, 0);
  frame_->installEventFilter(this);
  refreshPopover();
  place(*frame_, *this);
  frame_->show();
  focusWithTexts(firstControl(*frame_), frame_->findChild<AccountPopover*>());
}

void AccountStatusButton::closeFrame() {
  if (!frame_) return;
  QFrame* closing = frame_;
  frame_ = nullptr;
  closing->removeEventFilter(this);
  closing->close();
}

bool AccountStatusButton::eventFilter(QObject* watched, QEvent* event) {
  // Dismissed from outside (a click elsewhere, Escape): the field follows.
  if (watched == frame_ && event->type() == QEvent::Hide) {
    frame_->removeEventFilter(this);
    frame_ = nullptr;
    showPopover_ = false;
    update();
    emit showPopoverChanged(false);
  }
  return QAbstractButton::eventFilter(watched, event);
}

}  // namespace ruroz
