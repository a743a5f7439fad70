#include "pages/public_groups_view.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "brand.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

constexpr int kCardInset = 14;
constexpr int kCardRadius = 10;

// A whole-area button drawn as a rounded card on the surface colour; its
// children only show, the card takes every click.
class GroupCard final : public QAbstractButton {
 public:
  using QAbstractButton::QAbstractButton;
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    painter.fillPath(shape, Brand::surface(palette()));
    if (hasFocus()) {
      painter.setPen(QPen(Brand::accent(palette()), 1.5));
      painter.drawPath(shape);
    }
  }
};

void passClicks(QWidget* widget) { widget->setAttribute(Qt::WA_TransparentForMouseEvents); }

QWidget* unavailable(const QString& title, const QString& description, QPushButton* action, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = flushColumn(box, 12);
  column->addWidget(new CenteredEmptyState(title, QStringLiteral("person.2"), description, box), 1);
  column->addWidget(action, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return box;
}

}  // namespace

std::string PublicGroupsView::capitalised(std::string_view role) {
  QString out = qtext(role).toLower();
  bool wordStart = true;
  for (QChar& c : out) {
    if (c.isLetterOrNumber()) {
      if (wordStart) c = c.toUpper();
      wordStart = false;
    } else {
      wordStart = true;
    }
  }
  return out.toStdString();
}

PublicGroupsView::PublicGroupsView(LibraryModel& model, PersonalSyncSession& account, QWidget* parent)
    : QWidget(parent), model_(model), account_(account) {
  setObjectName(QStringLiteral("publicGroups"));
  column_ = flushColumn(this, 14);

  auto* header = flushRow(nullptr, 8);
  QLabel* intro = plainLabel(qtext(headerText), "publicGroupsIntro", this);
  intro->setWordWrap(true);
  Style::setTextColor(intro, Style::label(Style::Label::secondary));
  header->addWidget(intro, 1);
  auto* join = join_ = new QPushButton(qtext(joinOrStart), this);
  join->setObjectName(QStringLiteral("joinOrStartGroup"));
  join->setFlat(true);
  join->setCursor(Qt::PointingHandCursor);
  Style::setTextColor(join, &Brand::accent);
  connect(join, &QPushButton::clicked, this,
          [this] { model_.options().desktop->openURL(MacBuildEnvironment::current().website("groups")); });
  header->addWidget(join);
  column_->addLayout(header);
  result_ = plainLabel(QString(), "publicGroupsResult", this);
  result_->setWordWrap(true);
  result_->hide();
  column_->addWidget(result_);

  shown_ = current();
  content_ = makeContent(shown_);
  column_->addWidget(content_, 1);
  connect(&account_, &PersonalSyncSession::changed, this, &PublicGroupsView::redraw);
  redraw();
}

void PublicGroupsView::followInTabOrder(QWidget* drawnBefore) {
  drawnBefore_ = drawnBefore;
  orderTabStops();
}

void PublicGroupsView::orderTabStops() {
  if (!drawnBefore_) return;
  // The content's stops, in the order they were made (as they are drawn).
  std::vector<QWidget*> stops{join_};
  for (QWidget* next = content_->nextInFocusChain(); next && next != content_; next = next->nextInFocusChain())
    if (content_->isAncestorOf(next)) stops.push_back(next);
  if (content_->focusPolicy() & Qt::TabFocus) stops.insert(stops.begin() + 1, content_);
  tabAfter(drawnBefore_, stops);
}

PublicGroupsView::Content PublicGroupsView::current() const {
  Content content;
  content.signedIn = account_.identity().has_value();
  for (const NativeGroup& group : account_.groups()) {
    Row row{group.groupId, group.name, group.description, group.visibility == "public", {}};
    const auto& memberships = account_.memberships();
    const auto membership = std::ranges::find(memberships, group.groupId, &NativeMembership::groupId);
    if (membership != memberships.end()) row.role = membership->role;
    content.rows.push_back(std::move(row));
  }
  return content;
}

void PublicGroupsView::redraw() {
  Content now = current();
  if (now != shown_) {
    shown_ = std::move(now);
    refresh_ = nullptr;
    QWidget* old = content_;
    content_ = makeContent(shown_);
    delete column_->replaceWidget(old, content_);  // the layout item is ours to free
    content_->setVisible(old->isVisible());
    // The focus in the old content goes to the control of its name in the
    // new, else to the first card the groups brought, rather than round the
    // window as the old one hides.
    QWidget* focus = window()->focusWidget();
    if (focus && old->isAncestorOf(focus) && !focusAfresh(content_, focus->objectName()))
      if (QWidget* first = content_->findChildren<QAbstractButton*>(QStringLiteral("groupCard")).value(0))
        handFocus(old, first);
    // Later: the change may come from a click inside the old content.
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
    orderTabStops();
    // Changed by something other than Refresh Groups: its result no
    // longer holds.
    if (!outcome_.running()) outcome_.finish(result_, QString());
  }
  if (refresh_) setEnabledKeepingFocus(refresh_, !account_.busy() && !outcome_.running());
  if (!outcome_.running()) return;
  if (account_.busy())
    sawBusy_ = true;
  else if (sawBusy_)
    answered();
}

void PublicGroupsView::refreshGroups() {
  outcome_.begin(refresh_);
  sawBusy_ = false;
  account_.loadGroups();
  sawBusy_ = sawBusy_ || account_.busy();
  // A load the session did not start (paused, say) ends with the groups as
  // they are.
  QMetaObject::invokeMethod(
      this, [this] { if (outcome_.running() && !account_.busy() && !sawBusy_) answered(); }, Qt::QueuedConnection);
}

void PublicGroupsView::answered() {
  if (const auto& failure = account_.groupsLoadFailure()) return outcome_.refuse(result_, qtext(*failure));
  const auto count = static_cast<qsizetype>(shown_.rows.size());
  if (count == 0) return outcome_.finish(result_, qtext(noGroupsYet));
  // The button gave way to the cards: the first one takes the focus.
  if (QWidget* first = content_->findChildren<QAbstractButton*>(QStringLiteral("groupCard")).value(0))
    outcome_.handOnTo(first);
  outcome_.finish(result_, count == 1 ? qtext(oneGroupShown) : qtext(groupsShown).arg(count));
}

QWidget* PublicGroupsView::makeContent(const Content& content) {
  if (!content.signedIn) {
    auto* signIn = new QPushButton(qtext(signInButton));
    signIn->setObjectName(QStringLiteral("publicGroupsSignIn"));
    signIn->setDefault(true);
    connect(signIn, &QPushButton::clicked, this, [this] { model_.setShowAccountPopover(true); });
    QWidget* box = unavailable(qtext(signInTitle), qtext(signInText), signIn, this);
    box->setObjectName(QStringLiteral("publicGroupsSignedOut"));
    return box;
  }
  if (content.rows.empty()) {
    refresh_ = new QPushButton(qtext(refreshButton));
    refresh_->setObjectName(QStringLiteral("refreshGroups"));
    refresh_->setAutoDefault(false);
    connect(refresh_, &QPushButton::clicked, this, &PublicGroupsView::refreshGroups);
    QWidget* box = unavailable(qtext(emptyTitle), QString(), refresh_, this);
    box->setObjectName(QStringLiteral("publicGroupsEmpty"));
    return box;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("publicGroupsCards"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The cards are the stops; the area brings the focused one into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto* cards = new QWidget(scroll);
  auto* list = flushColumn(cards, 10);
  for (const Row& row : content.rows) list->addWidget(makeCard(row, cards));
  list->addStretch(1);
  scroll->setWidget(cards);
  return scroll;
}

QWidget* PublicGroupsView::makeCard(const Row& row, QWidget* parent) {
  auto* card = new GroupCard(parent);
  card->setObjectName(QStringLiteral("groupCard"));
  card->setProperty("groupId", qtext(row.id));
  card->setAccessibleName(qtext(row.name));
  card->setAccessibleDescription(qtext(cardHint));
  card->setCursor(Qt::PointingHandCursor);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* line = flushRow(card, 12);
  line->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);

  auto* mark = new SymbolView(row.isPublic ? "globe" : "person.2", 20, Style::label(Style::Label::secondary), card);
  mark->setObjectName(QStringLiteral("groupCardSymbol"));
  mark->setFixedWidth(26);
  passClicks(mark);
  line->addWidget(mark, 0, Qt::AlignTop);

  auto* texts = new QWidget(card);
  auto* textColumn = flushColumn(texts, 4);
  textColumn->addWidget(plainLabel(qtext(row.name), "groupCardName", Style::font(Style::Text::headline), texts));
  if (!row.description.empty()) {
    QLabel* description = plainLabel(qtext(row.description), "groupCardDescription", Style::Text::callout, texts);
    description->setWordWrap(true);
    Style::setTextColor(description, Style::label(Style::Label::secondary));
    // Two lines at most.
    description->setMaximumHeight(description->fontMetrics().lineSpacing() * 2);
    textColumn->addWidget(description);
  }
  passClicks(texts);
  line->addWidget(texts, 1, Qt::AlignTop);

  if (!row.role.empty()) {
    auto* pill = new StatusPill(qtext(capitalised(row.role)), QStringLiteral("checkmark.circle"),
                                Style::label(Style::Label::secondary), card);
    pill->setObjectName(QStringLiteral("groupCardRole"));
    passClicks(pill);
    line->addWidget(pill, 0, Qt::AlignTop);
  }
  auto* chevron = new SymbolView("chevron.right", 12, Style::label(Style::Label::tertiary), card);
  passClicks(chevron);
  line->addWidget(chevron, 0, Qt::AlignVCenter);

  connect(card, &QAbstractButton::clicked, this, [this, id = row.id] { open(id); });
  return card;
}

void PublicGroupsView::open(const std::string& groupID) {
  const AppPlace target = AppPlace::group(groupID);
  if (model_.place() == target) return;
  if (!model_.permitNavigation()) return;
  model_.setPlace(target);
}

}  // namespace ruroz
