#include "enrollment_selection.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ruroz_skill_core/qt_text.h"
#include "ruroz_skill_core/sync/source_address.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

namespace {

constexpr int kEnrollmentInset = 24;
constexpr int kEnrollmentSpacing = 18;
constexpr auto kGitHub = "https://github.com/";

// A typed value, or none when nothing was typed; spaces count as typed.
std::optional<std::string> typed(const QLineEdit& field) {
  if (field.text().isEmpty()) return std::nullopt;
  return field.text().toStdString();
}

}  // namespace

EnrollmentSelection::EnrollmentSelection(PersonalSyncSession& account, Skill skill,
                                         std::optional<TrackedSource> tracked, QWidget* parent)
    : QDialog(parent), account_(account), skill_(std::move(skill)), tracked_(std::move(tracked)) {
  setObjectName("enrollmentSelection");
  const QString title = qtext(kTitleStart) + qtext(skill_.name);
  setWindowTitle(title);
  setAccessibleName(title);
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kEnrollmentInset, kEnrollmentInset, kEnrollmentInset, kEnrollmentInset);
  column->setSpacing(kEnrollmentSpacing);
  auto* heading = plainLabel(title, "enrollTitle", Style::font(Style::Text::title2, QFont::DemiBold));
  heading->setWordWrap(true);
  column->addWidget(heading);
  auto* intro = plainLabel(qtext(kIntro), "enrollIntro");
  intro->setWordWrap(true);
  column->addWidget(intro);

  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  const auto field = [&](const char* label, const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setAccessibleName(qtext(label));
    edit->setPlaceholderText(qtext(kOptional));
    form->addRow(qtext(label), edit);
    return edit;
  };
  source_ = field(kSourceURL, "sourceURL");
  author_ = field(kAuthor, "author");
  license_ = field(kLicense, "license");
  column->addLayout(form);

  auto* cancel = new QPushButton(qtext(kCancel));
  cancel->setObjectName("cancelButton");
  // Return never cancels: the dialog would otherwise make it its default.
  cancel->setAutoDefault(false);
  auto* review = new QPushButton(qtext(kReviewFiles));
  review->setObjectName("reviewFiles");
  column->addWidget(dialogActions({review}, cancel, review, nullptr, cancel));

  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(review, &QPushButton::clicked, this, &EnrollmentSelection::reviewFiles);
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] {
    if (waiting_ && !account_.busy()) requestEnded();
  });
  reset();
}

std::string EnrollmentSelection::sourceAddress(const std::string& repository) {
  if (repository.empty() || hasScheme(repository)) return repository;
  // A tracked repository without a scheme is GitHub's "owner/name".
  return kGitHub + repository;
}

void EnrollmentSelection::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) reset();
}

void EnrollmentSelection::reset() {
  source_->setText(tracked_ ? qtext(sourceAddress(tracked_->repository.value_or(""))) : QString());
  author_->clear();
  license_->clear();
  upstream_ = tracked_ ? tracked_->ref : std::nullopt;
}

void EnrollmentSelection::reviewFiles() {
  if (waiting_) return;
  SyncMetadata metadata{skill_.name, skill_.summary, {}};
  metadata.provenance.sourceUrl = typed(*source_);
  metadata.provenance.author = typed(*author_);
  metadata.provenance.license = typed(*license_);
  metadata.provenance.upstreamRevision = upstream_;
  std::optional<std::string> editing;
  if (auto state = account_.syncState(skill_)) editing = state->cloudID();
  // The sheet stays open until the review's sheet takes over, so that the
  // page under them is not given the focus in between.
  waiting_ = true;
  account_.reviewEnrollment(skill_, metadata, std::move(editing));
  // A session busy with other work starts nothing; a request that needed
  // no wait has ended already.
  if (waiting_ && !account_.busy()) requestEnded();
}

void EnrollmentSelection::giveWay() {
  if (!waiting_) return;
  waiting_ = false;
  focusStaysAfterClosing(this);
  accept();
}

void EnrollmentSelection::requestEnded() {
  waiting_ = false;
  if (isVisible()) accept();
}

}  // namespace ruroz
