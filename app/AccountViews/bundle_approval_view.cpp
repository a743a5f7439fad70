#include "bundle_approval_view.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "account_outcome.h"
#include "brand.h"
#include "bundle_inspector.h"
#include "cloud_history_view.h"
#include "provenance.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/spoken_controls.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr int kApprovalPadding = 24;
constexpr int kApprovalSpacing = 14;
constexpr int kSymbolSide = 14;
constexpr int kBusyGap = 8;

using Enrollment = PersonalSyncSession::Review::Enrollment;

QLabel* textLine(const QString& text, const char* name, QWidget* parent = nullptr) {
  auto* label = plainLabel(text, name, parent);
  label->setWordWrap(true);
  return label;
}

// Whether two reviews stand for the same operation on the same files: the
// session's token applies its own review, which must be the one shown.
bool sameOperation(const PersonalSyncSession::Review& a, const PersonalSyncSession::Review& b) {
  if (a.value.index() != b.value.index() || a.id() != b.id() || a.bundle() != b.bundle() ||
      !(a.metadata() == b.metadata()))
    return false;
  if (const auto* x = std::get_if<Enrollment>(&a.value)) return x->editing == std::get<Enrollment>(b.value).editing;
  if (const auto* x = std::get_if<SyncInstallReview>(&a.value)) {
    const auto& y = std::get<SyncInstallReview>(b.value);
    return x->destination() == y.destination() && x->replacedBundle() == y.replacedBundle();
  }
  return std::get<SyncRecoveryCopyReview>(a.value).destination() ==
         std::get<SyncRecoveryCopyReview>(b.value).destination();
}

}  // namespace

BundleApprovalView::BundleApprovalView(PersonalSyncSession& account, PersonalSyncSession::Review review,
                                       QWidget* parent)
    : QDialog(parent), account_(account), review_(std::move(review)) {
  setObjectName("bundleApproval");
  const QString name = qtext(review_.metadata().displayName);
  setWindowTitle(name);
  setAccessibleName(name);
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kApprovalPadding, kApprovalPadding, kApprovalPadding, kApprovalPadding);
  column->setSpacing(kApprovalSpacing);

  auto* title = textLine(name, "approvalTitle");
  title->setFont(Style::font(Style::Text::title2, QFont::DemiBold));
  column->addWidget(title);
  column->addWidget(textLine(description(), "approvalDescription"));

  std::optional<SyncBundle> current;
  if (const auto* enrollment = std::get_if<Enrollment>(&review_.value); enrollment && enrollment->editing) {
    auto* note = textLine(qtext(kEditNote), "editNote");
    Style::setLabelColor(note, Style::Label::secondary);
    column->addWidget(note);
  } else if (const auto* installation = std::get_if<SyncInstallReview>(&review_.value)) {
    current = installation->replacedBundle();
    if (current) {
      auto* row = new QWidget;
      row->setObjectName("replaceWarning");
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(6);
      auto* symbol = new SymbolView(kWarningSymbol, kSymbolSide, Brand::attention, row);
      symbol->setObjectName("replaceWarningSymbol");
      symbol->setFixedSize(kSymbolSide, kSymbolSide);
      line->addWidget(symbol, 0, Qt::AlignTop);
      auto* warning = textLine(qtext(kReplaceWarning), "replaceWarningText", row);
      Style::setTextColor(warning, Brand::attention);
      line->addWidget(warning, 1);
      column->addWidget(row);
    }
  }

  column->addWidget(provenance(review_.metadata()));
  const bool replacing = current.has_value();
  auto* inspector = new BundleInspector(review_.bundle(), std::move(current));
  // The files an installation replaces are this computer's.
  if (replacing) inspector->markCurrentAsThisComputers(QString::fromUtf8(CloudHistoryView::kOnThisComputer));
  column->addWidget(inspector, 1);

  acknowledgement_ = new QCheckBox(qtext(kAcknowledgement));
  acknowledgement_->setObjectName("acknowledgement");
  // As wide as its box and text: a click beside them changes nothing.
  column->addWidget(acknowledgement_, 0, Qt::AlignLeft);

  message_ = textLine(QString(), "approvalMessage");
  message_->setFont(Style::font(Style::Text::callout));
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(message_);
  Style::setTextColor(message_, Brand::attention);

  auto* cancel = new QPushButton(qtext(kCancel));
  cancel->setObjectName("cancelButton");
  cancel->setAutoDefault(false);
  // The indicator keeps a little space from the button it stands beside.
  busyBox_ = new QWidget;
  auto* busyLine = new QHBoxLayout(busyBox_);
  busyLine->setContentsMargins(0, 0, kBusyGap, 0);
  auto* progress = new BusyIndicator(busyBox_);
  progress->setObjectName("approvalProgress");
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(48, 8);
  busyLine->addWidget(progress);
  approve_ = new QPushButton(approveTitle());
  approve_->setObjectName("approveButton");
  column->addWidget(dialogActions({approve_}, cancel, approve_, nullptr, cancel, busyBox_));

  // The sheet is heard with what approving does as it opens, on its
  // consent box; Tab goes on to Approve and Cancel and only then into the
  // files, which a person reads on from there.
  readsFromConsent(this, description(), {acknowledgement_, approve_, cancel}, inspector);

  connect(cancel, &QPushButton::clicked, this, &BundleApprovalView::cancel);
  connect(approve_, &QPushButton::clicked, this, [this] {
    // Approving applies the session's own review by its token; a review the
    // session took up meanwhile is not the one the user read here.
    if (!account_.review() || !sameOperation(*account_.review(), review_)) return;
    // The sheet goes as the approval starts: its answer is the page's, told
    // on the page's line once the apply ended (a refusal is the session's
    // message). An upload is sent with the next sync.
    if (const auto* enrollment = std::get_if<PersonalSyncSession::Review::Enrollment>(&review_.value))
      if (auto* outcome = AccountOutcome::of(parentWidget()))
        outcome->begin(approve_, [name = qtext(enrollment->review.metadata().displayName)] {
          return QString::fromUtf8(kUploadQueued).arg(name);
        });
    account_.approveReview();
  });
  connect(acknowledgement_, &QCheckBox::toggled, this, &BundleApprovalView::showState);
  connect(&account_, &PersonalSyncSession::busyChanged, this, &BundleApprovalView::showState);
  connect(&account_, &PersonalSyncSession::messageChanged, this, &BundleApprovalView::showMessage);
  connect(this, &QDialog::finished, this, &BundleApprovalView::closed);
  showState();
  showMessage();
}

QString BundleApprovalView::approveTitle() const {
  if (std::holds_alternative<Enrollment>(review_.value)) return qtext(kApproveUpload);
  if (std::holds_alternative<SyncInstallReview>(review_.value)) return qtext(kApproveInstallation);
  return qtext(kCreateCopy);
}

QString BundleApprovalView::description() const {
  if (const auto* enrollment = std::get_if<Enrollment>(&review_.value)) return qtext(enrollment->review.description());
  if (const auto* installation = std::get_if<SyncInstallReview>(&review_.value))
    return qtext(kInstallAt) + qtext(installation->destination().string()) + qtext(kInstallAfter);
  const auto& copy = std::get<SyncRecoveryCopyReview>(review_.value);
  return qtext(kCopyAt) + qtext(copy.destination().string()) + qtext(kCopyAfter);
}

void BundleApprovalView::showState() {
  const bool busy = account_.busy();
  busyBox_->setVisible(busy);
  approve_->setEnabled(acknowledgement_->isChecked() && !busy);
  // Heard with what it waits for while the review is not acknowledged.
  approve_->setAccessibleDescription(acknowledgement_->isChecked() ? QString() : availableOnceTicked(acknowledgement_));
}

void BundleApprovalView::showMessage() {
  const auto& message = account_.message();
  message_->setText(message ? qtext(*message) : QString());
  message_->setVisible(message.has_value());
}

void BundleApprovalView::cancel() {
  account_.setReview(std::nullopt);
  reject();
}

void BundleApprovalView::closed() {
  if (account_.review() && account_.review()->id() == review_.id()) account_.setReview(std::nullopt);
}

}  // namespace ruroz
