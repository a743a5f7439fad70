#include "sync_status_box.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "account_buttons.h"
#include "account_outcome.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/locale_dates.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/telling.h"
#include "ruroz_window_shell/symbols.h"

namespace ruroz {

namespace {

constexpr int kStatusPadding = 8;
constexpr int kItemSpacing = 16;
constexpr int kStatusLineSpacing = 5;
constexpr int kButtonSpacing = 8;
constexpr int kStatusProgressWidth = 60;

constexpr std::string_view kOfflineSymbol = "wifi.slash";
constexpr std::string_view kOnlineSymbol = "arrow.triangle.2.circlepath.icloud";

QLabel* statusCaption(const QString& text, const char* name) {
  auto* label = plainLabel(text, name, Style::Text::caption);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

}  // namespace

SyncStatusBox::SyncStatusBox(PersonalSyncSession& account, QWidget* parent) : QGroupBox(parent), account_(account) {
  setObjectName("syncHeader");
  // A Tab stop heard as the state with the lines it shows, before its
  // buttons: the labels alone are no stop a screen reader reaches.
  setFocusPolicy(Qt::TabFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(kStatusPadding, kStatusPadding, kStatusPadding, kStatusPadding);
  layout->setSpacing(kItemSpacing);

  const int side = QFontMetrics(Style::font(Style::Text::title2)).height();
  icon_ = new SymbolView(kOnlineSymbol, side, {}, this);
  icon_->setObjectName("syncIcon");
  icon_->setFixedSize(side, side);
  layout->addWidget(icon_, 0, Qt::AlignTop);

  auto* lines = new QVBoxLayout;
  lines->setSpacing(kStatusLineSpacing);
  title_ = plainLabel(QString(), "syncTitle", Style::Text::headline);
  lines->addWidget(title_);
  serviceLine_ = statusCaption(QString(), "syncService");
  serviceLine_->setWordWrap(true);
  serviceLine_->hide();
  lines->addWidget(serviceLine_);
  completed_ = statusCaption(QString(), "syncCompleted");
  lines->addWidget(completed_);
  auto* note = caption_ = statusCaption(qtext(kCaption), "syncCaption");
  note->setWordWrap(true);
  lines->addWidget(note);
  layout->addLayout(lines, 1);
  // Read where they stand: the box says them as the focus comes to it, and
  // the page's texts read as the focus comes into the page leave them out.
  for (QLabel* line : {serviceLine_, completed_, caption_}) readsWhereItStands(line);

  auto* controls = new QHBoxLayout;
  controls->setSpacing(kButtonSpacing);
  progress_ = new BusyIndicator;
  progress_->setObjectName("syncProgress");
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedWidth(kStatusProgressWidth);
  progress_->setAccessibleName(qtext(kWorking));
  controls->addWidget(progress_, 0, Qt::AlignVCenter);
  resume_ = accountButton(kResume, "resume");
  connect(resume_, &QPushButton::clicked, this, [this] {
    began(resume_, [] { return QString::fromUtf8(kResumed); });
    account_.resume();
  });
  controls->addWidget(resume_);
  // Pause runs beside whatever operation is under way, so it is never held back.
  pause_ = accountButton(kPause, "pause");
  connect(pause_, &QPushButton::clicked, this, [this] {
    if (auto* outcome = AccountOutcome::of(this))
      outcome->beginBeside(pause_, [] { return QString::fromUtf8(kPausedNow); });
    account_.pause();
  });
  controls->addWidget(pause_);
  syncNow_ = accountButton(kSyncNow, "syncNow");
  connect(syncNow_, &QPushButton::clicked, this, [this] {
    began(syncNow_, [this, restores = queuedRestores(account_)] {
      // A service that asked to be called later: the answer is when sync
      // tries again, the line the box shows.
      if (service(account_) == Service::busy) return serviceText(Service::busy, account_);
      return QString::fromUtf8(kSynced) + restoredHere(account_, restores) + completed(account_) + QLatin1Char('.');
    });
    account_.sync(SyncTrigger::manual);
  });
  controls->addWidget(syncNow_);
  layout->addLayout(controls);
  layout->setAlignment(controls, Qt::AlignTop);

  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] {
    // After the session's other changes of this moment, its message among
    // them.
    if (!account_.busy() && tellWhenIdle_) QMetaObject::invokeMethod(this, &SyncStatusBox::tellOnceIdle, Qt::QueuedConnection);
  });
  for (auto signal : {&PersonalSyncSession::offlineChanged, &PersonalSyncSession::busyChanged,
                      &PersonalSyncSession::statusChanged, &PersonalSyncSession::deviceRecoveryChanged,
                      &PersonalSyncSession::identityChanged})
    connect(&account_, signal, this, [this] { showStatus(); });
  shownService_ = service(account_);
  showStatus();
}

std::optional<SyncStatusBox::Service> SyncStatusBox::service(const PersonalSyncSession& account) {
  if (!account.identity()) return std::nullopt;
  if (account.offline()) return Service::offline;
  const auto& status = account.status();
  if (!status) return std::nullopt;
  // The codes of a service that answered "later" (503 or 429 with
  // Retry-After); the next pass that completes clears them.
  const auto& code = status->failureCode();
  if (code && (*code == "temporarily_unavailable" || *code == "rate_limited")) return Service::busy;
  return Service::answering;
}

QString SyncStatusBox::serviceText(Service service, const PersonalSyncSession& account, const QLocale& locale) {
  switch (service) {
    case Service::offline:
      return qtext(kServiceOffline);
    case Service::busy: {
      const auto& next = account.status() ? account.status()->nextAttemptAt() : std::nullopt;
      return qtext(PersonalSyncSession::serviceBusyLine(kServiceBusy, kServiceBusyShortly, next, locale));
    }
    case Service::answering:
      return qtext(kServiceBack);
  }
  return {};
}

void SyncStatusBox::showService() {
  const auto now = service(account_);
  // Signed out, or before the first status: nothing is known to have
  // changed. The first state known is shown, not told: it is how the
  // service stood, not a change.
  if (!now) {
    if (!account_.identity()) {
      shownService_.reset();
      serviceLine_->hide();
    }
    return;
  }
  const bool changed = shownService_ && *shownService_ != *now;
  shownService_ = now;
  // Answering all along, there is nothing to say.
  if (!changed && *now == Service::answering && !serviceLine_->isVisibleTo(this)) return;
  const QString text = serviceText(*now, account_);
  if (!changed) {
    // The same state, perhaps with a new time to try again: shown, and
    // read with the line, but not told again.
    if (serviceLine_->text() != text) {
      serviceLine_->setText(text);
      serviceLine_->setAccessibleName(text);
    }
    serviceLine_->setVisible(true);
    return;
  }
  serviceLine_->setText(text);
  // The answer to an action of the person's on the page (Sync Now, Check
  // Connection) tells what the service said; the state is shown with it.
  // One of the session's own operations that ends with a message tells the
  // cause there: the change is told only when it ends without one.
  const auto* outcome = AccountOutcome::of(this);
  if ((outcome && outcome->running()) || account_.busy()) {
    serviceLine_->setAccessibleName(text);
    tellWhenIdle_ = !(outcome && outcome->running());
  } else {
    notifyAsItChanges(serviceLine_, text, true);
  }
  serviceLine_->setVisible(true);
}

void SyncStatusBox::tellOnceIdle() {
  if (!tellWhenIdle_ || account_.busy()) return;
  tellWhenIdle_ = false;
  if (!account_.message() && serviceLine_->isVisible())
    notifyAsItChanges(serviceLine_, serviceLine_->text(), true);
}

void SyncStatusBox::began(QWidget* control, std::function<QString()> success) {
  // Ends on the page's result line, the focus kept on the button.
  if (auto* outcome = AccountOutcome::of(this)) outcome->begin(control, std::move(success));
}

SyncStatusBox::QueuedRestores SyncStatusBox::queuedRestores(const PersonalSyncSession& account) {
  QueuedRestores queued;
  if (!account.status()) return queued;
  const auto& status = *account.status();
  for (const auto& operation : status.pending()) {
    if (operation.kind() != SyncPendingOperation::Kind::restore || !operation.skillID()) continue;
    const auto state = std::ranges::find(status.skills(), *operation.skillID(), &SyncSkillState::cloudID);
    if (state == status.skills().end()) continue;
    queued.emplace_back(*operation.skillID(), state->installedRevisionID);
  }
  return queued;
}

QString SyncStatusBox::restoredHere(const PersonalSyncSession& account, const QueuedRestores& before) {
  if (!account.status()) return {};
  const auto& status = *account.status();
  QString said;
  for (const auto& [skill, installed] : before) {
    // Still queued: not sent yet.
    if (std::ranges::any_of(status.pending(), [&](const SyncPendingOperation& operation) {
          return operation.kind() == SyncPendingOperation::Kind::restore && operation.skillID() == skill;
        }))
      continue;
    const auto state = std::ranges::find(status.skills(), skill, &SyncSkillState::cloudID);
    const auto cloud = std::ranges::find(status.cloudLibrary(), skill, &SyncCloudSkill::skillId);
    if (state == status.skills().end() || cloud == status.cloudLibrary().end()) continue;
    // This computer's copy is the cloud's current version, the one the
    // restore made, and no longer the one it held.
    if (state->status != SyncSkillStatus::installed || !state->installedRevisionID ||
        state->installedRevisionID == installed || state->installedRevisionID != cloud->currentRevisionId)
      continue;
    said += qtext(kRestoredHere).arg(qtext(cloud->metadata.displayName));
  }
  return said;
}

QString SyncStatusBox::title(const PersonalSyncSession& account) {
  if (account.offline()) return qtext(kOffline);
  if (account.busy()) return qtext(kWorking);
  if (!account.status()) return qtext(kReady);
  if (account.status()->paused()) return qtext(kPaused);
  return qtext(kReady);
}

QString SyncStatusBox::completed(const PersonalSyncSession& account, const QLocale& locale) {
  const auto& status = account.status();
  if (!status || !status->lastCompletedAt()) return qtext(kNeverCompleted);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(status->lastCompletedAt()->time_since_epoch()).count();
  return qtext(kLastCompleted) + localMoment(QDateTime::fromMSecsSinceEpoch(ms), locale);
}

QString SyncStatusBox::localMoment(const QDateTime& moment, const QLocale& locale) {
  const QDateTime local = moment.toLocalTime();
  // Date, then time, joined as the locale's own date-time formats join them.
  return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QLatin1Char(' ') +
         locale.toString(local.time(), QLocale::ShortFormat);
}

void SyncStatusBox::showStatus() {
  const bool offline = account_.offline();
  const bool busy = account_.busy();
  const bool paused = account_.status() && account_.status()->paused();
  icon_->setProperty("symbol", qtext(offline ? kOfflineSymbol : kOnlineSymbol));
  icon_->setAccessibleName(title(account_));
  icon_->update();
  title_->setText(title(account_));
  completed_->setText(completed(account_));
  showService();
  // Heard by its title, then the lines it shows, as its description.
  setAccessibleName(title_->text());
  QStringList shown;
  for (const QLabel* line : {serviceLine_, completed_, caption_})
    if (line->isVisibleTo(this) && !line->text().isEmpty()) shown << line->text();
  setAccessibleDescription(toldTogether(shown));
  progress_->setVisible(busy);
  // Pause and Resume take turns at one place, the focus passing between
  // them as the one pressed goes.
  if (paused)
    takeTurnsKeepingFocus(resume_, !busy && !account_.deviceRecovery(), pause_);
  else
    takeTurnsKeepingFocus(pause_, pause_->isEnabled(), resume_);
  syncNow_->setVisible(!paused);
  syncNow_->setEnabled(!busy && !offline);
}

}  // namespace ruroz
