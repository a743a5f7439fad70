#pragma once
// Background sync: the scheduler thread, one sync cycle, keeping the sync
// engine bound to the signed-in account, and the scheduler's JSON.
//
// A persistent host syncs on its own; a temporary host only while at least
// one connected client has asked for it with `scheduler.set`. The user's pause
// survives restarts through the engine setting "sync.userPaused".
#include <chrono>
#include <expected>
#include <memory>

#include "zevaved_contracts/json.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

// Seconds between cycles when the engine names no retry time.
inline constexpr std::chrono::seconds SCHEDULER_INTERVAL{60};
inline constexpr std::string_view ENABLED_REQUIRED_TEXT = "enabled is required";

// Brings the engine's binding in line with the signed-in account; on a
// change (or an attempt) bumps the auth generation, drops the stored reviews
// and publishes "account" and auth.changed. The shared-state lock is held.
void attach_account(Shared& shared, HostState& state);

// One cycle: sync.cycle events around SyncEngine::synchronize, the outcome and
// the next run recorded, status.changed "sync.cycle". The shared-state lock is
// held.
std::expected<void, zevaved_core::sync::SyncError> run_sync_cycle(Shared& shared, HostState& state, Trigger trigger);

// {enabled, persistent, requested, paused, nextRunAt, intervalSeconds, lastOutcome}
zevaved_contracts::json::Value scheduler_json(Shared& shared);
// The same from one reading of the scheduler.
SchedulerReading scheduler_reading(Shared& shared);
zevaved_contracts::json::Value scheduler_json(const SchedulerReading& reading);

// A connection's `scheduler.set`: the count of requesting connections moves
// only when `enabled` differs from the connection's `flag`; always publishes
// status.changed ["scheduler"] "scheduler.set".
void set_scheduler_request(Shared& shared, bool& flag, bool enabled);

// The scheduler thread's body; returns once the host's stop flag is set.
void sync_scheduler(std::shared_ptr<Shared> shared);

}  // namespace zevaved_host::service
