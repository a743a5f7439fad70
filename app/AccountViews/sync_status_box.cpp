#include "sync_status_box.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <chrono>

#include "account_buttons.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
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

// The locale's date with the month as a short name and no weekday ("Jan 5,
// 2024", "5. Jan. 2024"). Qt's short date is all digits and its long date
// spells out the weekday and the month, so the abbreviated style is made
// from the long one: the weekday goes with the separators around it, and the
// month's full name becomes its short name.
QString abbreviatedDateFormat(const QLocale& locale) {
  static const QRegularExpression weekday(QStringLiteral("[\\s,]*(?<!d)d{3,4}(?!d)[\\s,]*"));
  static const QRegularExpression fullMonth(QStringLiteral("(?<!M)MMMM(?!M)"));
  QString format = locale.dateFormat(QLocale::LongFormat);
  format.replace(fullMonth, QStringLiteral("MMM"));
  // A weekday between other parts leaves one space; at either end, nothing.
  QString out;
  qsizetype from = 0;
  for (auto match = weekday.globalMatch(format); match.hasNext();) {
    const auto found = match.next();
    out += format.mid(from, found.capturedStart() - from);
    const bool inside = found.capturedStart() > 0 && found.capturedEnd() < format.size();
    if (inside) out += QLatin1Char(' ');
    from = found.capturedEnd();
  }
  out += format.mid(from);
  return out.trimmed();
}

}  // namespace

SyncStatusBox::SyncStatusBox(PersonalSyncSession& account, QWidget* parent) : QGroupBox(parent), account_(account) {
  setObjectName("syncHeader");
  // A Tab stop heard as the state with its texts, before its buttons: the
  // labels alone are no stop a screen reader reaches.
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
  completed_ = statusCaption(QString(), "syncCompleted");
  lines->addWidget(completed_);
  auto* note = caption_ = statusCaption(qtext(kCaption), "syncCaption");
  note->setWordWrap(true);
  lines->addWidget(note);
  layout->addLayout(lines, 1);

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
  connect(resume_, &QPushButton::clicked, this, [this] { account_.resume(); });
  controls->addWidget(resume_);
  // Pause runs beside whatever operation is under way, so it is never held back.
  pause_ = accountButton(kPause, "pause");
  connect(pause_, &QPushButton::clicked, this, [this] { account_.pause(); });
  controls->addWidget(pause_);
  syncNow_ = accountButton(kSyncNow, "syncNow");
  connect(syncNow_, &QPushButton::clicked, this, [this] { account_.sync(SyncTrigger::manual); });
  controls->addWidget(syncNow_);
  layout->addLayout(controls);
  layout->setAlignment(controls, Qt::AlignTop);

  for (auto signal : {&PersonalSyncSession::offlineChanged, &PersonalSyncSession::busyChanged,
                      &PersonalSyncSession::statusChanged, &PersonalSyncSession::deviceRecoveryChanged})
    connect(&account_, signal, this, [this] { showStatus(); });
  showStatus();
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
  setAccessibleName(title_->text());
  setAccessibleDescription(toldTogether({completed_->text(), caption_->text()}));
  progress_->setVisible(busy);
  resume_->setVisible(paused);
  resume_->setEnabled(!busy && !account_.deviceRecovery());
  pause_->setVisible(!paused);
  syncNow_->setVisible(!paused);
  syncNow_->setEnabled(!busy && !offline);
}

}  // namespace ruroz
