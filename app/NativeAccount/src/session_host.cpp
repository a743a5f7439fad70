// The session's host start, coalesced refresh, events and network path.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "ruroz_engine_client/host_events.h"
#include "ruroz_engine_client/qt_adapter.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

// How long the event worker waits for one event before it looks at its stop
// request again; bounds how long a stopped loop (or a closing client) waits.
constexpr std::chrono::milliseconds kEventWait{100};

// Whether a host event asks for a refresh, and whether that refresh also
// reloads the group views; nothing for events the session does not follow.
std::optional<bool> refreshFor(const HostEvent& event) {
  using Kind = HostEvent::Kind;
  switch (event.kind) {
    case Kind::statusChanged: {
      auto meets = [&](std::initializer_list<std::string_view> domains) {
        for (auto d : domains)
          if (event.domains.contains(std::string(d))) return true;
        return false;
      };
      if (!meets({"sync", "auth", "operations", "scheduler", "groups", "shares"})) return std::nullopt;
      return meets({"groups", "shares"});
    }
    case Kind::authChanged:
    case Kind::operationUpdated:
    case Kind::syncCycle: return false;
    case Kind::resync: return true;
    case Kind::other: return std::nullopt;
  }
  return std::nullopt;
}

// Built outside the coroutine: g++ 12 refuses a braced list inside one.
JSONValue availabilityParams(bool askService) {
  if (!askService) return JSONValue::object();
  return JSONValue::object({{"refresh", JSONValue(true)}});
}

// Plain functions, not lines of the coroutine: g++ 12 mishandles
// temporaries with destructors there (a string compared, a text made).
std::optional<std::string> unreachedCause(const EngineResult<JSONValue>& availability) {
  if (availability) return std::nullopt;
  return availability.error().userMessage();
}

bool assumedOffered(const EngineError& error) { return error.retryable() || error.code() == "unavailable"; }

std::string offlineCause() { return EngineError::hostMessage("offline"); }

}  // namespace

// --- Start ---------------------------------------------------------------------

tasks::TaskHandle PersonalSyncSession::start() { return tasks_.start(hostStart()); }

tasks::TaskHandle PersonalSyncSession::checkConnection() { return tasks_.start(hostStart(true)); }

PersonalSyncSession::Task<void> PersonalSyncSession::hostStart(bool askService) {
  if (!configuration_.enabled()) co_return;
  if (!host_) {
    setAvailable(false);
    setMessage(EngineError::bundledHostMissing().userMessage());
    co_return;
  }
  if (connectionCheck_ || operationOwner_) co_return;

  const std::string token = record_rules::newID();
  connectionCheck_ = token;
  updateBusy();
  const std::string startEpoch = epoch_;
  startMonitoring();
  setMessage(std::nullopt);

  AppResult<void> started = co_await connectAndRead(startEpoch, askService);
  if (!started) {
    if (epoch_ == startEpoch) {
      report(started.error());
      scheduleHostStartRetry(started.error());
    } else if (externallySwitched(startEpoch)) {
      report(started.error());
      startHostEvents();
    }
    // Otherwise the app changed the account meanwhile: the error belongs to
    // a context that is gone.
  }
  if (connectionCheck_ == token) {
    connectionCheck_.reset();
    updateBusy();
  }
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::connectAndRead(std::string startEpoch, bool askService) {
  auto connected = co_await tasks::onClientThread(
      *host_, [client = host_.get()](std::stop_token stop) { return client->connect(stop); });
  if (!connected) co_return std::unexpected(AppFailure(connected.error()));

  auto asked = tasks::hostCall(*host_, "service.availability", availabilityParams(askService));
  auto availability = co_await asked;
  if (epoch_ == startEpoch) serviceUnreached_ = unreachedCause(availability);
  if (availability) {
    if (epoch_ != startEpoch) co_return succeeded;
    setAvailable((*availability)["personalSync"].boolean().value_or(false));
    if (available_ && (*availability)["hosted"].boolean() == true) {
      setHostedAvailable(true);
    } else {
      clearHostedPresentation();
      setHostedAvailable(false);
    }
    if (!available_) setMessage(std::string(userText(AccountFailure::unavailable)));
  } else if (assumedOffered(availability.error())) {
    // The host is there but could not say: account sync is assumed offered,
    // and the status refresh below tells the rest.
    setAvailable(true);
  } else {
    co_return std::unexpected(AppFailure(availability.error()));
  }

  auto refreshed = co_await refreshHostStatus();
  if (!refreshed) co_return std::unexpected(refreshed.error());
  // An answer the host kept from earlier is no answer of the service now:
  // its last request could not reach it.
  if (epoch_ == startEpoch && offline_ && !serviceUnreached_) serviceUnreached_ = offlineCause();

  if (epoch_ == startEpoch || externallySwitched(startEpoch)) {
    hostStartFailures_ = 0;
    startHostEvents();
  }
  co_return succeeded;
}

bool PersonalSyncSession::externallySwitched(const std::string& since) const {
  if (epoch_ == since) return false;
  return externalSwitchEpoch_ == epoch_;
}

// --- Start retry -------------------------------------------------------------------

std::chrono::milliseconds PersonalSyncSession::retryDelay(int n) const {
  // In floating point: the exponent is not capped, the delay is.
  const double wanted = static_cast<double>(timing_.retryBase.count()) * std::pow(2.0, n);
  const double capped = std::min(static_cast<double>(timing_.retryCap.count()), wanted);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(capped)));
}

void PersonalSyncSession::scheduleHostStartRetry(const AppFailure& after) {
  const auto* error = std::get_if<EngineError>(&after);
  if (!error || !(error->retryable() || error->code() == "host_mismatch")) return;
  if (hostStartRetry_) hostStartRetry_->cancel();
  const int n = hostStartFailures_++;
  hostStartRetry_ = tasks_.start(startRetry(retryDelay(n)));
}

PersonalSyncSession::Task<void> PersonalSyncSession::startRetry(std::chrono::milliseconds wait) {
  // Stored first: g++ 12 miscompiles this await inside a condition.
  const bool waited = co_await tasks::delay(wait);
  if (!waited) co_return;
  // A start of its own: a failure of it schedules the next retry, which
  // cancels this (finished) one.
  start();
}

// --- Events ----------------------------------------------------------------------------

void PersonalSyncSession::startHostEvents() {
  if (hostEvents_ || !host_) return;
  hostEvents_ = tasks_.start(followHostEvents(schedulesInBackground_));
}

PersonalSyncSession::Task<void> PersonalSyncSession::followHostEvents(bool schedulesInBackground) {
  // The worker reads the stream on one of the client's threads until this
  // task is cancelled or the client goes away; each event reaches the
  // session on its own thread, and not at all once the session is gone.
  co_await tasks::onClientThread(
      *host_, [client = host_.get(), receiver = static_cast<QObject*>(this),
               schedulesInBackground](std::stop_token stop) {
        auto stream = client->events(2, schedulesInBackground);
        while (!stop.stop_requested()) {
          auto event = stream->next(kEventWait);
          if (!event) continue;
          if (auto groups = refreshFor(*event))
            deliverTo(receiver, [receiver, groups = *groups] {
              static_cast<PersonalSyncSession*>(receiver)->scheduleHostRefresh(groups);
            });
        }
        return true;
      });
}

// --- Coalesced refresh -----------------------------------------------------------------

void PersonalSyncSession::scheduleHostRefresh(bool groups) {
  hostRefreshAgain_ = true;
  if (groups) hostRefreshGroups_ = true;
  if (hostRefresh_) return;
  auto handle = tasks_.start(coalescedRefresh());
  if (!handle.finished()) hostRefresh_ = handle;
}

PersonalSyncSession::Task<void> PersonalSyncSession::coalescedRefresh() {
  // Requests within this wait all fall into the first pass.
  co_await tasks::delay(timing_.coalesce);
  while (hostRefreshAgain_) {
    hostRefreshAgain_ = false;
    // Never a refresh of its own while a user action runs; the action
    // refreshes when it ends.
    while (operationOwner_) {
      co_await tasks::delay(timing_.operationPoll);
      const bool stopped = co_await tasks::cancelled();
      if (stopped) break;
    }
    auto refreshed = co_await refreshHostStatus();
    ++hostRefreshCount_;
    if (!refreshed) report(refreshed.error());
    if (hostRefreshGroups_) {
      hostRefreshGroups_ = false;
      co_await refreshHostGroupViews();
    }
  }
  hostRefresh_.reset();
}

// --- Network path ----------------------------------------------------------------------

void PersonalSyncSession::startMonitoring() {
  if (monitor_ || !makePathMonitor_) return;
  monitor_ = makePathMonitor_();
  if (!monitor_) return;
  // The monitor may report on any thread; the session reads the report on
  // its own, and not at all once it is gone.
  monitor_->start([receiver = static_cast<QObject*>(this)](bool satisfied) {
    deliverTo(receiver, [receiver, satisfied] { static_cast<PersonalSyncSession*>(receiver)->pathChanged(satisfied); });
  });
}

void PersonalSyncSession::pathChanged(bool satisfied) {
  const bool wasOffline = offline_;
  pathOffline_ = !satisfied;
  setOffline(!satisfied);
  if (satisfied && wasOffline) sync(SyncTrigger::reachability);
}

// --- Derived values --------------------------------------------------------------------

std::optional<std::string> PersonalSyncSession::resolvedPath(const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  if (ec) return std::nullopt;
  return real.string();
}

std::optional<SyncSkillState> PersonalSyncSession::syncState(const Skill& skill) const {
  if (!status_) return std::nullopt;
  const auto folder = resolvedPath(skill.folder());
  if (!folder) return std::nullopt;
  for (const auto& state : status_->skills())
    if (state.localIdentity && resolvedPath(state.localIdentity->path) == folder) return state;
  return std::nullopt;
}

bool PersonalSyncSession::matches(const SyncSkillState& state, const Skill& skill) {
  if (!state.localIdentity) return false;
  const auto path = resolvedPath(state.localIdentity->path);
  return path && path == resolvedPath(skill.folder());
}

}  // namespace ruroz
