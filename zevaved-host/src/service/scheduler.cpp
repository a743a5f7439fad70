#include "zevaved_host/scheduler.h"

#include <algorithm>

#include "zevaved_core/clock.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/legacy.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kAttachFailed = "attach failed: ";
// A signed-out host asks the credentials at most this often, unless the
// account changes in between.
constexpr auto kSignedOutRecheck = 30s;
constexpr auto kMinRetryDelay = 1000ms;
constexpr auto kMaxRetryDelay = 600s;

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void attach_account(Shared& shared, HostState& state) {
  const auto signed_in = shared.credentials->account();
  const auto current = state.sync->attached();
  if (!signed_in && !current) return;
  if (signed_in && current && *signed_in == *current) return;
  // A refused account is not retried until something changes.
  if (signed_in && state.device_recovery_required && state.refused_binding == signed_in) return;

  auto attached = state.sync->attach(signed_in);
  if (!attached) {
    if (attached.error().kind() == sync::SyncError::Kind::AccountMismatch) {
      state.device_recovery_required = true;
      state.refused_binding = signed_in;
    } else {
      log_raw(std::string(kAttachFailed) + attached.error().code());
    }
  } else {
    state.device_recovery_required = false;
    state.refused_binding.reset();
    if (state.sync->attached() && state.sync->partition_usable()) state.sync->set_stopped(false);
  }

  shared.auth_generation.fetch_add(1);
  state.reviews.clear();
  shared.device_recovery_mirror.store(state.device_recovery_required);
  emit_status_changed(shared, {"sync", "auth"}, "account");
  emit_auth_changed(shared, state);
}

std::expected<void, sync::SyncError> run_sync_cycle(Shared& shared, HostState& state, Trigger trigger) {
  const std::string_view trigger_name = trigger_text(trigger);
  {
    json::Value data = json::Value::object();
    data.add("phase", "started").add("trigger", trigger_name);
    shared.bus.emit(events::SYNC_CYCLE, std::move(data));
  }

  auto result = state.sync->synchronize(trigger);
  const std::optional<std::string> failure = result ? std::nullopt : std::optional(result.error().code());
  {
    json::Value data = json::Value::object();
    data.add("failureCode", failure ? json::Value(*failure) : json::Value())
        .add("phase", "finished")
        .add("trigger", trigger_name);
    shared.bus.emit(events::SYNC_CYCLE, std::move(data));
  }

  // The engine keeps its own retry schedule; the scheduler follows it within
  // 1 to 600 seconds, and waits the ordinary interval when it names none.
  const auto next_attempt = state.sync->status().next_attempt_at;
  std::chrono::milliseconds delay = SCHEDULER_INTERVAL;
  if (next_attempt) delay = std::max(std::chrono::milliseconds(*next_attempt - wall_ms()), kMinRetryDelay);
  delay = std::min<std::chrono::milliseconds>(delay, kMaxRetryDelay);
  {
    std::lock_guard lock(shared.scheduler_mutex);
    shared.scheduler.last_outcome = failure ? *failure : std::string("ok");
    shared.scheduler.next_run = MonoClock::now() + delay;
  }

  emit_status_changed(shared, {"sync", "groups", "hosted", "library"}, "sync.cycle");
  if (failure == "sign_in_required") emit_auth_changed(shared, state);
  return result;
}

SchedulerReading scheduler_reading(Shared& shared) {
  SchedulerReading out;
  {
    std::lock_guard lock(shared.scheduler_mutex);
    const SchedulerState& s = shared.scheduler;
    if (s.next_run) {
      const auto now = MonoClock::now();
      const auto remaining = *s.next_run > now ? std::chrono::duration_cast<std::chrono::seconds>(*s.next_run - now)
                                               : std::chrono::seconds(0);
      out.next_run_at = zevaved_core::unix_seconds() + static_cast<std::uint64_t>(remaining.count());
    }
    out.persistent = s.persistent;
    out.requested = s.requested;
    out.last_outcome = s.last_outcome;
  }
  out.paused = shared.user_paused.load();
  return out;
}

json::Value scheduler_json(const SchedulerReading& s) {
  json::Value out = json::Value::object();
  out.add("enabled", s.persistent || s.requested > 0)
      .add("intervalSeconds", static_cast<std::int64_t>(SCHEDULER_INTERVAL.count()))
      .add("lastOutcome", s.last_outcome ? json::Value(*s.last_outcome) : json::Value())
      .add("nextRunAt", s.next_run_at ? json::Value(*s.next_run_at) : json::Value())
      .add("paused", s.paused)
      .add("persistent", s.persistent)
      .add("requested", s.requested);
  return out;
}

json::Value scheduler_json(Shared& shared) { return scheduler_json(scheduler_reading(shared)); }

void set_scheduler_request(Shared& shared, bool& flag, bool enabled) {
  if (enabled != flag) {
    std::lock_guard lock(shared.scheduler_mutex);
    if (enabled) {
      ++shared.scheduler.requested;
      if (!shared.scheduler.next_run) shared.scheduler.next_run = MonoClock::now();
    } else if (shared.scheduler.requested > 0) {
      --shared.scheduler.requested;
    }
    flag = enabled;
  }
  emit_status_changed(shared, {"scheduler"}, "scheduler.set");
}

void sync_scheduler(std::shared_ptr<Shared> shared) {
  // The last time the credentials had no account, and the auth generation
  // then: while both hold, the thread does not ask again.
  std::optional<std::pair<MonoClock::time_point, std::uint64_t>> signed_out_until;
  while (true) {
    {
      std::unique_lock lock(shared->scheduler_mutex);
      shared->scheduler_wake.wait_for(lock, 1s, [] { return stop_requested(); });
    }
    if (stop_requested()) return;

    const auto now = MonoClock::now();
    {
      std::lock_guard lock(shared->scheduler_mutex);
      const SchedulerState& s = shared->scheduler;
      if (!s.persistent && s.requested == 0) continue;
      if (s.next_run && now < *s.next_run) continue;
    }
    if (shared->user_paused.load()) continue;

    if (signed_out_until && now < signed_out_until->first &&
        signed_out_until->second == shared->auth_generation.load())
      continue;
    if (!shared->credentials->account()) {
      signed_out_until = {now + kSignedOutRecheck, shared->auth_generation.load()};
      continue;
    }
    signed_out_until.reset();

    if (!legacy::refuse_if_running(shared->identity.library_home)) continue;

    // Background sync never waits for a client: a busy engine means later.
    auto state = shared->try_lock_state();
    if (!state) continue;
    if (shared->user_paused.load()) continue;
    attach_account(*shared, **state);
    HostState& host = **state;
    if (!host.sync->attached() || host.device_recovery_required || host.sync->status().stopped) {
      std::lock_guard lock(shared->scheduler_mutex);
      shared->scheduler.next_run = MonoClock::now() + SCHEDULER_INTERVAL;
      continue;
    }
    refresh_groups_availability(*shared, host);
    (void)run_sync_cycle(*shared, host, Trigger::Scheduled);
  }
}

}  // namespace zevaved_host::service
