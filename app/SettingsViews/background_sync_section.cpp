#include "background_sync_section.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <utility>

#include "brand.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "settings_form.h"

namespace ruroz {

namespace {

// The codes of the service tool's refusals the section tells apart.
constexpr std::string_view kUnsupportedCode = "unsupported";
constexpr std::string_view kReviewStaleCode = "review_stale";
// A refusal naming this folder asks for the app to be moved there.
constexpr auto kApplicationsFolder = "Applications";

}  // namespace

BackgroundSyncSection::BackgroundSyncSection(BackgroundSyncService service, QWidget* parent)
    : QGroupBox(parent), service_(std::move(service)) {
  setObjectName(QStringLiteral("backgroundSync"));
  QVBoxLayout* rows = SettingsForm::shapeSection(this, qtext(kTitle));

  toggle_ = new QCheckBox(qtext(kToggle), this);
  toggle_->setObjectName(QStringLiteral("keepSyncing"));
  toggle_->setAccessibleName(qtext(kToggle));
  // Only the user's click changes the service; the state sets the box
  // itself, with its signals blocked.
  connect(toggle_, &QCheckBox::clicked, this, [this](bool checked) { change(checked); });
  rows->addWidget(toggle_, 0, Qt::AlignLeft);

  caption_ = SettingsForm::note(qtext(kCaption), "syncCaption", this);
  rows->addWidget(caption_);

  // A long failure wraps onto further lines rather than being cut.
  errorLabel_ = plainLabel(QString(), "syncError", Style::Text::caption, this);
  errorLabel_->setWordWrap(true);
  errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Style::setTextColor(errorLabel_, Brand::attention);
  errorLabel_->hide();
  rows->addWidget(errorLabel_);

  render();
}

void BackgroundSyncSection::showEvent(QShowEvent* event) {
  QGroupBox::showEvent(event);
  // A window coming back from the task bar is no new showing of the section.
  if (event->spontaneous()) return;
  tasks_.start(runCheck(this, service_, changes_));
}

tasks::Task<void> BackgroundSyncSection::runCheck(BackgroundSyncSection* self, BackgroundSyncService service,
                                                  std::uint64_t asked) {
  // The section's scope ends this task with the section, so `self` is
  // alive whenever it resumes.
  auto status = service.status();
  auto answer = co_await status;
  if (self->changes_ != asked) co_return;
  if (answer) {
    self->state_ = std::move(*answer);
    self->render();
  } else {
    self->showFailure(answer.error());
  }
}

void BackgroundSyncSection::change(bool enabled) {
  if (working_) return;
  working_ = true;
  asked_ = enabled;
  ++changes_;
  error_.reset();
  render();
  outcome_.begin(toggle_);
  tasks::startOwned(qApp, runChange(this, service_, enabled));
}

tasks::Task<void> BackgroundSyncSection::runChange(QPointer<BackgroundSyncSection> self, BackgroundSyncService service,
                                                   bool enabled) {
  auto call = enabled ? service.enable() : service.disable();
  auto changed = co_await call;
  if (changed) {
    if (self) {
      self->state_ = std::move(*changed);
      self->finishChange();
    }
    co_return;
  }
  // Nothing is undone: the toggle follows the state as read again.
  if (self) self->showFailure(changed.error());
  auto status = service.status();
  auto reread = co_await status;
  if (!self) co_return;
  if (reread)
    self->state_ = std::move(*reread);
  else
    self->showFailure(reread.error());
  self->finishChange();
}

void BackgroundSyncSection::finishChange() {
  working_ = false;
  ++changes_;
  render();
}

std::string BackgroundSyncSection::report(const EngineError& error) {
  if (error.kind() != EngineError::Kind::host) return kCouldNotCheck;
  const std::string& code = error.hostCode();
  if (code == kUnsupportedCode) {
    if (qtext(error.message()).contains(QLatin1String(kApplicationsFolder), Qt::CaseInsensitive))
      return kMoveToApplications;
    return kUnsupported;
  }
  if (code == kReviewStaleCode) return kOtherInstallation;
  return kCouldNotStart;
}

void BackgroundSyncSection::showFailure(const EngineError& error) {
  error_ = report(error);
  render();
}

void BackgroundSyncSection::render() {
  const bool otherOwner = state_ && state_->otherOwner;
  {
    // While a change runs the box shows what was asked, as the click left
    // it: flipped back at once, it was heard as "not checked" twice.
    const QSignalBlocker quiet(toggle_);
    toggle_->setChecked(working_ ? asked_ : state_ && state_->ownedByThisApp);
  }
  // Pressed, the box keeps the focus through the change, and Space again
  // lands on it, not on the next control.
  setEnabledKeepingFocus(toggle_, state_ && !otherOwner && !working_);
  caption_->setText(otherOwner ? qtext(kOwnerPrefix) + qtext(*state_->otherOwner) + qtext(kOwnerSuffix)
                               : qtext(kCaption));
  // A change empties the line as it starts; its failure is shown and told
  // once as the answer, and heard again with the box. A change that did
  // what was asked is heard as the box's new state.
  const QString failure = error_ ? qtext(*error_) : QString();
  if (error_)
    outcome_.refuse(errorLabel_, failure);
  else if (!working_ || !outcome_.running())
    outcome_.finish(errorLabel_, QString());
  toggle_->setAccessibleDescription(failure);
}

}  // namespace ruroz
