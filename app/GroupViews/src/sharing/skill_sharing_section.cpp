#include "sharing/skill_sharing_section.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <variant>

#include "brand.h"
#include "group_widgets.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "sharing/share_to_group_view.h"

namespace ruroz {

namespace {

constexpr char kPrivate[] = "Private";
constexpr char kPrivateTip[] = "Only you can see this skill";
constexpr char kShareToGroup[] = "Share to Group\u2026";
constexpr char kSyncFirstTip[] = "Add this skill to Zevaved Sync first, then share it";
constexpr char kSignInTip[] = "Sign in to share skills with your groups";
constexpr char kSyncFirst[] = "Sync it first to share it or make it public.";
constexpr char kSignInFirst[] = "Sign in to share it or make it public.";
constexpr char kVisibility[] = "Visibility";
constexpr char kPublicOnZevaved[] = "Public on zevaved";
constexpr char kOnlyYou[] = "Only you can see it.";
constexpr char kDraftSaved[] = "Only you can see it. A public draft is saved.";
constexpr char kContinue[] = "Continue\u2026";
constexpr char kEdit[] = "Edit\u2026";
constexpr char kPublicAt[] = "Public at ";
constexpr char kAddressChangesStart[] = "\u00b7 address changes to \u2026/skills/";
constexpr char kAddressChangesEnd[] = " when you next publish";
constexpr char kHidden[] = "Published, but hidden while your setup isn\u2019t public.";
constexpr char kOpenZevaved[] = "Open Zevaved \u2197";
constexpr char kGroupsUnavailable[] = "Groups aren\u2019t available right now.";
constexpr char kNotShared[] = "Not shared with any group yet.";
constexpr char kRefreshSharing[] = "Refresh Sharing";
constexpr char kTheGroup[] = "the group";
constexpr char kLiveIn[] = "Live in ";
constexpr char kUpdateOffered[] = " \u00b7 Update offered: members have version ";
constexpr char kUpdateWaitingStart[] = "; version ";
constexpr char kUpdateWaitingEnd[] = " is waiting for an admin";
constexpr char kWithdrawn[] = " \u00b7 Withdrawn";
constexpr char kOffered[] = " \u00b7 Offered \u2013 waiting for an admin to add it";
constexpr char kRemoveFrom[] = "Remove from ";
constexpr char kMakePrivateTitle[] = "Make this skill private?";
constexpr char kMakePrivate[] = "Make Private";
constexpr char kMakePrivateMessage[] =
    "Its public page will stop working and it will no longer appear in search. Your own copy stays as it is. "
    "Copies people already downloaded can\u2019t be recalled.";
constexpr char kRemove[] = "Remove";
constexpr char kRemoveMessageEnd[] =
    " members won\u2019t get this skill or its updates any more. Copies people already installed stay on their "
    "computers.";
constexpr char kCancel[] = "Cancel";

constexpr std::pair<const char*, const char*> kReasons[] = {
    {"owner", " \u00b7 you removed it"},
    {"skill_deleted", " \u00b7 the skill was deleted"},
    {"left_group", " \u00b7 you left the group"},
    {"account_deleted", " \u00b7 the account was deleted"},
    {"moderation", " \u00b7 removed by moderators"},
    {"public_consent", " \u00b7 the group became public"},
    {"group_deleted", " \u00b7 the group was deleted"},
};

QLabel* secondary(const QString& text, const char* name, QWidget* parent) {
  auto* label = plainLabel(text, name, Style::font(Style::Text::caption), parent);
  Style::setTextColor(label, Style::label(Style::Label::secondary));
  return label;
}

QPushButton* captionLink(const QString& title, const char* name, QWidget* parent) {
  auto* link = linkButton(title, name, parent);
  link->setFont(Style::font(Style::Text::caption));
  return link;
}

QLabel* symbolLabel(const char* symbol, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(QStringLiteral("shareSymbol"));
  label->setProperty("symbol", QString::fromLatin1(symbol));
  const int side = QFontMetrics(Style::font(Style::Text::caption)).height();
  label->setPixmap(Symbols::pixmap(symbol, side, Style::label(Style::Label::secondary)(label->palette()),
                                   label->devicePixelRatioF()));
  return label;
}

// The issuer's origin as its public pages are written: no final "/".
std::string originOf(const QUrl& issuer) {
  std::string origin =
      issuer.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
          .toString(QUrl::FullyEncoded)
          .toStdString();
  while (origin.ends_with('/')) origin.pop_back();
  return origin;
}

}  // namespace

SkillSharingSection::SkillSharingSection(LibraryModel& model, PersonalSyncSession& account, Skill skill,
                                         PublicationSheet publicationSheet, QWidget* parent)
    : QWidget(parent),
      model_(model),
      account_(account),
      skill_(std::move(skill)),
      publicationSheet_(std::move(publicationSheet)) {
  setObjectName(QStringLiteral("sharingSection"));
  auto* column = flushColumn(this, 0);
  column->setAlignment(Qt::AlignTop);
  // Whether anything shows is fixed for the section's life. Only ever
  // hidden here: the header that places the section shows it.
  if (!account_.configuration().enabled() || skill_.managed) hide();
  wasBusy_ = account_.busy();
  connect(&account_, &PersonalSyncSession::changed, this, &SkillSharingSection::redraw);
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] {
    const bool busy = account_.busy();
    if (wasBusy_ && !busy) loadSoon();
    wasBusy_ = busy;
  });
  redraw();
}

// --- Texts --------------------------------------------------------------------

std::string SkillSharingSection::reasonText(const std::optional<std::string>& reason) {
  if (reason)
    for (const auto& [code, text] : kReasons)
      if (*reason == code) return text;
  return "";
}

std::string SkillSharingSection::statusLine(const GroupShare& share, const std::string& groupName) {
  const GroupShareState state = GroupShareState::of(share);
  if (std::holds_alternative<GroupShareState::Live>(state.state)) return kLiveIn + groupName;
  if (const auto* update = std::get_if<GroupShareState::UpdateOffered>(&state.state))
    return kLiveIn + groupName + kUpdateOffered + std::to_string(update->live) + kUpdateWaitingStart +
           std::to_string(update->offered) + kUpdateWaitingEnd;
  if (const auto* withdrawn = std::get_if<GroupShareState::Withdrawn>(&state.state))
    return groupName + kWithdrawn + reasonText(withdrawn->reason);
  return groupName + kOffered;
}

std::string SkillSharingSection::publicAtText(const std::string& page) {
  std::string address = page;
  static constexpr std::string_view scheme = "https://";
  for (auto at = address.find(scheme); at != std::string::npos; at = address.find(scheme, at))
    address.erase(at, scheme.size());
  return kPublicAt + address;
}

bool SkillSharingSection::canonicalPage(const std::string& page, const std::optional<std::string>& slug,
                                        const QUrl& issuer) {
  SyncJSON::Object address{{"canonicalUrl", SyncJSON(page)}};
  if (slug) address.emplace("slug", SyncJSON(*slug));
  return HostedAddress::canonical(SyncJSON(std::move(address)), originOf(issuer));
}

// --- What is shown --------------------------------------------------------------

std::optional<SyncCloudSkill> SkillSharingSection::activeCloud() const {
  const auto state = account_.syncState(skill_);
  if (!state || !account_.status()) return std::nullopt;
  // A record of that id that is not active (deleted) is passed over.
  for (const auto& cloud : account_.status()->cloudLibrary())
    if (cloud.skillId == state->cloudID() && cloud.state == "active") return cloud;
  return std::nullopt;
}

std::string SkillSharingSection::groupName(const std::string& groupID) const {
  if (!groupID.empty())
    for (const auto& target : account_.shareTargets())
      if (target.group.groupId == groupID) return target.group.name;
  return kTheGroup;
}

SkillSharingSection::Shown SkillSharingSection::shown() const {
  Shown out;
  out.visible = account_.configuration().enabled() && !skill_.managed;
  if (!out.visible) return out;
  out.signedIn = account_.identity().has_value();
  out.cloud = activeCloud();
  if (!out.cloud) return out;
  out.visibility = account_.visibility(out.cloud->skillId);
  out.groupsAvailable = account_.groupsAvailable();
  out.sharesLoaded = account_.sharesLoaded();
  for (auto& share : account_.shares(out.cloud->skillId)) {
    std::string name = groupName(share.groupId);
    out.shares.emplace_back(std::move(share), std::move(name));
  }
  return out;
}

ShareToGroupView* SkillSharingSection::shareSheet() const { return sharing_; }

void SkillSharingSection::redraw() {
  Shown now = shown();
  std::optional<std::string> cloudID;
  if (now.cloud) cloudID = now.cloud->skillId;
  if (!built_ || *built_ != now) rebuild(now);
  enableControls();
  // Loaded once when first shown and again whenever the active cloud
  // record's id changes.
  if (now.visible && (!loadedOnce_ || loadedFor_ != cloudID)) {
    loadedOnce_ = true;
    loadedFor_ = cloudID;
    loadSoon();
  }
}

void SkillSharingSection::rebuild(const Shown& now) {
  built_ = now;
  if (content_) {
    layout()->removeWidget(content_);
    discard(content_);
    content_ = nullptr;
  }
  if (!now.visible) return;

  content_ = new QWidget(this);
  content_->setFont(Style::font(Style::Text::caption));
  auto* column = flushColumn(content_, 8);
  layout()->addWidget(content_);

  if (!now.cloud) {
    auto* row = new QWidget(content_);
    row->setObjectName(QStringLiteral("visibilityRow"));
    auto* line = flushRow(row, 10);
    auto* pill =
        new StatusPill(QString::fromUtf8(kPrivate), QStringLiteral("lock"), Style::label(Style::Label::secondary), row);
    pill->setObjectName(QStringLiteral("privatePill"));
    pill->setToolTip(QString::fromUtf8(kPrivateTip));
    line->addWidget(pill, 0, Qt::AlignVCenter);
    auto* share = new QPushButton(QString::fromUtf8(kShareToGroup), row);
    share->setObjectName(QStringLiteral("shareToGroup"));
    share->setAutoDefault(false);
    share->setToolTip(QString::fromUtf8(now.signedIn ? kSyncFirstTip : kSignInTip));
    connect(share, &QPushButton::clicked, this, [this] { later([this] { shareToGroup(); }); });
    line->addWidget(share, 0, Qt::AlignVCenter);
    line->addWidget(secondary(QString::fromUtf8(now.signedIn ? kSyncFirst : kSignInFirst), "visibilityText", row), 0,
                    Qt::AlignVCenter);
    line->addStretch(1);
    column->addWidget(row);
    content_->show();  // now, not on the next turn of the event loop
    return;
  }

  // The visibility row.
  const SyncCloudSkill cloud = *now.cloud;
  auto* row = new QWidget(content_);
  row->setObjectName(QStringLiteral("visibilityRow"));
  // The controls in a line; a note about the address under them, where it
  // has the width to be read whole.
  auto* rowColumn = flushColumn(row, 4);
  auto* controls = new QWidget(row);
  auto* line = flushRow(controls, 8);
  rowColumn->addWidget(controls);
  auto* picker = new QComboBox(row);
  picker->setObjectName(QStringLiteral("visibilityPicker"));
  picker->setAccessibleName(QString::fromUtf8(kVisibility));
  picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  picker->addItem(Symbols::icon("lock"), QString::fromUtf8(kPrivate));
  picker->addItem(Symbols::icon("globe"), QString::fromUtf8(kPublicOnZevaved));
  picker->setCurrentIndex(now.visibility.isPublished() ? 1 : 0);
  connect(picker, &QComboBox::activated, this, [this, picker](int index) {
    // The picker shows the visibility, not the choice: a choice only starts
    // a change, so it goes back at once.
    {
      const QSignalBlocker quiet(picker);
      const auto cloud = activeCloud();
      picker->setCurrentIndex(cloud && account_.visibility(cloud->skillId).isPublished() ? 1 : 0);
    }
    later([this, index] { chooseVisibility(index); });
  });
  line->addWidget(picker, 0, Qt::AlignVCenter);
  if (now.groupsAvailable) {
    auto* share = new QPushButton(QString::fromUtf8(kShareToGroup), row);
    share->setObjectName(QStringLiteral("shareToGroup"));
    share->setAutoDefault(false);
    connect(share, &QPushButton::clicked, this, [this] { later([this] { shareToGroup(); }); });
    line->addWidget(share, 0, Qt::AlignVCenter);
  }
  // "Continue…" and "Edit…" open the publication sheet; without one in this
  // build they are not offered.
  auto publicationLink = [&](const char* title, const char* name) {
    if (!publicationSheet_) return;
    auto* link = captionLink(QString::fromUtf8(title), name, row);
    connect(link, &QPushButton::clicked, this, [this, cloud] { later([this, cloud] { openPublication(cloud); }); });
    line->addWidget(link, 0, Qt::AlignVCenter);
  };
  const auto& state = now.visibility.state;
  if (std::holds_alternative<HostedVisibility::Private>(state)) {
    line->addWidget(secondary(QString::fromUtf8(kOnlyYou), "visibilityText", row), 0, Qt::AlignVCenter);
  } else if (std::holds_alternative<HostedVisibility::Draft>(state)) {
    line->addWidget(secondary(QString::fromUtf8(kDraftSaved), "visibilityText", row), 0, Qt::AlignVCenter);
    publicationLink(kContinue, "continuePublication");
  } else if (const auto* shownPublic = std::get_if<HostedVisibility::Public>(&state)) {
    const QString label = qtext(publicAtText(shownPublic->page));
    // The address comes from the service: only the service's own page of
    // this publication is handed to the desktop's opener; anything else (a
    // file: address, another site) is shown as text.
    if (canonicalPage(shownPublic->page, shownPublic->publication.slug, account_.configuration().issuer())) {
      auto* link = captionLink(label, "publicAddress", row);
      link->setToolTip(plainToolTip(qtext(shownPublic->page)));
      connect(link, &QPushButton::clicked, this,
              [this, page = shownPublic->page] { model_.options().desktop->openURL(page); });
      line->addWidget(link, 0, Qt::AlignVCenter);
    } else {
      auto* text = plainLabel(label, "publicAddress", Style::font(Style::Text::caption), row);
      text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
      // A Tab stop, as the link would be.
      text->setFocusPolicy(Qt::StrongFocus);
      line->addWidget(text, 0, Qt::AlignVCenter);
    }
    publicationLink(kEdit, "editPublication");
    if (const auto pending = shownPublic->publication.pendingSlug()) {
      auto* note =
          secondary(QString::fromUtf8(kAddressChangesStart) + qtext(*pending) + QString::fromUtf8(kAddressChangesEnd),
                    "addressChange", row);
      note->setWordWrap(true);
      rowColumn->addWidget(note);
    }
  } else {
    line->addWidget(secondary(QString::fromUtf8(kHidden), "visibilityText", row), 0, Qt::AlignVCenter);
    auto* setup = captionLink(QString::fromUtf8(kOpenZevaved), "editPublicSetup", row);
    connect(setup, &QPushButton::clicked, this,
            [this] { model_.options().desktop->openURL(MacBuildEnvironment::current().website("edit")); });
    line->addWidget(setup, 0, Qt::AlignVCenter);
    publicationLink(kEdit, "editPublication");
  }
  line->addStretch(1);
  column->addWidget(row);

  // The groups block.
  auto* groups = new QWidget(content_);
  groups->setObjectName(QStringLiteral("groupsBlock"));
  auto* groupsColumn = flushColumn(groups, 6);
  auto* first = new QWidget(groups);
  auto* firstLine = flushRow(first, 8);
  if (!now.groupsAvailable) {
    firstLine->addWidget(secondary(QString::fromUtf8(kGroupsUnavailable), "groupsUnavailable", first), 0,
                         Qt::AlignVCenter);
  } else {
    if (now.sharesLoaded && now.shares.empty())
      firstLine->addWidget(secondary(QString::fromUtf8(kNotShared), "notShared", first), 0, Qt::AlignVCenter);
    auto* refresh = captionLink(QString::fromUtf8(kRefreshSharing), "refreshSharing", first);
    connect(refresh, &QPushButton::clicked, this, [this] { account_.refreshSharing(); });
    firstLine->addWidget(refresh, 0, Qt::AlignVCenter);
  }
  firstLine->addStretch(1);
  groupsColumn->addWidget(first);
  for (const auto& [share, name] : now.shares) {
    const bool withdrawn = share.status == "withdrawn";
    auto* shareRow = new QWidget(groups);
    shareRow->setObjectName(QStringLiteral("shareRow"));
    shareRow->setProperty("groupId", qtext(share.groupId));
    shareRow->setProperty("shareId", qtext(share.shareId));
    auto* shareLine = flushRow(shareRow, 8);
    shareLine->addWidget(symbolLabel(withdrawn ? "minus.circle" : "person.2", shareRow), 0, Qt::AlignVCenter);
    auto* status = plainLabel(qtext(statusLine(share, name)), "shareStatus", shareRow);
    shareLine->addWidget(status, 0, Qt::AlignVCenter);
    if (!withdrawn) {
      auto* remove =
          captionLink(QString::fromUtf8(kRemoveFrom) + qtext(name) + QStringLiteral("\u2026"), "removeShare", shareRow);
      connect(remove, &QPushButton::clicked, this, [this, share] { later([this, share] { confirmRemoval(share); }); });
      shareLine->addWidget(remove, 0, Qt::AlignVCenter);
    }
    shareLine->addStretch(1);
    groupsColumn->addWidget(shareRow);
  }
  column->addWidget(groups);
  content_->show();  // now, not on the next turn of the event loop
}

void SkillSharingSection::enableControls() {
  if (!content_) return;
  const bool busy = account_.busy();
  // Turned off and on where the focus is (the window's, behind a sheet
  // this section opened too), the focus stays.
  if (auto* picker = content_->findChild<QComboBox*>(QStringLiteral("visibilityPicker")))
    setEnabledKeepingFocus(picker, !busy && account_.hostedAvailable());
  // Without a cloud record the button only leads to signing in or syncing.
  if (built_ && built_->cloud)
    if (auto* share = content_->findChild<QPushButton*>(QStringLiteral("shareToGroup")))
      setEnabledKeepingFocus(share, !busy && account_.identity().has_value());
  if (auto* refresh = content_->findChild<QPushButton*>(QStringLiteral("refreshSharing")))
    setEnabledKeepingFocus(refresh, !busy);
  for (auto* remove : content_->findChildren<QPushButton*>(QStringLiteral("removeShare")))
    setEnabledKeepingFocus(remove, !busy);
}

// --- Loading ------------------------------------------------------------------------

void SkillSharingSection::loadSoon() {
  if (loadQueued_) return;
  loadQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        loadQueued_ = false;
        load();
      },
      Qt::QueuedConnection);
}

void SkillSharingSection::load() {
  if (!account_.configuration().enabled() || skill_.managed) return;
  if (!activeCloud() || !account_.identity() || account_.busy()) return;
  // The publications first; the sharing data once that request has ended
  // (busy falls and this runs again).
  if (account_.hostedAvailable() && !account_.publicationsLoaded() && !triedPublications_) {
    triedPublications_ = true;
    account_.refreshPublications();
    return;
  }
  if (!account_.groupsAvailable() || account_.sharesLoaded() || triedShares_) return;
  triedShares_ = true;
  account_.refreshSharing();
}

// --- Actions ------------------------------------------------------------------------

void SkillSharingSection::later(std::function<void()> action) {
  QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void SkillSharingSection::shareToGroup() {
  if (const auto cloud = activeCloud()) {
    if (!account_.groupsAvailable() || account_.busy() || !account_.identity()) return;
    openShareSheet(*cloud);
    return;
  }
  if (!account_.identity()) {
    model_.setShowAccountPopover(true);
    return;
  }
  if (model_.place().kind() == AppPlace::Kind::sync || !model_.permitNavigation()) return;
  model_.setPlace(AppPlace(AppPlace::Kind::sync));
}

void SkillSharingSection::chooseVisibility(int index) {
  const auto cloud = activeCloud();
  if (!cloud || account_.busy() || !account_.hostedAvailable()) return;
  const bool shownPublic = account_.visibility(cloud->skillId).isPublished();
  const bool choosePublic = index == 1;
  if (choosePublic == shownPublic) return;
  if (choosePublic || !account_.publicationGrant())
    openPublication(*cloud);
  else
    confirmPrivate();
}

void SkillSharingSection::openPublication(const SyncCloudSkill& cloud) {
  if (!publicationSheet_ || publishing_) return;
  QDialog* sheet = publicationSheet_(model_, account_, cloud, window());
  if (!sheet) return;
  publishing_ = sheet;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // However the sheet closes, the list it may have changed is read again.
  connect(sheet, &QDialog::finished, this, [this] { account_.refreshPublications(); });
  sheet->open();
}

void SkillSharingSection::openShareSheet(const SyncCloudSkill& cloud) {
  if (sharing_) return;
  auto* sheet = new ShareToGroupView(account_, cloud, window(), model_.options().desktop);
  sharing_ = sheet;
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  // Escape, Cancel or Done: back to Share to Group….
  focusReturnsToOpener(sheet);
  sheet->open();
}

void SkillSharingSection::confirmPrivate() {
  const auto answer = model_.options().prompts->alert(kMakePrivateTitle, kMakePrivateMessage, {kMakePrivate, kCancel});
  if (answer.button != 0) return;
  if (const auto cloud = activeCloud()) account_.makePrivate(cloud->skillId);
}

void SkillSharingSection::confirmRemoval(const GroupShare& share) {
  const std::string name = groupName(share.groupId);
  const auto answer =
      model_.options().prompts->alert(kRemoveFrom + name + "?", name + kRemoveMessageEnd, {kRemove, kCancel});
  if (answer.button != 0) return;
  account_.withdrawShare(share.shareId);
}

}  // namespace ruroz
