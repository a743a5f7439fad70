#include "collections/collection_detail_view.h"

#include <QAction>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <algorithm>
#include <vector>

#include "brand.h"
#include "collections/collection_exact_value.h"
#include "group_widgets.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/keyboard_ways.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

using Kind = CollectionIntent::Kind;

constexpr std::string_view kNameUnavailable = "Collection name unavailable";
constexpr std::string_view kCommunityID = "Community ID";
constexpr std::string_view kCollectionID = "Collection ID";
constexpr std::string_view kNotOnComputer =
    "Not on this computer yet. Subscribing doesn’t add any files until you choose a folder.";
constexpr std::string_view kReviewSubscription = "Review Subscription…";
constexpr std::string_view kReviewThisInstallation = "Review This Computer’s Installation…";
constexpr std::string_view kLocalStatus = "Local status: ";
constexpr std::string_view kDesiredRelease = "Desired release";
constexpr std::string_view kAppliedRelease = "Last verified applied release";
constexpr std::string_view kNone = "None";
constexpr std::string_view kDestination = "Destination";
constexpr std::string_view kNotPlaced = "Not on this computer yet";
constexpr std::string_view kFailureCode = "Failure code";
constexpr std::string_view kOwnerSeparator = " · ";
constexpr std::string_view kUnmanagedHeading = "No longer in this collection";
constexpr std::string_view kDetachedSuffix = " · Kept on this computer where your agents use it. It no longer updates.";
constexpr std::string_view kEditsKeptStatus = "conflict";
constexpr std::string_view kHistoryText =
    "Your edits are kept. Compare releases, make your own copy, or stop managing it here and place it again in a new "
    "folder.";
constexpr std::string_view kShortText =
    "Your edits are kept. Stop managing it here, then place it again in a new folder.";
constexpr std::string_view kCompare = "Compare Releases…";
constexpr std::string_view kPersonalCopy = "Review Personal Copy…";
constexpr std::string_view kManagement = "Management";
constexpr std::string_view kManageInstallation = "Review Installation…";
constexpr std::string_view kManageStop = "Stop Local Management…";
constexpr std::string_view kManageUnsubscribe = "Unsubscribe…";
constexpr std::string_view kInspect = "Inspect Exact Published Release…";
constexpr std::string_view kPendingTitle = "Pending service report or request";
constexpr std::string_view kRequestedRelease = "Requested release";
constexpr std::string_view kUncertain = "Response uncertain · acceptance needs checking";
constexpr std::string_view kAwaiting = "Awaiting service acknowledgement";
constexpr std::string_view kAcknowledgementNote =
    "Acknowledgement is separate from verified local installation and agent reload.";

constexpr int kSpacing = 14;
constexpr int kPadding = 10;
constexpr int kOperationSpacing = 6;
constexpr int kOperationPadding = 6;
constexpr int kActionSpacing = 8;

QLabel* styled(QLabel* label, Style::Text style) {
  label->setFont(Style::font(style));
  return label;
}

QLabel* detailSecondary(QLabel* label) {
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

QPushButton* button(std::string_view title, const char* name) {
  auto* made = new QPushButton(qtext(title));
  made->setObjectName(name);
  made->setAutoDefault(false);
  return made;
}

}  // namespace

AdaptiveActionRow::AdaptiveActionRow(QWidget* parent)
    : AdaptiveActionRow(kActionSpacing, Qt::AlignHCenter | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignTop, parent) {
  setObjectName("managedActions");
}

AdaptiveActionRow::AdaptiveActionRow(int spacing, Qt::Alignment inRow, Qt::Alignment stacked, QWidget* parent)
    : QWidget(parent), inRow_(inRow), stacked_(stacked) {
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(spacing);
  layout_->setAlignment(inRow_);
}

void AdaptiveActionRow::addControl(QWidget* control) {
  layout_->addWidget(control, 0, arrangedInRow() ? Qt::Alignment() : stacked_ & Qt::AlignHorizontal_Mask);
  arrange(width());
}

bool AdaptiveActionRow::arrangedInRow() const { return layout_->direction() == QBoxLayout::LeftToRight; }

int AdaptiveActionRow::rowWidth() const {
  int total = 0;
  int count = 0;
  for (int i = 0; i < layout_->count(); ++i) {
    if (QWidget* control = layout_->itemAt(i)->widget()) {
      total += control->sizeHint().width();
      ++count;
    }
  }
  return total + std::max(0, count - 1) * layout_->spacing();
}

QSize AdaptiveActionRow::minimumSizeHint() const {
  int width = 0;
  int height = 0;
  for (int i = 0; i < layout_->count(); ++i) {
    if (QWidget* control = layout_->itemAt(i)->widget()) {
      width = std::max(width, control->sizeHint().width());
      height = arrangedInRow() ? std::max(height, control->sizeHint().height())
                               : height + control->sizeHint().height() + (height ? layout_->spacing() : 0);
    }
  }
  return {width, height};
}

void AdaptiveActionRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width());
}

void AdaptiveActionRow::arrange(int width) {
  const bool row = width >= rowWidth();
  if (row == arrangedInRow()) return;
  layout_->setDirection(row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  layout_->setAlignment(row ? inRow_ : stacked_);
  // In a column each control keeps its own width rather than the widest's.
  for (int i = 0; i < layout_->count(); ++i)
    if (QWidget* control = layout_->itemAt(i)->widget())
      layout_->setAlignment(control, row ? Qt::Alignment() : stacked_ & Qt::AlignHorizontal_Mask);
  updateGeometry();
}

CollectionDetailView::CollectionDetailView(CollectionSummary collection, bool busy, bool historyAvailable,
                                           CollectionSend send, QWidget* parent)
    : QGroupBox(parent), collection_(std::move(collection)), send_(std::move(send)) {
  setObjectName("collectionDetail");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  auto* name = selectableLine(qtext(collection_.name ? *collection_.name : kNameUnavailable), "collectionName");
  name->setFont(Style::font(Style::Text::title3, QFont::DemiBold));
  column->addWidget(name);
  column->addWidget(detailSecondary(selectableLine(qtext(collection_.description), "collectionDescription")));
  column->addWidget(exactValue(kCommunityID, collection_.key.groupID(), "communityID"));
  column->addWidget(exactValue(kCollectionID, collection_.key.collectionID(), "collectionID"));
  column->addWidget(localSection(historyAvailable));
  column_ = column;
  operationsAt_ = column->count();
  for (const GroupOperationStatus& operation : collection_.operations) column->addWidget(operationBox(operation));
  auto* inspect = button(kInspect, "inspectRelease");
  connect(inspect, &QPushButton::clicked, this, [this] { request(Kind::reviewRelease); });
  column->addWidget(inspect, 0, Qt::AlignLeft);

  // Every control, the menu button included, waits while the session works;
  // the texts stay readable and selectable.
  if (busy)
    for (QAbstractButton* control : findChildren<QAbstractButton*>()) control->setEnabled(false);
}

QWidget* CollectionDetailView::localSection(bool historyAvailable) {
  auto* section = new QWidget;
  section->setObjectName("localSection");
  auto* column = flushColumn(section, kSpacing);
  const auto& local = collection_.local;
  if (!local) {
    column->addWidget(selectableLine(qtext(kNotOnComputer), "notOnComputer"));
    auto* subscription = button(kReviewSubscription, "reviewSubscription");
    connect(subscription, &QPushButton::clicked, this, [this] { request(Kind::reviewSubscription); });
    column->addWidget(subscription, 0, Qt::AlignLeft);
    auto* installation = button(kReviewThisInstallation, "reviewInstallation");
    connect(installation, &QPushButton::clicked, this, [this] { request(Kind::reviewInstallation); });
    column->addWidget(installation, 0, Qt::AlignLeft);
    return section;
  }

  auto* status = selectableLine(qtext(kLocalStatus) + qtext(CollectionSummary::statusLabel(local->status)),
                                "localStatus");
  // A Tab stop: the state comes before the values that explain it.
  status->setFocusPolicy(Qt::StrongFocus);
  column->addWidget(styled(status, Style::Text::headline));
  column->addWidget(exactValue(kDesiredRelease, local->subscription.desiredReleaseId, "desiredRelease"));
  column->addWidget(
      exactValue(kAppliedRelease, local->appliedReleaseID ? *local->appliedReleaseID : kNone, "appliedRelease"));
  column->addWidget(exactValue(kDestination, local->destination ? *local->destination : kNotPlaced, "destination"));
  if (local->failureCode) column->addWidget(exactValue(kFailureCode, *local->failureCode, "failureCode"));
  for (const CollectionSummary::Owner& owner : collection_.owners)
    column->addWidget(
        styled(selectableLine(qtext(owner.name) + qtext(kOwnerSeparator) + qtext(owner.owner), "ownerLine"),
               Style::Text::callout));
  if (const auto& unmanaged = local->unmanaged(); !unmanaged.empty()) {
    column->addWidget(styled(selectableLine(qtext(kUnmanagedHeading), "unmanagedHeading"), Style::Text::headline));
    for (const GroupDetachedEntry& detached : unmanaged)
      column->addWidget(
          styled(selectableLine(qtext(detached.entry.installName) + qtext(kDetachedSuffix), "detachedLine"),
                 Style::Text::callout));
  }
  // Only where the local copy's edits were kept (a release held back from
  // it): after a clean install there are none to speak of.
  if (local->status == kEditsKeptStatus)
    column->addWidget(detailSecondary(
        styled(selectableLine(qtext(historyAvailable ? kHistoryText : kShortText), "historyText"), Style::Text::callout)));
  column->addWidget(managedActions(historyAvailable));
  return section;
}

QWidget* CollectionDetailView::managedActions(bool historyAvailable) {
  auto* row = new AdaptiveActionRow;
  if (historyAvailable) {
    auto* compare = button(kCompare, "compareReleases");
    connect(compare, &QPushButton::clicked, this, [this] { request(Kind::compare); });
    row->addControl(compare);
    auto* copy = button(kPersonalCopy, "reviewPersonalCopy");
    connect(copy, &QPushButton::clicked, this, [this] { request(Kind::reviewPersonalCopy); });
    row->addControl(copy);
  }
  auto* management = new QToolButton;
  management->setObjectName("management");
  management->setText(qtext(kManagement));
  management->setPopupMode(QToolButton::InstantPopup);
  management->setToolButtonStyle(Qt::ToolButtonTextOnly);
  auto* menu = new QMenu(management);
  menu->setObjectName("managementMenu");
  const std::pair<std::string_view, std::pair<const char*, Kind>> items[] = {
      {kManageInstallation, {"manageInstallation", Kind::reviewInstallation}},
      {kManageStop, {"manageStop", Kind::reviewStop}},
      {kManageUnsubscribe, {"manageUnsubscribe", Kind::reviewUnsubscribe}},
  };
  for (const auto& [title, item] : items) {
    QAction* action = menu->addAction(qtext(title));
    action->setObjectName(item.first);
    const Kind kind = item.second;
    connect(action, &QAction::triggered, this, [this, kind] { request(kind); });
  }
  // Opened by keys, the menu is heard on its first item.
  firstItemWhenOpenedByKeys(menu);
  management->setMenu(menu);
  row->addControl(management);
  return row;
}

QWidget* CollectionDetailView::operationBox(const GroupOperationStatus& operation) {
  auto* box = new QGroupBox(qtext(kPendingTitle));
  box->setObjectName("pendingOperation");
  box->setProperty("operationID", qtext(operation.operationID()));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(kOperationPadding, kOperationPadding, kOperationPadding, kOperationPadding);
  column->setSpacing(kOperationSpacing);
  column->addWidget(exactValue(operation.kind(), operation.operationID(), "operationID"));
  if (const auto& requested = operation.requestedReleaseID())
    column->addWidget(exactValue(kRequestedRelease, *requested, "requestedRelease"));
  column->addWidget(selectableLine(qtext(operation.uncertain() ? kUncertain : kAwaiting), "operationState"));
  if (const auto& reason = operation.blockedReason()) {
    auto* blocked = selectableLine(qtext(*reason), "blockedReason");
    Style::setTextColor(blocked, Brand::attention);
    column->addWidget(blocked);
  }
  column->addWidget(
      detailSecondary(styled(selectableLine(qtext(kAcknowledgementNote), "acknowledgementNote"), Style::Text::caption)));
  return box;
}

void CollectionDetailView::takeOperationsFrom(CollectionDetailView& fresh) {
  const auto boxes = [](CollectionDetailView& view) {
    std::vector<QWidget*> out;
    for (int i = view.operationsAt_; i < view.column_->count(); ++i) {
      QWidget* box = view.column_->itemAt(i)->widget();
      if (!box || box->objectName() != QLatin1String("pendingOperation")) break;
      out.push_back(box);
    }
    return out;
  };
  const std::vector<QWidget*> mine = boxes(*this);
  const std::vector<QWidget*> theirs = boxes(fresh);
  const bool same = std::ranges::equal(mine, theirs, [](QWidget* a, QWidget* b) {
    return a->property("operationID") == b->property("operationID") &&
           a->findChild<QLabel*>("operationState")->text() == b->findChild<QLabel*>("operationState")->text() &&
           (a->findChild<QLabel*>("blockedReason") ? a->findChild<QLabel*>("blockedReason")->text() : QString()) ==
               (b->findChild<QLabel*>("blockedReason") ? b->findChild<QLabel*>("blockedReason")->text() : QString());
  });
  if (same) return;
  for (QWidget* box : mine) {
    column_->removeWidget(box);
    box->hide();
    box->deleteLater();
  }
  int at = operationsAt_;
  for (QWidget* box : theirs) {
    fresh.column_->removeWidget(box);
    box->setParent(this);
    column_->insertWidget(at++, box);
    box->show();
  }
}

void CollectionDetailView::request(Kind kind) {
  // A copy: the send may replace this view.
  const CollectionSend send = send_;
  send(CollectionIntent::of(kind, collection_.key));
}

}  // namespace ruroz
