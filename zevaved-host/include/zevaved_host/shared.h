#pragma once
// The host's shared state: everything that more than one host thread touches,
// with the lock or atomic that guards each member, plus the process-wide stop
// flag.
//
// Lock order. A thread that needs the shared-state lock takes it first; inside
// it, it may take one at a time of: a credentials lock, the scheduler lock, the
// last-snapshot mutex, and the event bus lock (with a subscriber's lock inside
// that). The shared-state lock is never requested while the scheduler lock, the
// last-snapshot mutex or the bus lock is held; the sign-in attempts mutex and
// each attempt's own mutex are released before it is taken.
//
// Three places only try the shared-state lock instead of waiting: the main
// loop, the sync scheduler and `status.snapshot` (which falls back to the last
// snapshot), so that a long request never stalls them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_host/api_client.h"
#include "zevaved_host/credentials.h"
#include "zevaved_host/events.h"
#include "zevaved_host/sync_port.h"

namespace zevaved_host::service {

using MonoClock = std::chrono::steady_clock;

// Set by the stop signals, by the connection loop after answering
// `service.stop`, by a successful `vault.select` and by the main loop when the
// lease is lost. Never cleared.
extern std::atomic<bool> STOP_REQUESTED;
// An atomic exchange; safe inside a signal handler.
void request_stop() noexcept;
inline bool stop_requested() noexcept { return STOP_REQUESTED.load(); }

// How long a stored review (and a hosted source selection) stays usable.
inline constexpr std::chrono::seconds REVIEW_LIFETIME{600};

// One stored review. The review kinds and operation.apply add what each kind
// holds.
struct StoredReview {
  std::optional<zevaved_core::sync::wire::Account> account;  // attached when stored
  MonoClock::time_point expires;
  std::uint64_t generation = 0;  // the auth generation when stored
};

// One sign-in attempt; the sign-in threads add its outcome.
struct AttemptState {
  std::mutex mutex;
  bool settled = false;
};

// Guarded by the shared-state lock.
struct HostState {
  std::unique_ptr<SyncEnginePort> sync;  // owns the library engine
  std::unordered_map<std::string, StoredReview> reviews;
  // Attaching was refused because the local sync data belongs to another
  // account or device; the binding refused last is not retried.
  bool device_recovery_required = false;
  std::optional<zevaved_core::sync::wire::Account> refused_binding;
};

// Guarded by the scheduler lock.
struct SchedulerState {
  bool persistent = false;         // not a temporary host: syncs on its own
  std::uint64_t requested = 0;     // connections that asked for background sync
  std::optional<MonoClock::time_point> next_run;  // none: due at once
  std::optional<std::string> last_outcome;        // "ok" or a failure code
};

// What never changes during a host's life.
struct HostIdentity {
  std::string profile;
  std::filesystem::path state_dir;
  std::filesystem::path runtime_dir;
  std::filesystem::path library_home;
  bool temporary = false;
  std::optional<std::string> app_build;
  std::string session;  // a version-4 UUID made at start
  std::int64_t pid = 0;
};

class Shared {
 public:
  Shared(HostIdentity identity, std::unique_ptr<SyncEnginePort> sync,
         std::shared_ptr<credentials::Credentials> credentials, bool user_paused,
         std::shared_ptr<std::atomic<std::uint64_t>> sync_interruptions, http::ApiClient api);
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  const HostIdentity identity;
  const std::shared_ptr<credentials::Credentials> credentials;
  // The profile's cloud client; every thread sends through it.
  const http::ApiClient api;
  events::EventBus bus;

  // The shared-state lock with the state it guards.
  class Locked {
   public:
    HostState& operator*() const { return *state_; }
    HostState* operator->() const { return state_; }

   private:
    friend class Shared;
    Locked(std::unique_lock<std::mutex> lock, HostState* state) : lock_(std::move(lock)), state_(state) {}
    std::unique_lock<std::mutex> lock_;
    HostState* state_;
  };
  Locked lock_state();
  std::optional<Locked> try_lock_state();

  // Marks the host active now (the idle exit counts from the last touch).
  void touch();
  // Time since the last touch; zero if the clock went backwards.
  MonoClock::duration idle_for() const;

  std::atomic<std::uint64_t> open_connections{0};
  std::atomic<bool> user_paused;
  // Increased whenever the account binding may have changed; stored reviews
  // and the scheduler's account check compare against it.
  std::atomic<std::uint64_t> auth_generation{0};
  // A copy of HostState::device_recovery_required for lock-free readers.
  std::atomic<bool> device_recovery_mirror{false};
  // Shared with the sync engine, which ends a running pass when it moves.
  const std::shared_ptr<std::atomic<std::uint64_t>> sync_interruptions;

  std::mutex scheduler_mutex;
  SchedulerState scheduler;
  // Wakes the scheduler thread early when the host stops.
  std::condition_variable scheduler_wake;

  std::mutex snapshot_mutex;
  zevaved_contracts::json::Value last_snapshot;  // null until one is built

  std::mutex attempts_mutex;
  std::map<std::string, std::shared_ptr<AttemptState>> attempts;
  // True while any sign-in attempt is unsettled.
  bool attempt_pending();

 private:
  std::mutex state_mutex_;
  HostState state_;
  mutable std::mutex activity_mutex_;
  MonoClock::time_point last_activity_;
};

// status.changed with these domains and the method (or "account",
// "sync.cycle") that caused the change.
void emit_status_changed(Shared& shared, std::initializer_list<std::string_view> domains, std::string_view reason);
// auth.changed with the account state derived from the credentials and the
// sync engine; the shared-state lock is held.
void emit_auth_changed(Shared& shared, HostState& state);

// One diagnostic line on standard error ("host <pid>: <text>"); a line that
// cannot be written is dropped.
void log_line(std::int64_t pid, std::string_view text);
// One line written as it is (a newline is appended).
void log_raw(std::string_view line);

}  // namespace zevaved_host::service
