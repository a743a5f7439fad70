// The publishing half of the publication sheet: the saved draft's status,
// the consent boxes, the preview of exactly what becomes public and its
// final confirmation, "Publish", "Make Private…", the public-setup link,
// "Refresh Status" and the account's pending publishing operations.
#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <ranges>

#include "account_outcome.h"
#include "collections/collection_exact_value.h"
#include "collections/collection_file_content_view.h"
#include "hosted_publication_view.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/spoken_controls.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr char kPublic[] = "Public";
constexpr char kPrivateAgain[] = "Private \u00b7 was public before";
constexpr char kDraftSaved[] = "Draft saved \u00b7 not public yet";
constexpr char kRights[] = "I have the right to share every file in this skill";
constexpr char kUnknownFields[] = "Publish even if some settings in the skill\u2019s header aren\u2019t recognised";
constexpr char kPreview[] = "Preview What Will Be Public";
constexpr char kPreviewReady[] = "Preview ready. Check what will be public below, then confirm to publish it.";
constexpr char kSaveFirst[] = "Save your changes before previewing.";
constexpr char kPublishedAs[] = "Published as";
constexpr char kProfileLink[] = "Profile link";
constexpr char kNone[] = "None";
constexpr char kReviewNotice[] =
    "Everyone will be able to see and download these files and details. Copies people have already downloaded "
    "can\u2019t be recalled.";
constexpr char kDisclosed[] = "I\u2019ve reviewed everything above and want to publish it publicly";
constexpr char kPublish[] = "Publish";
constexpr char kMakePrivate[] = "Make Private\u2026";
constexpr char kPublishingOpenZevaved[] = "Open Zevaved \u2197";
constexpr char kRefreshStatus[] = "Refresh Status";
// Refresh Status's end, with the draft's status when there is one.
constexpr char kStatusRefreshed[] = "Status refreshed.";
constexpr char kStatusRefreshedAs[] = "Status refreshed: %1.";
constexpr char kWithdrawTitle[] = "Make this skill private?";
constexpr char kWithdrawMessage[] =
    "Its public page will stop working and it will no longer appear in search. Your own copy stays as it is. "
    "Copies people already downloaded can\u2019t be recalled.";
constexpr char kWithdrawAction[] = "Make Private";
constexpr char kCancel[] = "Cancel";
constexpr char kTryAgain[] = "Try Again";
constexpr char kCheckStatus[] = "Check Status";
constexpr char kOperationSeparator[] = " \u00b7 ";
constexpr char kNotAccepted[] = "Not accepted. Check Status to resolve it.";
constexpr char kNotConfirmed[] = "Not confirmed yet";
constexpr char kWaiting[] = "Waiting";
constexpr char kDisclosureName[] = "What will be public";
constexpr char kDisclosurePath[] = "disclosure.json";

constexpr int kDisclosureHeight = 220;

std::string_view kindLabel(HostedOperation::Kind kind) {
  switch (kind) {
    case HostedOperation::Kind::draft:
      return "Save draft";
    case HostedOperation::Kind::review:
      return "Preview";
    case HostedOperation::Kind::publish:
      return "Publish";
    case HostedOperation::Kind::withdraw:
      return "Make private";
  }
  return "";
}

// Whether the session's message is its word on an operation retried or
// checked: what the service holds of it (applied, never sent, rejected, or
// no confirmed result), the answer asked for, never a refusal.
bool isResolution(const std::string& message) {
  using Resolution = HostedOperationResolution;
  for (const auto kind : {Resolution::Kind::applied, Resolution::Kind::notApplied, Resolution::Kind::unknown})
    if (message == PersonalSyncSession::resolutionMessage(Resolution::of(kind))) return true;
  // A rejection names its reason within the sentence.
  const std::string rejected = PersonalSyncSession::resolutionMessage(Resolution::rejected({}));
  const auto reasonAt = rejected.find(';');
  return reasonAt != std::string::npos && message.starts_with(rejected.substr(0, reasonAt)) &&
         message.ends_with(rejected.substr(reasonAt));
}

std::string_view stateText(const HostedOperation& operation) {
  if (operation.responseStatus) return kNotAccepted;
  if (operation.uncertain) return kNotConfirmed;
  return kWaiting;
}

}  // namespace

CollectionFilePresentation HostedPublicationView::disclosureFile(const HostedPublicationReview& review) {
  CollectionFilePresentation file;
  file.skillID = review.draft.publicationId;
  file.revisionID = review.reviewID;
  file.installName = kDisclosureName;
  file.path = kDisclosurePath;
  file.bytes = review.disclosure.data();
  file.size = static_cast<std::int64_t>(file.bytes.size());
  return file;
}

QWidget* HostedPublicationView::buildPublishing(QWidget* parent) {
  publishing_ = new QWidget(parent);
  publishing_->setObjectName(QStringLiteral("publishingSection"));
  auto* column = flushColumn(publishing_, 10);

  draftStatus_ = plainLabel(QString(), "draftStatus", Style::Text::headline, publishing_);
  column->addWidget(draftStatus_);
  rightsBox_ = new QCheckBox(QString::fromUtf8(kRights), publishing_);
  rightsBox_->setObjectName(QStringLiteral("rights"));
  connect(rightsBox_, &QCheckBox::toggled, this, [this](bool on) {
    rights_ = on;
    disclosed_ = false;
    redraw();
  });
  column->addWidget(rightsBox_, 0, Qt::AlignLeft);
  unknownBox_ = new QCheckBox(QString::fromUtf8(kUnknownFields), publishing_);
  unknownBox_->setObjectName(QStringLiteral("unknownFields"));
  connect(unknownBox_, &QCheckBox::toggled, this, [this](bool on) {
    unknown_ = on;
    disclosed_ = false;
    redraw();
  });
  column->addWidget(unknownBox_, 0, Qt::AlignLeft);
  preview_ = new QPushButton(QString::fromUtf8(kPreview), publishing_);
  preview_->setObjectName(QStringLiteral("preview"));
  preview_->setAutoDefault(false);
  connect(preview_, &QPushButton::clicked, this, &HostedPublicationView::previewPublication);
  column->addWidget(preview_, 0, Qt::AlignLeft);
  saveBeforePreview_ =
      plainLabel(QString::fromUtf8(kSaveFirst), "saveBeforePreview", Style::Text::caption, publishing_);
  Style::setTextColor(saveBeforePreview_, Style::label(Style::Label::secondary));
  column->addWidget(saveBeforePreview_);

  // The review: who publishes, the disclosure document, the final box.
  reviewBlock_ = new QWidget(publishing_);
  reviewBlock_->setObjectName(QStringLiteral("reviewBlock"));
  auto* review = flushColumn(reviewBlock_, 10);
  publishedAs_ = new CollectionExactValue(QString::fromUtf8(kPublishedAs), QString(), reviewBlock_);
  publishedAs_->setObjectName(QStringLiteral("publishedAs"));
  review->addWidget(publishedAs_);
  profileLink_ = new CollectionExactValue(QString::fromUtf8(kProfileLink), QString(), reviewBlock_);
  profileLink_->setObjectName(QStringLiteral("profileLink"));
  review->addWidget(profileLink_);
  disclosure_ = new CollectionFileContentView(CollectionFilePresentation{}, reviewBlock_);
  disclosure_->setObjectName(QStringLiteral("disclosure"));
  disclosure_->setFixedHeight(kDisclosureHeight);
  review->addWidget(disclosure_);
  auto* notice = plainLabel(QString::fromUtf8(kReviewNotice), "reviewNotice", reviewBlock_);
  notice->setWordWrap(true);
  review->addWidget(notice);
  disclosedBox_ = new QCheckBox(QString::fromUtf8(kDisclosed), reviewBlock_);
  disclosedBox_->setObjectName(QStringLiteral("disclosed"));
  connect(disclosedBox_, &QCheckBox::toggled, this, [this](bool on) {
    disclosed_ = on;
    redraw();
  });
  review->addWidget(disclosedBox_, 0, Qt::AlignLeft);
  publish_ = new QPushButton(QString::fromUtf8(kPublish), reviewBlock_);
  publish_->setObjectName(QStringLiteral("publish"));
  // Prominent, but never pressed by Return from a field.
  publish_->setAutoDefault(false);
  QFont prominent = publish_->font();
  prominent.setBold(true);
  publish_->setFont(prominent);
  connect(publish_, &QPushButton::clicked, this, &HostedPublicationView::publishPublication);
  review->addWidget(publish_, 0, Qt::AlignLeft);
  column->addWidget(reviewBlock_);

  makePrivate_ = new QPushButton(QString::fromUtf8(kMakePrivate), publishing_);
  makePrivate_->setObjectName(QStringLiteral("makePrivate"));
  makePrivate_->setAutoDefault(false);
  // Destructive: red while it can be pressed.
  QPalette destructive = makePrivate_->palette();
  destructive.setColor(QPalette::Active, QPalette::ButtonText, Qt::red);
  destructive.setColor(QPalette::Inactive, QPalette::ButtonText, Qt::red);
  makePrivate_->setPalette(destructive);
  connect(makePrivate_, &QPushButton::clicked, this, &HostedPublicationView::confirmWithdraw);
  column->addWidget(makePrivate_, 0, Qt::AlignLeft);
  return publishing_;
}

void HostedPublicationView::buildPendingParts(QWidget* parent, QVBoxLayout* column) {
  setupLink_ = linkButton(QString::fromUtf8(kPublishingOpenZevaved), "setupLink", parent);
  connect(setupLink_, &QPushButton::clicked, this,
          [this] { openAddress(MacBuildEnvironment::current().website("edit")); });
  column->addWidget(setupLink_, 0, Qt::AlignLeft);
  refresh_ = new QPushButton(QString::fromUtf8(kRefreshStatus), parent);
  refresh_->setObjectName(QStringLiteral("refreshStatus"));
  refresh_->setAutoDefault(false);
  connect(refresh_, &QPushButton::clicked, this, [this] {
    outcome_->begin(refresh_, [this] {
      return account_.hostedDraft() && !draftStatus_->text().isEmpty()
                 ? QString::fromUtf8(kStatusRefreshedAs).arg(draftStatus_->text())
                 : QString::fromUtf8(kStatusRefreshed);
    });
    prepare();
  });
  column->addWidget(refresh_, 0, Qt::AlignLeft);
  operations_ = new QWidget(parent);
  operations_->setObjectName(QStringLiteral("pendingOperations"));
  operationRows_ = flushColumn(operations_, 6);
  column->addWidget(operations_);
}

void HostedPublicationView::redrawPublishing() {
  const bool busy = account_.busy();
  const auto& draft = account_.hostedDraft();
  publishing_->setVisible(draft.has_value());
  setupLink_->setVisible(account_.message() == PersonalSyncSession::publicSetupRequired());
  refresh_->setVisible(chosen().has_value());
  setEnabledKeepingFocus(refresh_, !busy);
  if (!draft) return;

  const bool matches = matchesSavedDraft(*draft);
  draftStatus_->setText(QString::fromUtf8(draft->status == "published"   ? kPublic
                                          : draft->status == "withdrawn" ? kPrivateAgain
                                                                         : kDraftSaved));
  {
    const QSignalBlocker quietRights(rightsBox_);
    const QSignalBlocker quietUnknown(unknownBox_);
    const QSignalBlocker quietDisclosed(disclosedBox_);
    rightsBox_->setChecked(rights_);
    unknownBox_->setChecked(unknown_);
    disclosedBox_->setChecked(disclosed_);
  }
  preview_->setEnabled(!busy && rights_ && matches);
  // Each button is heard with the box it waits for while that is unticked,
  // or with the cause of its refusal until it is pressed again.
  outcome_->describe(preview_, rights_ ? QString() : availableOnceTicked(rightsBox_));
  saveBeforePreview_->setVisible(!matches);

  const auto& review = account_.hostedReview();
  // The review goes as publishing starts: the focus in it waits on Refresh
  // Status (kept while it is off), rather than being handed by Qt to the
  // next stop that shows, the result line, which reads its last result out
  // again.
  if (!review && reviewBlock_->isVisible() && refresh_->isVisible()) {
    QWidget* focus = window()->focusWidget();
    if (focus && reviewBlock_->isAncestorOf(focus)) focusAfresh(refresh_->parentWidget(), refresh_->objectName());
  }
  reviewBlock_->setVisible(review.has_value());
  if (review) {
    const CollectionFilePresentation file = disclosureFile(*review);
    const std::string builtFrom = file.id() + '\n' + file.bytes + '\n' + review->attribution.displayName + '\n' +
                                  review->attribution.profileUrl.value_or("\n");
    if (builtFrom != reviewBuiltFrom_) {
      reviewBuiltFrom_ = builtFrom;
      publishedAs_->setValue(qtext(review->attribution.displayName));
      // The profile address is shown as text to read and copy, never opened.
      profileLink_->setValue(qtext(review->attribution.profileUrl.value_or(kNone)));
      disclosure_->setFile(file);
    }
  }
  publish_->setEnabled(!busy && disclosed_ && matches);
  outcome_->describe(publish_, disclosed_ ? QString() : availableOnceTicked(disclosedBox_));
  makePrivate_->setVisible(draft->status == "published");
  makePrivate_->setEnabled(!busy);
}

void HostedPublicationView::confirmWithdraw() {
  if (withdraw_ || !prompts_) return;
  withdraw_ = true;
  const QPointer<HostedPublicationView> alive(this);
  const AlertAnswer answer = prompts_->alert(kWithdrawTitle, kWithdrawMessage, {kWithdrawAction, kCancel});
  if (!alive) return;
  withdraw_ = false;
  if (answer.button != 0) return;
  // The button goes with the public status: the focus goes to its
  // neighbour.
  outcome_->begin(makePrivate_, {}, [](const std::string& message) {
    return message == PersonalSyncSession::privateAgainText;
  });
  account_.withdrawPublication();
}

void HostedPublicationView::previewPublication() {
  outcome_->begin(preview_, [] { return QString::fromUtf8(kPreviewReady); },
                  [](const std::string& message) { return message == PersonalSyncSession::changeAcceptedText; });
  account_.reviewPublication(rights_, unknown_);
}

void HostedPublicationView::publishPublication() {
  // The review goes as publishing starts: the focus goes to Make Private…,
  // which takes Publish's place once it is public, else to Refresh Status,
  // over the publish that waits to be sent again.
  outcome_->begin(publish_, {}, [](const std::string& message) { return message == PersonalSyncSession::publishedText; });
  outcome_->handOnTo({makePrivate_, refresh_});
  account_.publishPublication();
}

void HostedPublicationView::redrawOperations() {
  const bool busy = account_.busy();
  // Last first; settled ones are gone.
  std::vector<const HostedOperation*> listed;
  for (const auto& operation : account_.hostedOperations() | std::views::reverse)
    if (!operation.completed && !operation.rejectionReconciled()) listed.push_back(&operation);
  std::string builtFrom;
  for (const auto* operation : listed)
    builtFrom += operation->id + '\n' + std::string(kindLabel(operation->kind)) + '\n' +
                 std::string(stateText(*operation)) + '\n' + (operation->blocked ? "b" : "-") + '\n';
  // The focus in a row drawn anew goes to the same control of the same
  // operation's new row, or, once the operation is settled, to Refresh
  // Status: never handed round the sheet by Qt as the old row goes.
  // The sheet's own focus: the keys' once it is active again.
  QWidget* focus = operations_->window()->focusWidget();
  QString focusedName;
  QVariant focusedOperation;
  if (focus && operations_->isAncestorOf(focus)) {
    focusedName = focus->objectName();
    for (QWidget* up = focus; up && up != operations_; up = up->parentWidget())
      if (up->objectName() == QLatin1StringView("operation")) focusedOperation = up->property("operationId");
  }
  // Refresh Status is off while the session works: it takes the focus
  // kept, as a control turned off keeps it.
  const auto focusRefresh = [this] {
    if (refresh_->isVisible()) focusAfresh(refresh_->parentWidget(), refresh_->objectName());
  };
  if (listed.empty() && !focusedName.isEmpty()) focusRefresh();
  operations_->setVisible(!listed.empty());
  if (builtFrom != operationsBuiltFrom_) {
    operationsBuiltFrom_ = builtFrom;
    std::vector<QWidget*> old;
    while (QLayoutItem* item = operationRows_->takeAt(0)) {
      if (QWidget* widget = item->widget()) old.push_back(widget);
      delete item;
    }
    for (const auto* operation : listed) {
      auto* row = new QFrame(operations_);
      row->setObjectName(QStringLiteral("operation"));
      row->setProperty("operationId", qtext(operation->id));
      auto* rowColumn = new QVBoxLayout(row);
      rowColumn->setContentsMargins(6, 6, 6, 6);
      rowColumn->setSpacing(4);
      const std::string line =
          std::string(kindLabel(operation->kind)) + kOperationSeparator + std::string(stateText(*operation));
      rowColumn->addWidget(selectableLine(qtext(line), "operationLine", row));
      auto* buttons = new QWidget(row);
      auto* buttonRow = flushRow(buttons, 8);
      if (!operation->blocked) {
        auto* retry = new QPushButton(QString::fromUtf8(kTryAgain), buttons);
        retry->setObjectName(QStringLiteral("tryAgain"));
        retry->setAutoDefault(false);
        connect(retry, &QPushButton::clicked, this, [this, retry, id = operation->id] {
          // Told on the sheet's line; the row goes once the operation is
          // settled, and the focus to Refresh Status above the rows.
          outcome_->begin(retry, {}, isResolution);
          outcome_->handOnTo(refresh_);
          account_.retryPublicationOperation(id);
        });
        buttonRow->addWidget(retry);
      }
      auto* check = new QPushButton(QString::fromUtf8(kCheckStatus), buttons);
      check->setObjectName(QStringLiteral("checkStatus"));
      check->setAutoDefault(false);
      connect(check, &QPushButton::clicked, this, [this, check, id = operation->id] {
        outcome_->begin(check, {}, isResolution);
        outcome_->handOnTo(refresh_);
        account_.resolvePublicationOperation(id);
      });
      buttonRow->addWidget(check);
      buttonRow->addStretch(1);
      rowColumn->addWidget(buttons);
      operationRows_->addWidget(row);
      row->show();
      if (!focusedName.isEmpty() && row->property("operationId") == focusedOperation)
        focusAfresh(row, focusedName);
    }
    // Tab goes from Refresh Status through the rows, in the order shown,
    // as rows made later would otherwise come last in the sheet.
    QWidget* before = refresh_;
    for (auto* button : operations_->findChildren<QPushButton*>())
      if (!std::ranges::any_of(old, [button](QWidget* w) { return w->isAncestorOf(button); })) {
        QWidget::setTabOrder(before, button);
        before = button;
      }
    QWidget* now = operations_->window()->focusWidget();
    const bool inOld = now && std::ranges::any_of(old, [now](QWidget* w) { return w == now || w->isAncestorOf(now); });
    if (inOld) focusRefresh();
    for (QWidget* widget : old) {
      // Out of the sheet at once; deleted once the click it may be
      // handling has returned.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
  }
  for (auto* button : operations_->findChildren<QPushButton*>()) setEnabledKeepingFocus(button, !busy);
}

}  // namespace ruroz
