#include "collections/collection_recovery_panel.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "brand.h"
#include "collections/collection_exact_value.h"
#include "collections/collection_version_view.h"
#include "group_widgets.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr std::string_view kRequiresReviewTitle = "Recovery needs review · automatic changes blocked";
constexpr std::string_view kRetainedTitle = "Retained recovery versions";
constexpr std::string_view kJournalID = "Journal ID";
constexpr std::string_view kAffectedLocation = "Original / affected location";
constexpr std::string_view kBackupLocation = "Backup location";
constexpr std::string_view kStagedLocation = "Staged location";
constexpr std::string_view kPreservedLocation = "Already preserved location";
constexpr std::string_view kRestoreDestination = "Current / restore destination";
constexpr std::string_view kPreservedAt = "Current version will be preserved exactly at";
constexpr std::string_view kRollbackNote =
    "Rollback preserves the current tree, restores the reviewed backup and stops management. No automatic undo or "
    "updated status is promised.";
constexpr std::string_view kCurrentFiles = "Current files";
constexpr std::string_view kRestoredFiles = "Original files from verified backup";
constexpr std::string_view kTreeNotes = "Exact reviewed tree; no remote revision metadata is inferred.";
constexpr std::string_view kNoVerifiedReview =
    "A verified recovery review is not available. Preserve all versions and obtain manual review.";
constexpr std::string_view kUnsafeWarning =
    "Unknown schemas, damaged backups and unsafe trees cannot be completed by acknowledgement.";
constexpr std::string_view kRequest = "Request Exact Recovery Review…";
constexpr std::string_view kNotRequired =
    "Retained versions are available for inspection. This journal does not currently require recovery.";

constexpr int kRecoverySpacing = 12;
constexpr int kRecoveryPadding = 8;

QLabel* recoveryTextLine(std::string_view text, const char* name, QWidget* parent) {
  return selectableLine(qtext(text), name, parent);
}

QLabel* secondaryCallout(std::string_view text, const char* name, QWidget* parent) {
  auto* label = recoveryTextLine(text, name, parent);
  label->setFont(Style::font(Style::Text::callout));
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

CollectionVersionPresentation tree(const CollectionRecoveryDetail& detail, std::string_view label,
                                   std::vector<CollectionFilePresentation> files) {
  return {detail.journalID, std::string(label), std::move(files), std::string(kTreeNotes)};
}

}  // namespace

CollectionRecoveryPanel::CollectionRecoveryPanel(CollectionRecoveryPresentation recovery, bool busy,
                                                 CollectionSend send, QWidget* parent)
    : QGroupBox(parent), recovery_(std::move(recovery)), send_(std::move(send)) {
  setObjectName("recoveryPanel");
  setTitle(qtext(recovery_.requiresReview ? kRequiresReviewTitle : kRetainedTitle));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kRecoveryPadding, kRecoveryPadding, kRecoveryPadding, kRecoveryPadding);
  column->setSpacing(kRecoverySpacing);

  column->addWidget(exactValue(kJournalID, recovery_.journalID, "journalID", this));
  for (const std::string& path : recovery_.paths)
    column->addWidget(exactValue(kAffectedLocation, path, "affectedLocation", this));
  column->addWidget(exactValue(kBackupLocation, recovery_.backupDirectory, "backupLocation", this));
  if (recovery_.stagedDirectory)
    column->addWidget(exactValue(kStagedLocation, *recovery_.stagedDirectory, "stagedLocation", this));
  for (const std::string& path : recovery_.preservedDirectories)
    column->addWidget(exactValue(kPreservedLocation, path, "preservedLocation", this));

  // The detail is shown whenever it is there; the request only decides on
  // requiresReview, so each part stands on its own.
  if (const auto& detail = recovery_.review) {
    column->addWidget(exactValue(kRestoreDestination, detail->destination.string(), "restoreDestination", this));
    column->addWidget(exactValue(kPreservedAt, detail->preservationDirectory.string(), "preservationDirectory", this));
    column->addWidget(recoveryTextLine(kRollbackNote, "rollbackNote", this));
    auto* current = new CollectionVersionView(tree(*detail, kCurrentFiles, detail->currentFiles),
                                              CollectionVersionView::defaultPageSize, this);
    current->setObjectName("currentFiles");
    column->addWidget(current);
    auto* restored = new CollectionVersionView(tree(*detail, kRestoredFiles, detail->restoredFiles),
                                               CollectionVersionView::defaultPageSize, this);
    restored->setObjectName("restoredFiles");
    column->addWidget(restored);
  } else if (recovery_.requiresReview) {
    auto* issue = recoveryTextLine(recovery_.issue ? *recovery_.issue : kNoVerifiedReview, "recoveryIssue", this);
    Style::setTextColor(issue, Brand::attention);
    column->addWidget(issue);
    column->addWidget(secondaryCallout(kUnsafeWarning, "recoveryWarning", this));
  }

  if (recovery_.requiresReview) {
    request_ = new QPushButton(qtext(kRequest), this);
    request_->setObjectName("requestRecoveryReview");
    request_->setAutoDefault(false);
    column->addWidget(request_, 0, Qt::AlignLeft);
    connect(request_, &QPushButton::clicked, this, [this] {
      // A copy: the send may replace this panel.
      const CollectionSend send = send_;
      send(CollectionIntent::of(CollectionIntent::Kind::reviewRecovery, recovery_.journalID));
    });
  } else {
    column->addWidget(secondaryCallout(kNotRequired, "recoveryCallout", this));
  }
  setBusy(busy);
}

void CollectionRecoveryPanel::setBusy(bool busy) {
  if (request_) request_->setEnabled(!busy);
}

}  // namespace ruroz
