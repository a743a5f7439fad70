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
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_host/api_client.h"
#include "zevaved_host/auth.h"
#include "zevaved_host/credentials.h"
#include "zevaved_host/events.h"
#include "zevaved_host/hosted_sources.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/public_catalogue.h"
#include "zevaved_host/review_kinds.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/sync_port.h"

namespace zevaved_host::credentials {
class Coordinator;
}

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
// A test harness shortens both lifetimes with this many milliseconds, so that
// a test ages a real token instead of waiting ten minutes.
inline constexpr const char* REVIEW_LIFETIME_ENV = "ZEVAVED_TEST_REVIEW_LIFETIME_MS";
// REVIEW_LIFETIME, unless a test shortened it.
std::chrono::milliseconds review_lifetime();
// The stored-review table's bounds: storing past either drops the oldest
// reviews first. One entry may hold a 16 MiB bundle, an update review three
// trees, so the lifetime alone does not bound the host's memory.
inline constexpr std::size_t MAX_STORED_REVIEWS = 64;
inline constexpr std::size_t MAX_STORED_REVIEW_BYTES = 256u << 20;

inline constexpr std::string_view UNKNOWN_OR_USED_REVIEW_TEXT = "unknown or already used review; review again";
inline constexpr std::string_view REVIEW_EXPIRED_TEXT = "the review expired or the account changed; review again";

class Shared;
struct HostState;

// One stored review.
struct StoredReview {
  std::optional<zevaved_core::sync::wire::Account> account;  // attached when stored
  MonoClock::time_point expires;
  std::uint64_t generation = 0;  // the auth generation when stored
  ReviewKind kind;
  std::uint64_t sequence = 0;  // storing order
  std::size_t bytes = 0;       // payload_bytes(kind)

  // Usable now: before its expiry, under the same auth generation, and
  // bound to the account now attached (both absent, or equal).
  bool is_valid_for(Shared& shared, HostState& state) const;
};

// A stored review's token and its expiry in Unix seconds.
struct StoredToken {
  std::string token;
  std::int64_t expires_at = 0;
};

// One entry of the sign-in attempt table.
struct AttemptEntry {
  auth::SharedAttempt cell;
  // When the table first saw the attempt settled (host clock); an entry that
  // stays settled and unread for REVIEW_LIFETIME is dropped.
  std::optional<MonoClock::time_point> settled_seen;
};
// How long a settled attempt nobody waits for stays in the table.
inline constexpr std::chrono::seconds SETTLED_ATTEMPT_LIFETIME{600};

// The bundle of one cloud revision as `sync.revision.read` last fetched it.
struct CachedRevision {
  std::string skill_id;
  std::string revision_id;
  zevaved_contracts::Bundle bundle;
};

// The listing `library.list` pages through, kept from its first page: later
// pages are cut from the same reading of the library, so a skill added
// between two pages is never listed twice, and a large library is listed
// once however many pages it takes.
struct ListedLibrary {
  std::vector<std::filesystem::path> folders;  // the project folders listed
  MonoClock::time_point taken;
  std::vector<std::string> ids;
  std::vector<std::string> records;  // each skill's reply record, written
  std::vector<std::size_t> sizes;    // each record's bytes
  std::size_t next_bytes = 0;        // the longest `next` a page can carry
};

// One reading of the scheduler, as its JSON shows it: `next_run_at` is the
// next run in seconds since the Unix epoch, none when none is planned.
struct SchedulerReading {
  bool persistent = false;
  std::uint64_t requested = 0;
  std::optional<std::uint64_t> next_run_at;
  std::optional<std::string> last_outcome;
  bool paused = false;
  bool operator==(const SchedulerReading&) const = default;
};

// Everything a status snapshot shows besides the shared state itself, and how
// many times that state had been taken for a change: two equal readings give
// the same snapshot.
struct SnapshotInputs {
  std::uint64_t takings = 0;
  std::uint64_t event_cursor = 0;
  credentials::AccountStatus account;
  SchedulerReading scheduler;
  bool operator==(const SnapshotInputs&) const = default;
};

// A fresh snapshot's first page as written, kept with what it was built
// from, so that a snapshot asked for again while nothing it shows has
// changed is neither built nor written again.
struct WrittenSnapshot {
  SnapshotInputs inputs;
  std::size_t limit = 0;
  std::string page;
};

// Guarded by the shared-state lock.
struct HostState {
  std::unique_ptr<SyncEnginePort> sync;  // owns the library engine
  std::unordered_map<std::string, StoredReview> reviews;
  std::uint64_t next_review_sequence = 0;
  // Whether the service offers groups, as last learned; the sync engine's
  // group work watches the counter, which moves when groups go away.
  bool groups_available = false;
  std::shared_ptr<std::atomic<std::uint64_t>> group_interruptions =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Attaching was refused because the local sync data belongs to another
  // account or device; the binding refused last is not retried.
  bool device_recovery_required = false;
  std::optional<zevaved_core::sync::wire::Account> refused_binding;
  // Public release inspections, on the host's monotonic clock.
  public_catalogue::Inspections inspections;
  // One revision at a time, kept in memory only: reading a bundle's summary
  // and then its files chunk by chunk downloads it once.
  std::optional<CachedRevision> revision_cache;
  // The revisions `hosted.source` froze for publishing, by source token.
  HostedSources hosted_sources;
  // Kept only while a listing has pages left.
  std::optional<ListedLibrary> listed_library;
  // The whole reply of another paged method, while its pages are left.
  std::optional<KeptReply> kept_reply;
  // How many times the state was taken by a caller that may change it
  // (Shared::lock_state and try_lock_state count; try_lock_state_to_look
  // does not): a snapshot kept with this count was built from the state as
  // it still is while the count has not moved.
  std::uint64_t takings = 0;
  std::optional<WrittenSnapshot> written_snapshot;
};

// Guarded by the scheduler lock.
struct SchedulerState {
  bool persistent = false;         // not a temporary host: syncs on its own
  std::uint64_t requested = 0;     // connections that asked for background sync
  std::optional<MonoClock::time_point> next_run;  // none: due at once
  std::optional<std::string> last_outcome;        // "ok" or a failure code
};

// The service's answer to GET /configuration.
struct ConfigurationAnswer {
  std::uint16_t status = 0;
  std::string body;
};
// Asks the cloud service for its configuration document, without the
// account's token; a transport failure is the client's sync error.
using FetchConfiguration = std::function<std::expected<ConfigurationAnswer, zevaved_core::sync::SyncError>()>;

// The last availability result and the monotonic instant it was fetched.
struct AvailabilityCache {
  std::optional<zevaved_contracts::json::Value> result;
  MonoClock::time_point fetched;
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
  const protocol::WelcomeFrames welcome;  // this host's welcome, written once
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
  // Like try_lock_state, for a caller that changes nothing in the state, or
  // that publishes status.changed for whatever it changes (so the event
  // cursor moves): the state's `takings` are not counted.
  std::optional<Locked> try_lock_state_to_look();

  // The host's monotonic clock. Tests move it forward to reach lifetimes
  // without waiting them out.
  MonoClock::time_point now() const { return MonoClock::now() + MonoClock::duration(clock_offset_.load()); }
  void advance_clock(MonoClock::duration by) { clock_offset_.fetch_add(by.count()); }

  // Stored reviews; the shared-state lock is held (`state` is its state).
  // Purges expired entries, drops the oldest beyond the table's bounds, and
  // stores the review bound to the attached account and the auth generation.
  std::expected<StoredToken, RpcError> store_review(HostState& state, ReviewKind kind);
  // Removes the entry, then checks it: review_stale
  // UNKNOWN_OR_USED_REVIEW_TEXT without an entry, REVIEW_EXPIRED_TEXT for an
  // entry that is no longer valid.
  std::expected<ReviewKind, RpcError> take_review(HostState& state, std::string_view token);
  // The valid entry under the token, left in the table; none otherwise.
  const StoredReview* peek_review(HostState& state, std::string_view token);

  // Marks the host active now (the idle exit counts from the last touch).
  void touch();
  // Time since the last touch; zero if the clock went backwards.
  MonoClock::duration idle_for() const;

  std::atomic<std::uint64_t> open_connections{0};
  // Set once a stop is decided, before its answer goes out: a connection
  // accepted from then on is closed unanswered, so that the command typed
  // after the stop meets no host that would greet it and then end.
  std::atomic<bool> stop_decided{false};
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

  // How service.availability reaches the service: through `api` from the
  // start; tests may put another fetch in place before any request.
  FetchConfiguration fetch_configuration;
  std::mutex availability_mutex;
  AvailabilityCache availability_cache;

  std::mutex snapshot_mutex;
  zevaved_contracts::json::Value last_snapshot;  // null until one is built

  std::mutex attempts_mutex;
  std::map<std::string, AttemptEntry> attempts;
  // True while any sign-in attempt is unsettled.
  bool attempt_pending();

  // The credentials as the coordinator that signs in; none when the host
  // runs with credentials that cannot sign in.
  std::shared_ptr<credentials::Coordinator> coordinator() const;

 private:
  std::mutex state_mutex_;
  HostState state_;
  std::atomic<MonoClock::rep> clock_offset_{0};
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
