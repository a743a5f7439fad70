#include "collections/collection_review_view.h"

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "collections/collection_detail_view.h"
#include "collections/collection_exact_value.h"
#include "collections/collection_recovery_panel.h"
#include "collections/collection_version_view.h"
#include "group_widgets.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/spoken_controls.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

using Action = CollectionActionReview::Action;

struct Texts {
  std::string_view title;
  std::string_view explanation;
  std::optional<std::string_view> approve;  // none where nothing can be approved
};

Texts textsFor(Action action) {
  switch (action) {
    case Action::subscribe:
      return {"Review subscription",
              "Consent to automatic published releases is separate from installation approval on each device. A new "
              "computer stays pending until you review its placement.",
              "Subscribe to Published Releases"};
    case Action::install:
      return {"Review installation on this computer",
              "Approve this exact collection, destination and mapping for this computer. Existing files are "
              "revalidated by the session before any change.",
              "Approve This Computer’s Installation"};
    case Action::personalCopy:
      return {"Review independent personal copy",
              "Makes your own copy of the skill, noting where it came from. Your copy isn’t synced, and your "
              "subscription doesn’t change.",
              "Create Independent Copy"};
    case Action::stop:
      return {"Stop management on this computer",
              "Stops automatic management on this computer. Your subscription and all local files remain.",
              "Stop Local Management"};
    case Action::unsubscribe:
      return {"Unsubscribe from this collection",
              "Stops local management and queues unsubscribe for your account. Local files remain. Other devices "
              "learn the change when they connect.",
              "Unsubscribe"};
    case Action::inspect:
      return {"Inspect exact published release",
              "Inspect this complete exact release. Reading does not subscribe or approve installation.", std::nullopt};
    case Action::compare:
      return {"Compare exact releases",
              "Inspect both complete, exact releases. This does not change your desired release or install files.",
              std::nullopt};
    case Action::rollback:
      return {"Review recovery rollback",
              "Preserves the interrupted current tree at the exact location below, restores the reviewed original "
              "files and stops management. This is not an update success. Rollback has no automatic undo; retained "
              "versions require separate review.",
              "Preserve Current Files & Roll Back"};
  }
  return {};
}

constexpr std::string_view kReviewCommunityID = "Community ID";
constexpr std::string_view kReviewCollectionID = "Collection ID";
constexpr std::string_view kReviewedDestination = "Reviewed destination";
constexpr std::string_view kAgentMapping = "Agent mapping";
constexpr std::string_view kFilesOnly = "Files only · not connected to your agents";
constexpr std::string_view kSeparateRoot = "Separate-root support declared";
constexpr std::string_view kNoSeparateRoot = "Separate-root support not declared";
constexpr std::string_view kSupportCaption =
    "Support declarations do not prove agent availability. Installation and report acknowledgement do not reload a "
    "running agent.";
constexpr std::string_view kErrorNote =
    "Approval did not establish success. Close this review and request a fresh review before retrying.";
constexpr std::string_view kConsent = "I reviewed the exact files, locations and consequences above";
constexpr std::string_view kSubmitted = "Approval intent sent · awaiting session result";
constexpr std::string_view kDone = "Done";
constexpr std::string_view kCancelReview = "Cancel Review";
constexpr std::string_view kCloseTip =
    "Closes the review. No approval is sent; an already submitted operation is not undone.";
constexpr std::string_view kApproveHint = "Sends one explicit approval for this exact review";

constexpr int kHeaderPadding = 24;
constexpr int kHeaderSpacing = 10;
constexpr int kContentSpacing = 18;
constexpr int kContentPadding = 24;
constexpr int kFooterPadding = 20;
constexpr int kFooterSpacing = 12;
constexpr int kMappingSpacing = 10;
constexpr int kMappingPadding = 8;
constexpr int kSymbolSide = 14;
constexpr int kButtonSpacing = 10;

constexpr auto kSelectable = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;

// A symbol and a wrapping text beside it, both in the secondary colour.
QWidget* symbolLine(std::string_view symbol, const QString& text, const char* name, const char* textName,
                    std::optional<Style::Text> style = std::nullopt) {
  auto* row = new QWidget;
  row->setObjectName(name);
  row->setAccessibleName(text);
  auto* line = flushRow(row, 6);
  auto* mark = new SymbolView(symbol, kSymbolSide, Style::label(Style::Label::secondary), row);
  mark->setFixedSize(kSymbolSide, kSymbolSide);
  line->addWidget(mark, 0, Qt::AlignTop);
  auto* label = selectableLine(text, textName, row);
  if (style) label->setFont(Style::font(*style));
  Style::setLabelColor(label, Style::Label::secondary);
  line->addWidget(label, 1);
  return row;
}

QGroupBox* agentMapping(const CollectionActionReview& review) {
  auto* box = new QGroupBox(qtext(kAgentMapping));
  box->setObjectName("agentMapping");
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(kMappingPadding, kMappingPadding, kMappingPadding, kMappingPadding);
  column->setSpacing(kMappingSpacing);
  auto* evidence = selectableLine(qtext(review.confirmedAgentEvidence ? *review.confirmedAgentEvidence : kFilesOnly),
                                  "agentEvidence", box);
  evidence->setFont(Style::font(Style::Text::headline));
  column->addWidget(evidence);
  for (const GroupAgentMapping& mapping : review.mappings) {
    column->addWidget(exactValue(mapping.agent, mapping.parent.string(), "agentFolder"));
    column->addWidget(selectableLine(qtext(mapping.supportsSeparateRoot ? kSeparateRoot : kNoSeparateRoot),
                                     "separateRootSupport", box));
  }
  auto* caption = selectableLine(qtext(kSupportCaption), "supportCaption", box);
  caption->setFont(Style::font(Style::Text::caption));
  Style::setLabelColor(caption, Style::Label::secondary);
  column->addWidget(caption);
  return box;
}

}  // namespace

CollectionReviewView::CollectionReviewView(CollectionActionReview review, bool busy, std::optional<std::string> error,
                                           CollectionSend send, QWidget* parent)
    : QDialog(parent), review_(std::move(review)), busy_(busy), error_(std::move(error)), send_(std::move(send)) {
  setObjectName("collectionReview");
  const Texts texts = textsFor(review_.action);
  setWindowTitle(qtext(texts.title));
  setAccessibleName(qtext(texts.title));
  setMinimumSize(kMinimumWidth, kMinimumHeight);
  resize(kIdealWidth, kIdealHeight);

  auto* sheet = flushColumn(this, 0);

  auto* header = new QWidget(this);
  header->setObjectName("reviewHeader");
  auto* headerColumn = new QVBoxLayout(header);
  headerColumn->setContentsMargins(kHeaderPadding, kHeaderPadding, kHeaderPadding, kHeaderPadding);
  headerColumn->setSpacing(kHeaderSpacing);
  auto* title = selectableLine(qtext(texts.title), "reviewTitle", header);
  title->setFont(Style::font(Style::Text::title2, QFont::DemiBold));
  headerColumn->addWidget(title);
  auto* explanation = selectableLine(qtext(texts.explanation), "reviewExplanation", header);
  Style::setLabelColor(explanation, Style::Label::secondary);
  headerColumn->addWidget(explanation);
  sheet->addWidget(header);
  sheet->addWidget(divider());

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("reviewScroll");
  // No stop of its own, which would be heard as an unnamed filler: Tab goes
  // through what it holds, each brought into sight.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  content->setObjectName("reviewContent");
  auto* items = new QVBoxLayout(content);
  items->setContentsMargins(kContentPadding, kContentPadding, kContentPadding, kContentPadding);
  items->setSpacing(kContentSpacing);
  if (review_.key) {
    items->addWidget(exactValue(kReviewCommunityID, review_.key->groupID(), "communityID"));
    items->addWidget(exactValue(kReviewCollectionID, review_.key->collectionID(), "collectionID"));
  }
  if (review_.destination)
    items->addWidget(exactValue(kReviewedDestination, *review_.destination, "reviewedDestination"));
  if (review_.action == Action::install) items->addWidget(agentMapping(review_));
  for (const std::string& note : review_.notes)
    items->addWidget(symbolLine("info.circle", qtext(note), "reviewNote", "reviewNoteText"));
  if (review_.recovery) {
    // Read-only inside the review: the rollback is approved here, not requested.
    items->addWidget(new CollectionRecoveryPanel(*review_.recovery, true, send_));
  }
  for (const CollectionVersionPresentation& version : review_.versions) {
    auto* view = new CollectionVersionView(version, CollectionVersionView::defaultPageSize);
    view->setObjectName("reviewVersion");
    items->addWidget(view);
  }
  errorText_ = errorLine("reviewError");
  errorText_->setFont(font());
  errorText_->setTextInteractionFlags(kSelectable);
  items->addWidget(errorText_);
  errorNote_ = selectableLine(qtext(kErrorNote), "reviewErrorNote");
  errorNote_->setFont(Style::font(Style::Text::callout));
  Style::setLabelColor(errorNote_, Style::Label::secondary);
  items->addWidget(errorNote_);
  items->addStretch(1);
  scroll->setWidget(content);
  sheet->addWidget(scroll, 1);
  sheet->addWidget(divider());

  auto* footer = new QWidget(this);
  footer->setObjectName("reviewFooter");
  auto* footerColumn = new QVBoxLayout(footer);
  footerColumn->setContentsMargins(kFooterPadding, kFooterPadding, kFooterPadding, kFooterPadding);
  footerColumn->setSpacing(kFooterSpacing);
  if (offersApproval()) {
    consent_ = new QCheckBox(qtext(kConsent), footer);
    consent_->setObjectName("consent");
    footerColumn->addWidget(consent_, 0, Qt::AlignLeft);
    connect(consent_, &QCheckBox::toggled, this, [this](bool on) {
      acknowledged_ = on;
      showState();
    });
  }
  submittedLine_ = symbolLine("hourglass", qtext(kSubmitted), "submittedLine", "submittedText", Style::Text::caption);
  footerColumn->addWidget(submittedLine_);

  const bool readOnly = review_.action == Action::inspect || review_.action == Action::compare;
  close_ = new QPushButton(qtext(readOnly ? kDone : kCancelReview));
  close_->setObjectName("closeReview");
  close_->setToolTip(qtext(kCloseTip));
  connect(close_, &QPushButton::clicked, this, [this] {
    // The presenter closes the sheet once the review is gone.
    const CollectionSend send = send_;
    send(CollectionIntent::of(CollectionIntent::Kind::cancelReview, review_.id));
  });
  if (offersApproval()) {
    const QString title = qtext(*texts.approve);
    // "&" doubled, or the button would read it as a mnemonic mark.
    approve_ = new QPushButton(QString(title).replace('&', QStringLiteral("&&")));
    approve_->setObjectName("approveReview");
    approve_->setAccessibleName(title);
    approve_->setAccessibleDescription(qtext(kApproveHint));
    connect(approve_, &QPushButton::clicked, this, &CollectionReviewView::approve);
  }
  // Right-aligned in one row while both fit, else one above the other; the
  // footer's own spacing, not a sheet's usual gap, stands above them.
  auto* buttons = new AdaptiveActionRow(kButtonSpacing, Qt::AlignRight | Qt::AlignVCenter, Qt::AlignRight | Qt::AlignTop,
                                        footer);
  buttons->setObjectName("reviewButtons");
  buttons->addControl(close_);
  if (approve_) buttons->addControl(approve_);
  dialogKeys(footer, close_, approve_);
  footerColumn->addWidget(buttons);
  sheet->addWidget(footer);

  // Heard with what approving does as it opens, on its consent box (its
  // close button where nothing is approved); Tab goes on to the buttons and
  // only then into the ids, paths and files, which a person reads on from
  // there.
  readsFromConsent(this, qtext(texts.explanation), {consent_, approve_, close_}, content);
  showState();
}

bool CollectionReviewView::offersApproval() const {
  switch (review_.action) {
    case Action::inspect:
    case Action::compare:
      return false;
    case Action::rollback:
      return review_.recovery && review_.recovery->review;
    default:
      return true;
  }
}

bool CollectionReviewView::canApprove() const {
  if (busy_ || submitted_ || !acknowledged_) return false;
  return review_.action != Action::rollback || (review_.recovery && review_.recovery->review);
}

void CollectionReviewView::setState(bool busy, std::optional<std::string> error) {
  busy_ = busy;
  error_ = std::move(error);
  showState();
}

void CollectionReviewView::approve() {
  // A second click that arrives after the first finds the review submitted.
  if (!canApprove()) return;
  submitted_ = true;
  showState();
  const CollectionSend send = send_;
  send(CollectionIntent::of(CollectionIntent::Kind::approve, review_.id));
}

void CollectionReviewView::showState() {
  // Turned off and on where the focus is, the focus stays: the sheet often
  // opens while the work that made its review is still ending.
  if (consent_) setEnabledKeepingFocus(consent_, !busy_ && !submitted_);
  if (approve_) {
    setEnabledKeepingFocus(approve_, canApprove());
    // Heard with what it waits for while the consent is not given.
    approve_->setAccessibleDescription(acknowledged_ ? qtext(kApproveHint) : availableOnceTicked(consent_));
  }
  setEnabledKeepingFocus(close_, !busy_);
  submittedLine_->setVisible(submitted_);
  errorText_->setText(error_ ? qtext(*error_) : QString());
  errorText_->setVisible(error_.has_value());
  errorNote_->setVisible(error_.has_value());
}

void CollectionReviewView::reject() {
  if (busy_) return;
  QDialog::reject();
}


}  // namespace ruroz
