#include "sharing/share_to_group_view.h"

#include <QCheckBox>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <set>

#include "collections/collection_version_view.h"
#include "group_widgets.h"
#include "hosted_version.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {

namespace {

constexpr char kTitleStart[] = "Share \u201c";
constexpr char kTitleEnd[] = "\u201d to a Group";
constexpr char kShareCancel[] = "Cancel";
constexpr char kShareDone[] = "Done";
constexpr char kIntro[] =
    "Choose a group you belong to. You\u2019ll see exactly what it gets before anything is shared.";
constexpr char kNoGroups[] = "You\u2019re not in any groups yet. Join or start one on the website, then refresh.";
constexpr char kOpenMyGroups[] = "Open My Groups \u2197";
constexpr char kRefreshGroups[] = "Refresh Groups";
constexpr char kPublicGroup[] = "Public group";
constexpr char kPrivateGroup[] = "Private group";
constexpr char kAlreadyShared[] = "Already shared";
constexpr char kReview[] = "Review\u2026";
constexpr char kOfferStart[] = " members can install this. New versions you sync will be offered to ";
constexpr char kOfferEnd[] = " admins. You can withdraw any time; installed copies are not recalled.";
constexpr char kConsentStart[] = "This will be public. ";
constexpr char kConsentEnd[] = " is a public group, so anyone can see this skill once an admin adds it.";
constexpr char kChooseAnother[] = "Choose Another Group";
constexpr char kShareWith[] = "Share with ";
// Told as a review arrives: what to do next, heard before the sheet reads on.
constexpr char kReviewReadyStart[] = "Review ready. Check what ";
constexpr char kReviewReadyEnd[] = " will get, then choose Share.";
constexpr char kFilesStart[] = "Files ";
constexpr char kFilesEnd[] = " will get";
// Said for the install name: the group's admins name the folder.
constexpr char kNamedAtStart[] = "Chosen by ";
constexpr char kNamedAtEnd[] = " admins when they add it to a collection.";

// The account signed out while the sheet was open (from the menu, or its
// session ended): no review or share is left to act on.
constexpr char kSignedOut[] =
    "You\u2019re signed out, so nothing more can be shared from here. Sign in again to share this skill.";

constexpr int kPageSize = 24;

bool isPublic(const NativeGroup& group) { return group.visibility == "public"; }

}  // namespace

std::string ShareToGroupView::filesLabel(const std::string& groupName) {
  return std::string(kFilesStart) + groupName + kFilesEnd;
}

std::string ShareToGroupView::offerText(const std::string& groupName) {
  return groupName + kOfferStart + groupName + kOfferEnd;
}

ShareToGroupView::ShareToGroupView(PersonalSyncSession& account, SyncCloudSkill skill, QWidget* parent,
                                   std::shared_ptr<Desktop> desktop)
    : QDialog(parent), account_(account), skill_(std::move(skill)), desktop_(std::move(desktop)) {
  setObjectName(QStringLiteral("shareSheet"));
  setWindowModality(Qt::WindowModal);
  setMinimumSize(720, 600);
  const QString title =
      QString::fromUtf8(kTitleStart) + qtext(skill_.metadata.displayName) + QString::fromUtf8(kTitleEnd);
  setWindowTitle(title);
  // The review the session holds when the sheet opens is no change.
  if (account_.shareReview()) seenReview_ = account_.shareReview()->id;
  if (account_.identity()) openedFor_ = account_.identity()->accountId;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(16);

  close_ = new QPushButton(QString::fromUtf8(kShareCancel));
  close_->setObjectName(QStringLiteral("cancelShare"));
  connect(close_, &QPushButton::clicked, this, &ShareToGroupView::reject);
  column->addWidget(sheetTitleRow(title, "shareTitle", close_, this));

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("shareScroll"));
  // No stop of its own, which would be heard as an unnamed filler: Tab goes
  // from Cancel straight to the sheet's first control, brought into sight.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget(scroll);
  auto* stack = flushColumn(content, 14);

  // The group picker.
  picker_ = new QWidget(content);
  picker_->setObjectName(QStringLiteral("sharePicker"));
  auto* pickerColumn = flushColumn(picker_, 14);
  auto* intro = secondaryLabel(QString::fromUtf8(kIntro), "shareIntro", Style::Text::body, picker_);
  intro->setWordWrap(true);
  pickerColumn->addWidget(intro);
  empty_ = plainLabel(QString::fromUtf8(kNoGroups), "noShareTargets", picker_);
  empty_->setWordWrap(true);
  pickerColumn->addWidget(empty_);
  myGroups_ = new QPushButton(QString::fromUtf8(kOpenMyGroups), picker_);
  myGroups_->setObjectName(QStringLiteral("openMyGroups"));
  myGroups_->setFlat(true);
  myGroups_->setAutoDefault(false);
  myGroups_->setCursor(Qt::PointingHandCursor);
  myGroups_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
  connect(myGroups_, &QPushButton::clicked, this, [this] {
    const auto address = account_.groupWebURL(GroupWebHandoff{GroupWebHandoff::Memberships{}});
    if (address && desktop_) desktop_->openURL(address->toString(QUrl::FullyEncoded).toStdString());
  });
  pickerColumn->addWidget(myGroups_, 0, Qt::AlignLeft);
  rows_ = new QWidget(picker_);
  rows_->setObjectName(QStringLiteral("shareTargets"));
  rowsLayout_ = flushColumn(rows_, 8);
  pickerColumn->addWidget(rows_);
  refresh_ = new QPushButton(QString::fromUtf8(kRefreshGroups), picker_);
  refresh_->setObjectName(QStringLiteral("refreshGroups"));
  refresh_->setAutoDefault(false);
  connect(refresh_, &QPushButton::clicked, this, [this] {
    begin(refresh_);
    account_.refreshSharing();
  });
  pickerColumn->addWidget(refresh_, 0, Qt::AlignLeft);
  stack->addWidget(picker_);

  // The review body.
  reviewBody_ = new QWidget(content);
  reviewBody_->setObjectName(QStringLiteral("shareReview"));
  auto* reviewColumn = flushColumn(reviewBody_, 14);
  offer_ = plainLabel(QString(), "shareOffered", Style::Text::callout, reviewBody_);
  offer_->setWordWrap(true);
  reviewColumn->addWidget(offer_);
  auto* filesHolder = new QWidget(reviewBody_);
  filesLayout_ = flushColumn(filesHolder, 0);
  reviewColumn->addWidget(filesHolder);
  consent_ = new QCheckBox(reviewBody_);
  consent_->setObjectName(QStringLiteral("publicConsent"));
  connect(consent_, &QCheckBox::toggled, this, [this](bool on) {
    publicConsent_ = on;
    redraw();
  });
  reviewColumn->addWidget(consent_);
  auto* actions = new QWidget(reviewBody_);
  auto* actionRow = flushRow(actions, 8);
  another_ = new QPushButton(QString::fromUtf8(kChooseAnother), actions);
  another_->setObjectName(QStringLiteral("chooseAnotherGroup"));
  another_->setAutoDefault(false);
  connect(another_, &QPushButton::clicked, this, [this] {
    if (const auto* shown = review()) {
      begin(another_);
      account_.cancelShareReview(shown->id);
    }
  });
  actionRow->addWidget(another_, 0, Qt::AlignVCenter);
  actionRow->addStretch(1);
  share_ = new QPushButton(actions);
  share_->setObjectName(QStringLiteral("shareButton"));
  share_->setDefault(true);
  connect(share_, &QPushButton::clicked, this, &ShareToGroupView::share);
  actionRow->addWidget(share_, 0, Qt::AlignVCenter);
  reviewColumn->addWidget(actions);
  stack->addWidget(reviewBody_);

  message_ = secondaryLabel(QString(), "shareMessage", Style::Text::body, content);
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  stack->addWidget(message_);
  progress_ = new BusyIndicator(content);
  progress_->setObjectName(QStringLiteral("shareProgress"));
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(120, 6);
  stack->addWidget(progress_, 0, Qt::AlignLeft);
  stack->addStretch(1);

  scroll->setWidget(content);
  column->addWidget(scroll, 1);

  connect(&account_, &PersonalSyncSession::changed, this, &ShareToGroupView::redraw);
  redraw();
}

const NativeShareReview* ShareToGroupView::review() const {
  const auto& held = account_.shareReview();
  if (held && held->source.skill.skillId == skill_.skillId) return &*held;
  return nullptr;
}

void ShareToGroupView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (opened_) return;
  opened_ = true;
  if (account_.sharesLoaded()) return;
  reading_ = true;
  account_.refreshSharing();
}

void ShareToGroupView::begin(QWidget* control) {
  outcome_.begin(control);
  sawBusy_ = account_.busy();
  beganWith_ = {account_.shareReview() ? account_.shareReview()->id : std::string(), account_.message()};
  // A request the session refused at once (nothing to do) ends without
  // its operation.
  QMetaObject::invokeMethod(
      this, [this] { if (outcome_.running() && !account_.busy() && !sawBusy_) answered(); }, Qt::QueuedConnection);
}

void ShareToGroupView::answered() {
  if (!outcome_.running()) return;
  ownsMessage_ = true;
  const auto& message = account_.message();
  const QString text = message ? qtext(*message) : QString();
  if (review()) {
    // A review to read: the focus goes on into it; a share refused keeps
    // its review, with the cause.
    if (!offered_ || text.isEmpty()) {
      outcome_.handOnTo(consent_->isVisible() ? static_cast<QWidget*>(consent_) : share_);
      outcome_.finish(message_, text.isEmpty() ? QString::fromUtf8(kReviewReadyStart) + qtext(review()->group.name) +
                                                     QString::fromUtf8(kReviewReadyEnd)
                                               : text);
      return;
    }
    outcome_.refuse(message_, text);
    return;
  }
  // Offered: the session says to whom; the sheet's way out is Done.
  if (offered_) outcome_.handOnTo(close_);
  if (text.isEmpty()) {
    outcome_.settle();
    outcome_.finish(message_, text);
  } else if (offered_ && account_.shares(skill_.skillId).empty()) {
    outcome_.refuse(message_, text);
  } else {
    outcome_.finish(message_, text);
  }
}

void ShareToGroupView::reject() {
  if (account_.busy()) return;
  if (const auto* shown = review()) account_.cancelShareReview(shown->id);
  QDialog::reject();
}

void ShareToGroupView::redraw() {
  const bool busy = account_.busy();
  // Any new identity of the session's review (one arriving, cleared or
  // replaced) takes back the consent given for the last one.
  std::optional<std::string> current;
  if (account_.shareReview()) current = account_.shareReview()->id;
  if (current != seenReview_) {
    seenReview_ = current;
    publicConsent_ = false;
  }

  close_->setText(QString::fromUtf8(offered_ ? kShareDone : kShareCancel));
  close_->setObjectName(offered_ ? QStringLiteral("doneShare") : QStringLiteral("cancelShare"));
  setEnabledKeepingFocus(close_, !busy);

  if (const auto* shown = review()) {
    picker_->hide();
    redrawReview(*shown);
    reviewBody_->show();
  } else {
    reviewBody_->hide();
    redrawPicker();
    picker_->show();
  }

  progress_->setVisible(busy);
  if (signedOut_) return;
  const auto& identity = account_.identity();
  if (openedFor_ && (!identity || identity->accountId != *openedFor_)) {
    // Told once, wherever the focus is: no action of the sheet's did it.
    // An action of the sheet's still waiting ends with it.
    signedOut_ = true;
    const QString text = QString::fromUtf8(kSignedOut);
    if (outcome_.running()) {
      outcome_.refuse(message_, text);
    } else {
      notifyAsItChanges(message_, text, true);
      message_->setText(text);
      message_->show();
    }
    return;
  }
  if (busy) {
    sawBusy_ = true;
  } else {
    if (reading_ && !outcome_.running()) ownsMessage_ = true;
    reading_ = false;
  }
  if (outcome_.running()) {
    if (busy) return;
    // The answer: the session went to work and is done, or changed what
    // the action was about without going busy.
    const std::pair<std::string, std::optional<std::string>> now{
        account_.shareReview() ? account_.shareReview()->id : std::string(), account_.message()};
    if (sawBusy_ || now != beganWith_) answered();
    return;
  }
  // Only what this sheet's own operations left: another place's result
  // (a group's "Local action recorded…") is not told here.
  const auto& message = account_.message();
  outcome_.finish(message_, ownsMessage_ && message ? qtext(*message) : QString());
}

void ShareToGroupView::redrawPicker() {
  const bool busy = account_.busy();
  const auto& targets = account_.shareTargets();
  const bool none = account_.sharesLoaded() && targets.empty();
  empty_->setVisible(none);
  myGroups_->setVisible(none && desktop_ &&
                        account_.groupWebURL(GroupWebHandoff{GroupWebHandoff::Memberships{}}).has_value());

  // A withdrawn share leaves its group open to a new offer.
  std::set<std::string> active;
  for (const auto& share : account_.shares(skill_.skillId))
    if (share.status != "withdrawn") active.insert(share.groupId);

  std::string builtFrom;
  for (const auto& target : targets)
    builtFrom += target.group.groupId + '\n' + target.group.name + '\n' + (isPublic(target.group) ? "p" : "-") +
                 (active.contains(target.group.groupId) ? "s" : "-") + '\n';
  if (builtFrom != rowsBuiltFrom_) {
    rowsBuiltFrom_ = builtFrom;
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) {
      discard(item->widget());
      delete item;
    }
    const QColor fill = [this] {
      QColor c = Style::label(Style::Label::quaternary)(palette());
      c.setAlphaF(c.alphaF() * 0.4);
      return c;
    }();
    for (const auto& target : targets) {
      auto* row = new QFrame(rows_);
      row->setObjectName(QStringLiteral("shareTarget"));
      row->setProperty("groupId", qtext(target.group.groupId));
      row->setAttribute(Qt::WA_StyledBackground, true);
      row->setStyleSheet(
          QStringLiteral("QFrame#shareTarget { background: %1; border-radius: 8px; }").arg(fill.name(QColor::HexArgb)));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(10, 10, 10, 10);
      line->setSpacing(8);
      auto* names = new QWidget(row);
      auto* namesColumn = flushColumn(names, 3);
      namesColumn->addWidget(plainLabel(qtext(target.group.name), "targetName", Style::Text::headline, names));
      namesColumn->addWidget(secondaryLabel(QString::fromUtf8(isPublic(target.group) ? kPublicGroup : kPrivateGroup),
                                            "targetVisibility", Style::Text::caption, names));
      line->addWidget(names, 0, Qt::AlignVCenter);
      line->addStretch(1);
      if (active.contains(target.group.groupId)) {
        line->addWidget(secondaryLabel(QString::fromUtf8(kAlreadyShared), "alreadyShared", Style::Text::caption, row),
                        0, Qt::AlignVCenter);
      } else {
        auto* review = new QPushButton(QString::fromUtf8(kReview), row);
        review->setObjectName(QStringLiteral("reviewShare"));
        review->setAccessibleName(QString::fromUtf8(kReview) + ' ' + qtext(target.group.name));
        review->setAutoDefault(false);
        connect(review, &QPushButton::clicked, this, [this, review, id = target.group.groupId] {
          begin(review);
          account_.reviewShare(skill_, id);
        });
        line->addWidget(review, 0, Qt::AlignVCenter);
      }
      rowsLayout_->addWidget(row);
      // Shown now, not on the next turn of the event loop.
      row->show();
    }
    // The rows' Review… buttons, made after Refresh Groups drawn below
    // them, come in the Tab order as drawn: after Cancel, before Refresh.
    std::vector<QWidget*> drawn{myGroups_};
    for (auto* button : rows_->findChildren<QPushButton*>()) drawn.push_back(button);
    drawn.push_back(refresh_);
    tabAfter(close_->parentWidget(), drawn);
  }
  for (auto* button : rows_->findChildren<QPushButton*>()) setEnabledKeepingFocus(button, !busy);
  setEnabledKeepingFocus(refresh_, !busy);
}

void ShareToGroupView::redrawReview(const NativeShareReview& review) {
  const bool busy = account_.busy();
  const std::string& name = review.group.name;
  offer_->setText(qtext(offerText(name)));
  if (review.id != filesReview_ || !files_) {
    filesReview_ = review.id;
    if (files_) {
      filesLayout_->removeWidget(files_);
      discard(files_);
    }
    files_ = new CollectionVersionView(
        hostedVersion(review.source.bundle, review.source.revision.revisionId, filesLabel(name),
                      review.source.validation.data(),
                      {review.source.skill.skillId, {}, std::string(kNamedAtStart) + name + kNamedAtEnd}),
        kPageSize, filesLayout_->parentWidget());
    filesLayout_->addWidget(files_);
    files_->show();
  }
  const bool needsConsent = isPublic(review.group);
  consent_->setVisible(needsConsent);
  consent_->setText(QString::fromUtf8(kConsentStart) + qtext(name) + QString::fromUtf8(kConsentEnd));
  {
    const QSignalBlocker quiet(consent_);
    consent_->setChecked(publicConsent_);
  }
  consent_->setEnabled(!busy);
  another_->setEnabled(!busy);
  share_->setText(QString::fromUtf8(kShareWith) + qtext(name));
  setEnabledKeepingFocus(share_, !busy && (!needsConsent || publicConsent_));
}

void ShareToGroupView::share() {
  const auto* shown = review();
  if (!shown) return;
  offered_ = true;
  const std::string id = shown->id;
  begin(share_);
  account_.approveShare(id, publicConsent_);
  redraw();
}

}  // namespace ruroz
