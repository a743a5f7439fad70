#include "ruroz_window_shell/window_tick.h"

#include <QGuiApplication>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "ruroz_app_core/library_model.h"

namespace ruroz {

std::chrono::milliseconds WindowTick::interval() {
  const char* raw = std::getenv(intervalVariable);
  if (!raw) return defaultInterval;
  const std::string_view text(raw);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text, a positive number a timer can hold; anything else is
  // no setting at all.
  if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > INT_MAX)
    return defaultInterval;
  return std::chrono::milliseconds(value);
}

WindowTick::WindowTick(LibraryModel& model, std::chrono::milliseconds pause, QObject* parent)
    : QObject(parent), model_(model), pause_(pause) {
  // One shot per round, armed again after the round: the pause follows each
  // round, so slow rounds never pile up.
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  timer_.setInterval(pause_);
  connect(&timer_, &QTimer::timeout, this, [this] {
    round();
    timer_.start();
  });
}

WindowTick::~WindowTick() = default;

void WindowTick::start() {
  if (started_) return;
  started_ = true;
  sessionStart_ = model_.accountSync().start();
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      // The session decides whether a cycle actually runs.
      if (state == Qt::ApplicationActive) model_.accountSync().sync(SyncTrigger::foreground);
    });
  }
  model_.refresh(std::nullopt, false);
  timer_.start();
}

bool WindowTick::started() const { return started_; }

void WindowTick::round() {
  if (model_.hostFailure()) {
    // While the host is failing, only its retries run, on their back-off.
    if (model_.hostRetryAt() && model_.now() < *model_.hostRetryAt()) return;
    model_.refresh(std::nullopt, true);
    return;
  }
  // An unsaved supporting-file edit holds automatic refreshes back; the
  // update check still runs.
  if (model_.settings().autoRefresh && !model_.auxiliaryDirty() && model_.idleRefreshDue())
    model_.refresh(std::nullopt, true);
  model_.checkScheduledSkillUpdates();
}

void WindowTick::retry() {
  if (model_.retryingHost()) return;
  model_.setRetryingHost(true);
  model_.hostRetryAt().reset();
  model_.refresh(std::nullopt, false);
  // No scan started (another runs, or the user kept unsaved edits): nothing
  // will clear the flag later, so it is cleared now.
  if (!model_.scanInFlight()) model_.setRetryingHost(false);
}

}  // namespace ruroz
