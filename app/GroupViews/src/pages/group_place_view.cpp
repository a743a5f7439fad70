#include "pages/group_place_view.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "brand.h"
#include "collections/collections_view.h"
#include "group_widgets.h"
#include "pages/collection_input_view.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/spoken_controls.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {
namespace {

constexpr int kSide = 28;  // the page's inset at its left and right
constexpr int kProgressWidth = 60;

QString lower(const std::string& text) { return qtext(text).toLower(); }

bool paused(const PersonalSyncSession& account) { return account.status() && account.status()->paused(); }

// The releases held back by local edits, each as "collection/release".
std::vector<std::string> heldBack(const CollectionPresentation& presentation) {
  std::vector<std::string> out;
  for (const CollectionSummary& summary : presentation.collections)
    if (CollectionRow::releaseHeldBack(summary))
      out.push_back(summary.key.collectionID() + "/" + summary.local->subscription.desiredReleaseId);
  return out;
}

}  // namespace

std::string GroupPageHeader::roleText() const {
  if (!role) return std::string(notMember);
  const QString lowered = lower(*role);
  const char* article = lowered == "owner" ? "the " : lowered.startsWith('a') ? "an " : "a ";
  return "You\u2019re " + std::string(article) + lowered.toStdString();
}

std::vector<GroupInstalledItem> GroupInstalledItem::from(const CollectionPresentation& presentation) {
  std::vector<GroupInstalledItem> out;
  for (const CollectionSummary& summary : presentation.collections) {
    if (!summary.local) continue;
    for (const GroupOwnedEntry& owned : summary.local->entries) {
      const std::string& name = owned.entry.installName;
      const auto owner = std::ranges::find(summary.owners, name, &CollectionSummary::Owner::name);
      out.push_back({name, owner != summary.owners.end() ? owner->owner : std::string(fromThisGroup),
                     summary.name.value_or(std::string(unnamedCollection))});
    }
  }
  return out;
}

// --- The layout ------------------------------------------------------------------

GroupPageView::GroupPageView(GroupPageValues values, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("groupPage"));
  auto* page = flushColumn(this, 0);

  // Header: the title row, the pills and the description.
  auto* header = header_ = new QWidget(this);
  auto* headerColumn = flushColumn(header, 10);
  headerColumn->setContentsMargins(kSide, 24, kSide, 16);

  auto* titleRow = flushRow(nullptr, 10);
  QFont titleFont = Style::font(Style::Text::title2, QFont::Bold);
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
  name_ = plainLabel(QString(), "groupName", titleFont, header);
  name_->setWordWrap(true);
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // No stop: a screen reader says nothing of a label that takes the focus.
  // Entered, the page is heard by the group's name (the place is named
  // after it) with its first control.
  name_->setFocusPolicy(Qt::NoFocus);
  titleRow->addWidget(name_, 1);

  refresh_ = new QToolButton(header);
  refresh_->setObjectName(QStringLiteral("refreshGroup"));
  Symbols::setSymbol(refresh_, "arrow.clockwise");
  refresh_->setAutoRaise(true);
  refresh_->setToolTip(qtext(refreshTip));
  refresh_->setAccessibleName(QStringLiteral("Refresh"));
  connect(refresh_, &QToolButton::clicked, this, [this] {
    if (values_.actions.refresh) values_.actions.refresh();
  });
  titleRow->addWidget(refresh_, 0, Qt::AlignTop);

  working_ = new BusyIndicator(header);
  working_->setObjectName(QStringLiteral("groupWorking"));
  working_->setAccessibleName(QStringLiteral("Working"));
  working_->setRange(0, 0);
  working_->setTextVisible(false);
  working_->setFixedWidth(kProgressWidth);
  titleRow->addWidget(working_, 0, Qt::AlignVCenter);

  auto* more = more_ = new QToolButton(header);
  more->setObjectName(QStringLiteral("groupMenu"));
  Symbols::setSymbol(more, "ellipsis.circle");
  more->setAutoRaise(true);
  more->setPopupMode(QToolButton::InstantPopup);
  more->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
  more->setToolTip(qtext(moreTip));
  more->setAccessibleName(qtext(moreTip));
  auto* menu = new QMenu(more);
  menu->setObjectName(QStringLiteral("groupMenuItems"));
  auto addItem = [&](std::string_view title, const char* name, std::function<GroupWebHandoff()> handoff) {
    QAction* action = menu->addAction(qtext(title));
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, [this, handoff = std::move(handoff)] {
      if (values_.actions.openWebsite) values_.actions.openWebsite(handoff());
    });
    return action;
  };
  addItem(openGroupTitle, "openGroupWebsite",
          [this] { return GroupWebHandoff{GroupWebHandoff::Group{values_.groupID}}; });
  addItem(membershipsTitle, "openMembershipsWebsite", [] { return GroupWebHandoff{GroupWebHandoff::Memberships{}}; });
  openCollection_ = addItem(openCollectionTitle, "openCollectionWebsite", [this] {
    return GroupWebHandoff{GroupWebHandoff::Collection{*values_.selectedCollection}};
  });
  menu->addSeparator();
  sendPending_ = menu->addAction(qtext(sendPendingTitle));
  sendPending_->setObjectName(QStringLiteral("sendPending"));
  connect(sendPending_, &QAction::triggered, this, [this] {
    if (!values_.actions.sendPending) return;
    // Chosen from the menu, the focus comes back to its button.
    sendOutcome_.begin(more_);
    sendSawBusy_ = false;
    heldBackBefore_ = heldBack(values_.presentation);
    values_.actions.sendPending();
    // A round the session did not start (nothing it could do) ends here.
    QMetaObject::invokeMethod(this, [this] { answerSend(values_); }, Qt::QueuedConnection);
  });
  more->setMenu(menu);
  titleRow->addWidget(more, 0, Qt::AlignTop);
  headerColumn->addLayout(titleRow);

  pills_ = flushRow(nullptr, 8);
  auto* pills = pills_;
  role_ = new StatusPill(QString(), QStringLiteral("person.2"), Style::label(Style::Label::secondary), header);
  role_->setObjectName(QStringLiteral("groupRole"));
  pills->addWidget(role_);
  pills->addStretch(1);
  headerColumn->addLayout(pills);

  description_ = secondaryLabel(QString(), "groupDescription", Style::Text::body, header);
  description_->setWordWrap(true);
  description_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  headerColumn->addWidget(description_);
  sendResult_ = secondaryLabel(QString(), "sendPendingResult", Style::Text::body, header);
  sendResult_->setWordWrap(true);
  sendResult_->hide();
  headerColumn->addWidget(sendResult_);
  page->addWidget(header);

  // The skills the group's collections placed here.
  installedBlock_ = new QWidget(this);
  installedBlock_->setObjectName(QStringLiteral("installedBlock"));
  pageNamed(installedBlock_, qtext(installedHeading));
  auto* installedColumn = flushColumn(installedBlock_, 8);
  installedColumn->setContentsMargins(kSide, 0, kSide, 16);
  installedColumn->addWidget(
      plainLabel(qtext(installedHeading), "installedHeading", Style::font(Style::Text::headline), installedBlock_));
  auto* list = new QWidget(installedBlock_);
  list->setObjectName(QStringLiteral("installedList"));
  installedRows_ = flushColumn(list, 8);
  installedColumn->addWidget(list);
  page->addWidget(installedBlock_);

  subscriptionRow_ = new QWidget(this);
  auto* subscription = flushRow(subscriptionRow_, 8);
  subscription->setContentsMargins(kSide, 0, kSide, 8);
  reviewSubscription_ = new QPushButton(qtext(reviewSubscriptionTitle), subscriptionRow_);
  reviewSubscription_->setObjectName(QStringLiteral("pageReviewSubscription"));
  connect(reviewSubscription_, &QPushButton::clicked, this, [this] {
    if (values_.selectedCollection && values_.actions.reviewSubscription)
      values_.actions.reviewSubscription(*values_.selectedCollection);
  });
  subscription->addWidget(reviewSubscription_);
  QLabel* note = secondaryLabel(qtext(subscriptionNote), "subscriptionNote", Style::Text::caption, subscriptionRow_);
  note->setWordWrap(true);
  subscription->addWidget(note, 1);
  page->addWidget(subscriptionRow_);

  recoveryUnavailable_ =
      plainLabel(qtext(recoveryUnavailableText), "recoveryUnavailable", Style::font(Style::Text::caption), this);
  recoveryUnavailable_->setWordWrap(true);
  recoveryUnavailable_->setContentsMargins(kSide, 0, kSide, 8);
  Style::setTextColor(recoveryUnavailable_, &Brand::attention);
  page->addWidget(recoveryUnavailable_);

  page->addWidget(divider(this));
  // Its sends go through the values of the moment.
  collections_ = new CollectionsView(
      values.presentation,
      [this](const CollectionIntent& intent) {
        if (values_.send) values_.send(intent);
      },
      false, this);
  collections_->setObjectName(QStringLiteral("collectionsView"));
  page->addWidget(collections_, 1);
  page->addWidget(divider(this));

  auto* footer = new QWidget(this);
  auto* footerRow = flushRow(footer, 12);
  footerRow->setContentsMargins(kSide, 12, kSide, 12);
  QLabel* handled = secondaryLabel(qtext(footerText), "membershipNote", Style::Text::caption, footer);
  handled->setWordWrap(true);
  footerRow->addWidget(handled, 1);
  auto* join = new QPushButton(qtext(joinOrStart), footer);
  join->setObjectName(QStringLiteral("manageMemberships"));
  join->setFlat(true);
  join->setCursor(Qt::PointingHandCursor);
  Style::setTextColor(join, &Brand::accent);
  connect(join, &QPushButton::clicked, this, [this] {
    if (values_.actions.openGroupsPage) values_.actions.openGroupsPage();
  });
  footerRow->addWidget(join);
  page->addWidget(footer);

  display(values);
  values_ = std::move(values);
}

void GroupPageView::setValues(GroupPageValues values) {
  display(values);
  values_ = std::move(values);
}

void GroupPageView::display(const GroupPageValues& values) {
  const GroupPageHeader& header = values.header;
  name_->setText(qtext(header.name));
  refresh_->setEnabled(values.actions.canRefresh);
  working_->setVisible(values.presentation.busy);
  openCollection_->setVisible(values.selectedCollection.has_value());
  sendPending_->setEnabled(values.actions.canSendPending);
  // The pill's symbol is fixed when it is made: a change of visibility makes a new one.
  const QString visibility = qtext(header.isPublic ? GroupPageHeader::publicGroup : GroupPageHeader::privateGroup);
  if (!visibility_ || visibility_->title() != visibility) {
    delete visibility_;
    visibility_ = new StatusPill(visibility, header.isPublic ? QStringLiteral("globe") : QStringLiteral("lock"),
                                 Style::label(Style::Label::secondary), role_->parentWidget());
    visibility_->setObjectName(QStringLiteral("groupVisibility"));
    pills_->insertWidget(0, visibility_);
  }
  role_->setTitle(qtext(header.roleText()));
  description_->setText(qtext(header.description));
  description_->setVisible(!header.description.empty());

  if (values.installed != values_.installed) {
    values_.installed = values.installed;
    showInstalled();
  }
  installedBlock_->setVisible(!values.installed.empty());
  subscriptionRow_->setVisible(values.selectedCollection.has_value());
  reviewSubscription_->setEnabled(values.canSubscribe);
  recoveryUnavailable_->setVisible(values.recoveryUnavailable);
  collections_->setPresentation(values.presentation);
  answerSend(values);
}

void GroupPageView::answerSend(const GroupPageValues& values) {
  if (!sendOutcome_.running()) return;
  const CollectionPresentation& presentation = values.presentation;
  if (presentation.busy) {
    sendSawBusy_ = true;
    return;
  }
  // The round's refusal is the collections' line's, told there.
  if (presentation.error) {
    sendOutcome_.settle(QStringLiteral("the collections' result line tells the refusal"));
    sendOutcome_.finish(sendResult_, QString());
    return;
  }
  if (!sendSawBusy_) {
    if (values.actions.canSendPending) return;  // the round has not begun yet
    sendOutcome_.settle(QStringLiteral("the session could start no round: the page shows why"));
    sendOutcome_.finish(sendResult_, QString());
    return;
  }
  // A release the round held back is its news, told by the collection's
  // row as it happens: nothing more is said of the round.
  const std::vector<std::string> held = heldBack(presentation);
  if (std::ranges::any_of(held, [&](const std::string& id) { return std::ranges::find(heldBackBefore_, id) == heldBackBefore_.end(); })) {
    sendOutcome_.settle(QStringLiteral("the round held a release back, which its row tells"));
    sendOutcome_.finish(sendResult_, QString());
    return;
  }
  sendOutcome_.finish(sendResult_, qtext(presentation.waiting ? stillWaiting : pendingSent));
}

void GroupPageView::showInstalled() {
  while (QLayoutItem* item = installedRows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  QWidget* list = installedRows_->parentWidget();
  std::vector<QWidget*> rows;
  for (const GroupInstalledItem& item : values_.installed) {
    auto* row = new QWidget(list);
    row->setObjectName(QStringLiteral("installedItem"));
    row->setProperty("itemID", qtext(item.id()));
    row->setAccessibleName(qtext(item.name + ", " + item.owner + ", " + item.collection));
    // Each placed skill is a Tab stop heard as its line.
    row->setFocusPolicy(Qt::TabFocus);
    auto* line = flushRow(row, 10);
    auto* mark = new SymbolView("checkmark.circle.fill", 16, &Brand::good, row);
    mark->setAccessibleName(QString());
    line->addWidget(mark);
    line->addWidget(plainLabel(qtext(item.name), "installedName", Style::font(Style::Text::body, QFont::Medium), row));
    line->addWidget(secondaryLabel(qtext(item.owner), "installedOwner", Style::Text::body, row));
    line->addStretch(1);
    line->addWidget(secondaryLabel(qtext(item.collection), "installedCollection", Style::Text::caption, row));
    installedRows_->addWidget(row);
    rows.push_back(row);
  }
  // Made anew after the rest of the window, the rows come in the Tab order
  // after the header, as they are drawn.
  tabAfter(header_, rows);
}

// --- The place ----------------------------------------------------------------------

GroupPlaceView::GroupPlaceView(LibraryModel& model, PersonalSyncSession& account, std::string groupID, QWidget* parent)
    : QWidget(parent),
      model_(model),
      account_(account),
      groupID_(std::move(groupID)),
      adapter_(std::make_unique<CollectionSessionAdapter>(account)),
      wasBusy_(account.busy()),
      generation_(account.groupGeneration()),
      accountID_(accountID()) {
  setObjectName(QStringLiteral("groupPlace"));
  auto* column = flushColumn(this, 0);
  page_ = new GroupPageView(derive(), this);
  column->addWidget(page_);
  page_->collectionsView()->setStillMember([this](const std::string& groupID) {
    return std::ranges::find(account_.memberships(), groupID, &NativeMembership::groupId) !=
           account_.memberships().end();
  });
  nameAfterGroup();
  connect(adapter_.get(), &CollectionSessionAdapter::changed, this, &GroupPlaceView::sessionChanged);
  connect(adapter_.get(), &CollectionSessionAdapter::inputChanged, this, &GroupPlaceView::presentInput);
  connect(adapter_.get(), &CollectionSessionAdapter::returnToAccountChanged, this, &GroupPlaceView::returnToAccount);
}

GroupPlaceView::~GroupPlaceView() {
  // The sheet refers to the adapter: it goes first.
  delete inputSheet_.data();
}

std::optional<std::string> GroupPlaceView::accountID() const {
  if (!account_.identity()) return std::nullopt;
  return account_.identity()->accountId;
}

GroupPageValues GroupPlaceView::derive() {
  GroupPageValues values;
  values.groupID = groupID_;

  const auto& groups = account_.groups();
  const auto group = std::ranges::find(groups, groupID_, &NativeGroup::groupId);
  if (group != groups.end()) {
    values.header.name = group->name;
    values.header.description = group->description;
    values.header.isPublic = group->visibility == "public";
  } else {
    values.header.name = std::string(GroupPageHeader::fallbackName);
  }
  const auto& memberships = account_.memberships();
  const auto membership = std::ranges::find(memberships, groupID_, &NativeMembership::groupId);
  if (membership != memberships.end()) values.header.role = membership->role;

  values.presentation = adapter_->presentation();
  std::erase_if(values.presentation.collections,
                [&](const CollectionSummary& summary) { return summary.key.groupID() != groupID_; });
  values.send = [adapter = adapter_.get()](const CollectionIntent& intent) { adapter->send(intent); };
  values.installed = GroupInstalledItem::from(values.presentation);
  if (account_.selectedCollection() && account_.selectedCollection()->groupID() == groupID_)
    values.selectedCollection = account_.selectedCollection();

  const bool busy = account_.busy();
  const bool groupsReady = account_.groupsAvailable() && !account_.groupsResumeRequired();
  values.canSubscribe = !busy && groupsReady && membership != memberships.end();
  values.recoveryUnavailable = account_.groupStatus() && account_.groupStatus()->recoveryUnavailable();

  GroupPageActions& actions = values.actions;
  actions.canRefresh = !busy && groupsReady && !paused(account_);
  actions.canSendPending = !busy && account_.available() && !paused(account_);
  actions.refresh = [this] { account_.loadGroups(); };
  actions.sendPending = [this] { account_.sync(SyncTrigger::manual); };
  actions.reviewSubscription = [this](const GroupCollectionKey& key) { account_.reviewGroupRelease(key, true); };
  actions.openWebsite = [this](const GroupWebHandoff& handoff) { openWebsite(handoff); };
  actions.openGroupsPage = [this] {
    model_.options().desktop->openURL(MacBuildEnvironment::current().website("groups"));
  };
  return values;
}

void GroupPlaceView::openWebsite(const GroupWebHandoff& handoff) {
  const std::optional<QUrl> address = account_.groupWebURL(handoff);
  if (!address) return;
  model_.options().desktop->openURL(address->toString(QUrl::FullyEncoded).toStdString());
  account_.noteGroupWebHandoff();
}

void GroupPlaceView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (account_.selectedGroupID() != groupID_ && !account_.busy()) account_.selectGroup(groupID_);
}

void GroupPlaceView::sessionChanged() {
  // Stored before acting: the calls below announce changes of their own.
  const bool busyFell = wasBusy_ && !account_.busy();
  wasBusy_ = account_.busy();
  const bool newGeneration = generation_ != account_.groupGeneration();
  generation_ = account_.groupGeneration();
  const bool otherAccount = accountID_ != accountID();
  accountID_ = accountID();

  if (otherAccount && adapter_->input()) {
    adapter_->setInput(std::nullopt);
  } else if (newGeneration && adapter_->input() && adapter_->input()->generation != generation_) {
    adapter_->setInput(std::nullopt);
  }
  page_->setValues(derive());
  nameAfterGroup();
  if (busyFell && account_.selectedGroupID() != groupID_) account_.selectGroup(groupID_);
}

void GroupPlaceView::nameAfterGroup() {
  const QString name = qtext(page_->values().header.name);
  if (accessibleName() != name) pageNamed(this, name);
}

void GroupPlaceView::presentInput() {
  const std::optional<CollectionSessionAdapter::Input>& input = adapter_->input();
  if (inputSheet_ && input && inputSheet_->input() == *input && inputSheet_->input().identity() == input->identity())
    return;
  if (inputSheet_) {
    CollectionInputView* old = inputSheet_;
    inputSheet_ = nullptr;
    old->dismiss();
    old->deleteLater();
  }
  if (!input) return;
  inputSheet_ = new CollectionInputView(*adapter_, *input, model_, window());
  inputSheet_->setWindowModality(Qt::WindowModal);
  inputSheet_->open();
}

void GroupPlaceView::returnToAccount() {
  if (!adapter_->returnToAccount()) return;
  adapter_->setReturnToAccount(false);
  model_.setShowAccountPopover(true);
}

}  // namespace ruroz
