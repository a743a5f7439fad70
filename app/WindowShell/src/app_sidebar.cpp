#include "ruroz_window_shell/app_sidebar.h"
#include "ruroz_window_shell/row_list_view.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

// Draws a row as a sidebar does: the selection as a rounded highlight, the
// content inset from it, and, when the row has a count, the count in a
// capsule at its trailing edge with the title kept clear of it.
class SidebarRowDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kRowHeight = 26;

  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (!index.data(Qt::SizeHintRole).isValid()) size.setHeight(std::max(size.height(), kRowHeight));
    return size;
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem content = option;
    initStyleOption(&content, index);
    const bool selected = content.state & QStyle::State_Selected;
    const QColor highlighted = content.palette.color(QPalette::HighlightedText);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(content.palette.brush(QPalette::Highlight));
      painter->drawRoundedRect(QRectF(option.rect).adjusted(0, 1, 0, -1), 6, 6);
    }
    painter->restore();

    // The style draws only the icon and the title, never its own square
    // highlight or focus frame.
    content.state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    if (selected) {
      content.palette.setColor(QPalette::Text, highlighted);
      content.icon = QIcon(content.icon.pixmap(content.decorationSize, QIcon::Selected));
    }
    content.rect.adjust(6, 0, 0, 0);

    const int count = index.data(AppSidebar::badgeRole).toInt();
    const QString text = QString::number(count);
    const QFont font = Style::font(Style::Text::caption, QFont::DemiBold);
    const QFontMetrics metrics(font);
    const int height = metrics.height() + 2;
    const int width = std::max(height, metrics.horizontalAdvance(text) + 12);
    const QRect capsule(option.rect.right() - 6 - width, option.rect.center().y() - height / 2 + 1, width, height);
    if (count > 0) content.rect.setRight(capsule.left() - 4);

    const QWidget* view = option.widget;
    QStyle* style = view ? view->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &content, painter, view);
    if (count <= 0) return;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    QColor fill = selected ? highlighted : Brand::surface(option.palette);
    if (selected) fill.setAlphaF(0.25);
    painter->setBrush(fill);
    painter->drawRoundedRect(QRectF(capsule), height / 2.0, height / 2.0);
    painter->setFont(font);
    painter->setPen(selected ? highlighted : Style::labelColor(Style::Label::secondary, option.palette));
    painter->drawText(capsule, Qt::AlignCenter, text);
    painter->restore();
  }
};

// The symbol as a silhouette: secondary in a row, the highlighted text's
// colour in the selected row.
QIcon rowIcon(std::string_view symbol, const QWidget* view) {
  QIcon icon;
  const qreal ratio = view->devicePixelRatioF();
  const QPalette& palette = view->palette();  // the sidebar's: its children learn of a change later
  icon.addPixmap(Symbols::pixmap(symbol, 16, Style::labelColor(Style::Label::secondary, palette), ratio));
  icon.addPixmap(Symbols::pixmap(symbol, 16, palette.color(QPalette::HighlightedText), ratio), QIcon::Selected);
  return icon;
}

QListWidgetItem* placeRow(QListWidget* list, std::string_view title, std::string_view symbol, const char* tag,
                          std::string_view hint) {
  auto* item = new QListWidgetItem(qtext(title), list);
  item->setData(AppSidebar::tagRole, QString::fromLatin1(tag));
  item->setData(AppSidebar::symbolRole, qtext(symbol));
  item->setData(Qt::AccessibleDescriptionRole, qtext(hint));
  return item;
}

}  // namespace

std::optional<std::string> AppSidebar::selectedTag(const AppPlace& place) {
  switch (place.kind()) {
    case AppPlace::Kind::skills:
    case AppPlace::Kind::updates:
    case AppPlace::Kind::removed:
    case AppPlace::Kind::plugins: return std::string(skillsTag);
    case AppPlace::Kind::discover: return std::string(discoverTag);
    case AppPlace::Kind::group: return groupTagPrefix + place.groupID();
    case AppPlace::Kind::sync: break;
  }
  return std::nullopt;
}

AppSidebar::AppSidebar(LibraryModel& model, PersonalSyncSession& account, std::function<void()> openSettings,
                       QWidget* parent)
    : QWidget(parent), model_(model), account_(account), openSettings_(std::move(openSettings)) {
  setObjectName("sidebar");
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  auto* wordmark = new BrandWordmark(17, this);
  wordmark->setObjectName("wordmark");
  auto* top = new QHBoxLayout;
  top->setContentsMargins(20, 6, 20, 10);
  top->addWidget(wordmark, 0, Qt::AlignLeft | Qt::AlignVCenter);
  top->addStretch(1);
  stack->addLayout(top);

  // Entered, it is heard with the place it is on, as the lists are.
  list_ = new TellsCurrentRowOnlyWhileFocused<QListWidget>(this);
  list_->setObjectName("sidebarList");
  list_->setAccessibleName("Sidebar");
  list_->setFrameShape(QFrame::NoFrame);
  // The sidebar's own background shows through, as a source list's does.
  list_->viewport()->setAutoFillBackground(false);
  list_->setAttribute(Qt::WA_MacShowFocusRect, false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setTextElideMode(Qt::ElideRight);
  list_->setWordWrap(false);
  list_->setUniformItemSizes(false);
  list_->setIconSize(QSize(16, 16));
  list_->setItemDelegate(new SidebarRowDelegate(list_));
  list_->viewport()->installEventFilter(this);
  skillsRow_ = placeRow(list_, skillsTitle, "square.stack.3d.up", skillsTag, skillsHint);
  placeRow(list_, discoverTitle, "sparkles", discoverTag, discoverHint);
  auto* header = new QListWidgetItem(qtext(groupsTitle), list_);
  header->setFlags(Qt::ItemIsEnabled);
  header->setFont(Style::font(Style::Text::caption, QFont::DemiBold));
  header->setSizeHint(QSize(0, 30));
  header->setTextAlignment(Qt::AlignLeft | Qt::AlignBottom);
  // Rows sit inside the column, their highlight clear of its edges.
  auto* inset = new QHBoxLayout;
  inset->setContentsMargins(10, 0, 10, 0);
  inset->addWidget(list_);
  stack->addLayout(inset, 1);

  auto* divider = new QFrame(this);
  divider->setObjectName("divider");
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  stack->addWidget(divider);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(10, 8, 10, 8);
  bar->setSpacing(4);
  accountButton_ = new AccountStatusButton(AccountProjection::badge(account_), [this] { return popover(); }, this);
  bar->addWidget(accountButton_, 1, Qt::AlignVCenter);
  settingsButton_ = new QToolButton(this);
  settingsButton_->setObjectName("settingsButton");
  Symbols::setSymbol(settingsButton_, "gearshape");
  settingsButton_->setIconSize(QSize(14, 14));
  settingsButton_->setFixedSize(28, 28);
  settingsButton_->setAutoRaise(true);
  settingsButton_->setToolTip(qtext(settingsHelp));
  settingsButton_->setAccessibleName(qtext(settingsName));
  connect(settingsButton_, &QToolButton::clicked, this, [this] {
    if (openSettings_) openSettings_();
  });
  bar->addWidget(settingsButton_, 0, Qt::AlignVCenter);
  stack->addLayout(bar);
  // Outside the layout, of no size: shown with the sidebar, taking no room.
  conflictNews_ = new QWidget(this);
  conflictNews_->setObjectName("conflictNews");
  conflictNews_->setGeometry(0, 0, 0, 0);
  groupNews_ = new QWidget(this);
  groupNews_->setObjectName("groupNews");
  groupNews_->setGeometry(0, 0, 0, 0);

  // The list only asks; the model's place decides what stays selected.
  connect(list_, &QListWidget::itemSelectionChanged, this, &AppSidebar::rowsSelected);
  connect(&model_, &LibraryModel::placeChanged, this, &AppSidebar::syncSelection);
  connect(&model_, &LibraryModel::updateEntriesChanged, this, &AppSidebar::updateBadgeCount);
  connect(&model_, &LibraryModel::pluginUpdateEntriesChanged, this, &AppSidebar::updateBadgeCount);
  connect(&model_, &LibraryModel::showAccountPopoverChanged, this,
          [this] { accountButton_->setShowPopover(model_.showAccountPopover()); });
  connect(accountButton_, &AccountStatusButton::showPopoverChanged, this,
          [this](bool show) { model_.setShowAccountPopover(show); });

  // The load's triggers run on changes only, never for the values found now.
  seenAccount_ = account_.identity() ? std::optional(account_.identity()->accountId) : std::nullopt;
  seenBusy_ = account_.busy();
  seenGroupsAvailable_ = account_.groupsAvailable();
  connect(&account_, &PersonalSyncSession::identityChanged, this, [this] {
    auto id = account_.identity() ? std::optional(account_.identity()->accountId) : std::nullopt;
    if (id == seenAccount_) return;
    seenAccount_ = std::move(id);
    // Signing out clears the account's groups: the next sign-in, to the
    // same account too, asks for them again.
    if (!seenAccount_) requestedGroupsFor_.reset();
    loadGroupsIfNeeded();
  });
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] {
    if (account_.busy() == seenBusy_) return;
    seenBusy_ = account_.busy();
    loadGroupsIfNeeded();
  });
  connect(&account_, &PersonalSyncSession::groupsAvailableChanged, this, [this] {
    if (account_.groupsAvailable() == seenGroupsAvailable_) return;
    seenGroupsAvailable_ = account_.groupsAvailable();
    loadGroupsIfNeeded();
  });
  connect(&account_, &PersonalSyncSession::changed, this, &AppSidebar::sessionChanged);

  updateBadgeCount();
  sessionChanged();  // also draws the symbols
  accountButton_->setShowPopover(model_.showAccountPopover());
  loadGroupsIfNeeded();
}

AppSidebar::~AppSidebar() = default;

void AppSidebar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) paintSymbols();
}

// The symbols take their colours from the palette, so they are drawn again
// when the appearance changes.
void AppSidebar::paintSymbols() {
  list_->item(list_->row(skillsRow_) + 2)->setForeground(Style::labelColor(Style::Label::tertiary, palette()));
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    const QString symbol = item->data(symbolRole).toString();
    if (!symbol.isEmpty()) item->setIcon(rowIcon(symbol.toStdString(), this));
  }
  // Secondary, like the label colours: a silhouette in that colour.
  const QPixmap gear =
      Symbols::pixmap("gearshape", 14, Style::labelColor(Style::Label::secondary, palette()), devicePixelRatioF());
  if (!gear.isNull()) settingsButton_->setIcon(QIcon(gear));
  if (groupsHint_) {
    QPalette secondary = groupsHint_->palette();
    secondary.setColor(QPalette::ButtonText, Style::labelColor(Style::Label::secondary, palette()));
    groupsHint_->setPalette(secondary);
  }
}

void AppSidebar::loadGroupsIfNeeded() {
  const auto& identity = account_.identity();
  if (!identity) return;
  if (!account_.groupsAvailable()) return;
  if (requestedGroupsFor_ == identity->accountId) return;
  if (account_.busy()) return;
  if (account_.status() && account_.status()->paused()) return;
  // Read before the call: a load that fails at once may change the identity.
  const std::string accountId = identity->accountId;
  account_.loadGroups();
  // Only a load that started counts; otherwise a later trigger tries again.
  if (account_.busy()) requestedGroupsFor_ = accountId;
}

AccountPopover* AppSidebar::popover() {
  AccountPopoverActions actions;
  actions.signIn = [this](const QString& deviceName) {
    account_.signIn(deviceName.toStdString(), AccountGrant::standard);
  };
  actions.cancelSignIn = [this] { account_.cancelSignIn(); };
  actions.signOut = [this] {
    // Asked once the popover's click has returned: the question's own event
    // loop may take the popover away.
    QTimer::singleShot(0, this, [this] {
      if (model_.options().prompts && SignOutQuestion::ask(*model_.options().prompts)) account_.signOut();
    });
  };
  actions.syncNow = [this] { account_.sync(SyncTrigger::manual); };
  actions.pause = [this] { account_.pause(); };
  actions.resume = [this] { account_.resume(); };
  actions.showDetails = [this] { showDetails(); };
  popoverShows_ = std::tuple(AccountProjection::badge(account_), account_.busy(), account_.message());
  return new AccountPopover(AccountProjection::badge(account_), account_.busy(), account_.message(),
                            std::move(actions), model_.options().desktop);
}

void AppSidebar::showDetails() {
  model_.setShowAccountPopover(false);
  if (model_.place().kind() == AppPlace::Kind::sync) return;
  if (!model_.permitNavigation()) return;
  model_.setPlace(AppPlace::Kind::sync);
}

void AppSidebar::rowsSelected() {
  if (syncing_) return;
  const auto chosen = list_->selectedItems();
  if (!chosen.isEmpty()) {
    const QVariant tag = chosen.front()->data(tagRole);
    if (tag.isValid()) {
      choosingRow_ = true;
      model_.navigate(tag.toString().toStdString());
      choosingRow_ = false;
    }
  }
  // Whatever the navigation did, the highlight shows the place.
  syncSelection();
}

void AppSidebar::syncSelection() {
  syncing_ = true;
  QListWidgetItem* row = nullptr;
  if (const auto tag = selectedTag(model_.place())) {
    const QString wanted = QString::fromStdString(*tag);
    for (int i = 0; i < list_->count() && !row; ++i)
      if (list_->item(i)->data(tagRole).toString() == wanted) row = list_->item(i);
  }
  if (row) {
    list_->setCurrentItem(row, QItemSelectionModel::ClearAndSelect);
  } else {
    list_->clearSelection();
    list_->setCurrentItem(nullptr);
  }
  syncing_ = false;
}

void AppSidebar::updateBadgeCount() {
  const auto count = model_.availableUpdateCount();
  skillsRow_->setData(badgeRole, count > 0 ? QVariant(static_cast<qlonglong>(count)) : QVariant());
}

void AppSidebar::sessionChanged() {
  const SyncBadge badge = AccountProjection::badge(account_);
  accountButton_->setBadge(badge);
  showGroups(AccountProjection::groups(account_), badge.name.has_value(), account_.groupsLoadFailure());
  // The open popover is made again only when what it shows changed, so a
  // session that announces unchanged values does not rebuild it under the
  // pointer.
  if (accountButton_->popoverFrame() && popoverShows_ != std::tuple(badge, account_.busy(), account_.message()))
    accountButton_->refreshPopover();
  tellNewConflicts();
  tellGroupsLeft();
}

void AppSidebar::tellGroupsLeft() {
  static constexpr std::string_view kLeft =
      "You\u2019re no longer a member of %1. Its files on this computer stay where they are.";
  const auto& identity = account_.identity();
  if (!identity) {
    knownGroups_.reset();
    return;
  }
  // Groups that failed to load, or are loading, are not groups left.
  if (account_.groupsLoadFailure() || account_.busy()) return;
  std::vector<SidebarGroupItem> groups = AccountProjection::groups(account_);
  // A group the host still counts the account a member of went because its
  // membership changed (another role): the session's own notice says so.
  const auto& hostMemberships = account_.hostSnapshotMemberships();
  const auto stillMember = [&](const std::string& groupID) {
    return hostMemberships && std::ranges::find(*hostMemberships, groupID, &NativeMembership::groupId) !=
                                  hostMemberships->end();
  };
  QStringList told;
  bool changed = false;
  if (knownGroups_ && knownGroups_->first == identity->accountId)
    for (const SidebarGroupItem& known : knownGroups_->second) {
      if (std::ranges::find(groups, known.id, &SidebarGroupItem::id) != groups.end()) continue;
      if (stillMember(known.id))
        changed = true;
      else
        told << qtext(kLeft).arg(qtext(known.name));
    }
  if (changed) told << qtext(PersonalSyncSession::groupAccessNotice);
  knownGroups_ = std::pair(identity->accountId, std::move(groups));
  // No action of the person's here: the change was made elsewhere.
  if (!told.isEmpty()) notifyAsItChanges(groupNews_, toldTogether(told), true);
}

namespace {

// What tells one conflict from another, of a skill in conflict.
std::string conflictIdentity(const SyncEngineStatus& status, const SyncSkillState& state) {
  // The upload the service refused as a conflict stays queued, held back,
  // until the conflict is settled: a new conflict is a new upload. A skill
  // in conflict without one (its folder changed as the cloud's did) is
  // known by the cloud version it met and the cause.
  for (const auto& operation : status.pending())
    if (operation.skillID() == state.cloudID() && operation.kind() == SyncPendingOperation::Kind::content &&
        operation.blocked)
      return state.cloudID() + "/operation/" + operation.id;
  return state.cloudID() + "/cloud/" + state.desiredRevisionID.value_or("") + "/" + state.failureCode.value_or("");
}

}  // namespace

void AppSidebar::tellNewConflicts() {
  const auto& identity = account_.identity();
  const auto& status = account_.status();
  if (!identity) {
    knownConflicts_.reset();
    forgetToldConflicts();
    return;
  }
  // A status about another account (the one signed out, still held until
  // the new account's first read) is no news of this one's.
  if (!status || !status->account() || status->account()->accountID() != identity->accountId) return;
  if (knownConflicts_ && knownConflicts_->first != identity->accountId) knownConflicts_.reset();
  const bool first = !knownConflicts_;
  if (first) knownConflicts_ = std::pair(identity->accountId, std::vector<std::string>());
  auto& known = knownConflicts_->second;
  // Each listed cloud skill by its first state, as its row shows it.
  std::vector<std::string> skills;
  std::vector<std::string> conflicts;
  std::vector<std::string> newConflicts;
  QStringList told;
  for (const auto& skill : status->cloudLibrary()) {
    if (std::ranges::find(skills, skill.skillId) != skills.end()) continue;
    skills.push_back(skill.skillId);
    const auto state = std::ranges::find(status->skills(), skill.skillId, &SyncSkillState::cloudID);
    if (state == status->skills().end() || state->status != SyncSkillStatus::conflict) continue;
    std::string conflict = conflictIdentity(*status, *state);
    conflicts.push_back(conflict);
    // A conflict seen before is no news, whatever the reads between said:
    // a read that missed it does not make it new again, and a conflict
    // found anew on a skill in conflict at the last read is news.
    if (std::ranges::find(known, conflict) != known.end()) continue;
    known.push_back(conflict);
    if (first) continue;
    told << QString::fromUtf8(ConflictNews::kTold).arg(qtext(skill.metadata.displayName));
    newConflicts.push_back(std::move(conflict));
  }
  // A conflict the line tells of that is settled (or gone) takes its news
  // from the line.
  if (std::ranges::any_of(toldConflicts_,
                          [&](const std::string& id) { return std::ranges::find(conflicts, id) == conflicts.end(); }))
    forgetToldConflicts();
  if (told.isEmpty()) return;
  told << QString::fromUtf8(ConflictNews::kNotice);
  toldConflicts_ = std::move(newConflicts);
  // No action of the person's: the sync found it, and the page it changed
  // is drawn again around it. Told once that settles, so that the news is
  // not lost among the redrawn page's changes, which a screen reader
  // flooded with them drops.
  notifyOnceSettled(conflictNews_, toldTogether(told), true);
}

void AppSidebar::forgetToldConflicts() {
  if (toldConflicts_.empty()) return;
  toldConflicts_.clear();
  // In place of a telling still waiting, if any.
  notifyOnceSettled(conflictNews_, QString());
}

void AppSidebar::showGroups(std::vector<SidebarGroupItem> groups, bool signedIn,
                            std::optional<std::string> failure) {
  // A failure shows only in place of the hint, when there is nothing else.
  if (!signedIn || !groups.empty()) failure.reset();
  if (shownGroups_ == groups && (!groups.empty() || (shownSignedIn_ == signedIn && shownFailure_ == failure))) return;
  syncing_ = true;
  // Everything below the Groups header is made again.
  const int first = list_->row(skillsRow_) + 3;  // Skills, Discover, the header
  while (list_->count() > first) delete list_->takeItem(first);
  groupsHint_ = nullptr;
  groupsFailure_ = nullptr;
  groupsFailureRow_ = nullptr;
  for (const auto& group : groups) {
    const char* symbol = group.isPublic ? "globe" : "person.2";
    const QString name = QString::fromStdString(group.name);
    auto* item = new QListWidgetItem(name, list_);
    item->setToolTip(plainToolTip(name));
    item->setData(tagRole, QString::fromStdString(groupTagPrefix + group.id));
    item->setData(symbolRole, QString::fromLatin1(symbol));
  }
  if (groups.empty() && failure) {
    groupsFailureRow_ = new QListWidgetItem(list_);
    groupsFailureRow_->setFlags(Qt::ItemIsEnabled);
    // The row shows a widget; its name is for screen readers.
    groupsFailureRow_->setData(Qt::AccessibleTextRole, qtext(*failure));
    groupsFailure_ = makeGroupsFailure(*failure);
    list_->setItemWidget(groupsFailureRow_, groupsFailure_);
    fitGroupsFailure();
  } else if (groups.empty()) {
    auto* item = new QListWidgetItem(list_);
    item->setFlags(Qt::ItemIsEnabled);
    groupsHint_ = new QPushButton(qtext(signedIn ? findGroupText : signInText));
    item->setData(Qt::AccessibleTextRole, groupsHint_->text());
    groupsHint_->setObjectName("groupsHint");
    groupsHint_->setFlat(true);
    groupsHint_->setCursor(Qt::PointingHandCursor);
    groupsHint_->setFont(Style::font(Style::Text::caption));
    groupsHint_->setStyleSheet("QPushButton { text-align: left; padding: 2px 9px; border: none; }");
    connect(groupsHint_, &QPushButton::clicked, this, &AppSidebar::hintPressed);
    item->setSizeHint(groupsHint_->sizeHint() + QSize(0, 4));
    list_->setItemWidget(item, groupsHint_);
  }
  paintSymbols();
  shownGroups_ = std::move(groups);
  shownSignedIn_ = signedIn;
  shownFailure_ = std::move(failure);
  syncing_ = false;
  syncSelection();
}

QWidget* AppSidebar::makeGroupsFailure(const std::string& failure) {
  auto* box = new QWidget;
  box->setObjectName("groupsFailure");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(9, 2, 9, 4);
  column->setSpacing(2);
  auto* text = new QLabel(qtext(failure), box);
  text->setObjectName("groupsFailureText");
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setFont(Style::font(Style::Text::caption));
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(text);
  auto* retry = new QPushButton(qtext(retryGroupsText), box);
  retry->setObjectName("groupsRetry");
  retry->setFlat(true);
  retry->setCursor(Qt::PointingHandCursor);
  retry->setFont(Style::font(Style::Text::caption));
  retry->setStyleSheet("QPushButton { text-align: left; padding: 0px; border: none; }");
  Style::setTextColor(retry, &Brand::accent);
  // Loads again whatever the sidebar asked before: the user asks now.
  connect(retry, &QPushButton::clicked, this, [this] { account_.loadGroups(); });
  column->addWidget(retry, 0, Qt::AlignLeft);
  return box;
}

// The failure's text wraps: its row is as tall as the list's width needs.
void AppSidebar::fitGroupsFailure() {
  if (!groupsFailure_ || !groupsFailureRow_) return;
  const int width = std::max(list_->viewport()->width(), 120);
  groupsFailureRow_->setSizeHint(QSize(0, groupsFailure_->heightForWidth(width)));
}

bool AppSidebar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::Resize) fitGroupsFailure();
  return QWidget::eventFilter(watched, event);
}

void AppSidebar::hintPressed() {
  if (AccountProjection::badge(account_).name) {
    // The section switches even when the move is refused.
    model_.setDiscoverSection(DiscoverSection::community);
    if (model_.place().kind() != AppPlace::Kind::discover && model_.permitNavigation())
      model_.setPlace(AppPlace::Kind::discover);
  } else {
    model_.setShowAccountPopover(true);
  }
}

}  // namespace ruroz
