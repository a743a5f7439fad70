#include "zevaved_host/host.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "zevaved_core/uuid.h"
#include "zevaved_host/api_client.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/connection.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_host/scheduler.h"
#include "zevaved_host/shared.h"
#include "zevaved_host/unix_socket.h"
#include "zevaved_platform/memory.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kTurn = 100ms;
constexpr auto kLeaseCheckEvery = 1s;
constexpr auto kStopPoll = 50ms;

// Downloads staged by an earlier host are abandoned.
void remove_download_staging(const fs::path& state_dir) {
  std::error_code ec;
  const fs::path library = state_dir / "library";
  // Only a real folder: a link here must not lead the removal elsewhere.
  if (!fs::is_directory(fs::symlink_status(library, ec))) return;
  fs::remove_all(library / "download-staging", ec);
}

std::string with_seconds(std::string_view tmpl, long long seconds) {
  std::string out(tmpl);
  out.replace(out.find("{}"), 2, std::to_string(seconds));
  return out;
}

// The main loop's idle check of a temporary host.
bool idle_exit_due(Shared& shared, std::chrono::nanoseconds idle_timeout) {
  auto timeout = idle_timeout;
  if (timeout <= UNLOCKED_IDLE_TIMEOUT && shared.credentials->holds_unlock()) timeout = UNLOCKED_IDLE_TIMEOUT;
  const auto idle = shared.idle_for();
  if (shared.attempt_pending()) return false;
  {
    // A request or a cycle holding the lock makes the host busy this turn.
    auto state = shared.try_lock_state_to_look();
    if (!state) return false;
    const auto now = shared.now();
    for (const auto& [token, review] : (*state)->reviews)
      if (now < review.expires) return false;
  }
  return shared.open_connections.load() == 0 && idle > timeout;
}

// The accept loop. One thread at a time, the acceptor, waits in the
// listener's accept. The thread that takes a connection serves it itself and
// then goes back to accepting, so that one short command after another is
// answered by the same thread, still running, with no other thread woken on
// its way. While the acceptor serves, a second thread stands by: once a
// connection has kept the acceptor away for kCover, the standby takes its
// place, so that a request at work (or a client that keeps its connection
// open) never keeps the next client waiting longer than that. A thread that
// has served its connection takes whichever of the two places is free, and
// ends when neither is. After each wait a thread takes its turn: the stop
// check, and, one thread at a time, the lease, idle and memory checks.
class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  // How the loop ended: by the stop flag (the host then gives running work
  // its grace period), by idleness, or by an accept failure.
  struct Outcome {
    bool stopping = false;
    std::expected<void, std::string> result;
  };

  AcceptLoop(std::shared_ptr<Shared> shared, const unix::Listener& listener, const HostLease& lease,
             std::optional<std::chrono::nanoseconds> idle_timeout)
      : shared_(std::move(shared)), listener_(listener), lease_(lease), idle_timeout_(idle_timeout) {}

  // Starts the first acceptor and returns once the loop has ended and every
  // thread of the loop has left: the listener and the lease are not touched
  // after that.
  std::expected<Outcome, std::string> run() {
    {
      std::lock_guard lock(mutex_);
      acceptor_ = true;
      in_loop_ = 1;
    }
    try {
      std::thread(&AcceptLoop::work, shared_from_this(), Place::Acceptor).detach();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("accept thread: ") + e.what());
    }
    std::unique_lock lock(mutex_);
    ended_changed_.wait(lock, [&] { return outcome_.has_value() && in_loop_ == 0; });
    return std::move(*outcome_);
  }

 private:
  // How long a connection may keep the acceptor away before the standby
  // accepts in its place.
  static constexpr auto kCover = 2ms;

  enum class Place { Acceptor, Standby, None };

  // The checks between two waits; how the loop ends when it is to end.
  std::optional<Outcome> turn() {
    if (over_.load()) return Outcome{};  // another thread ended it; its outcome stands
    std::unique_lock checks(checks_mutex_, std::try_to_lock);
    if (checks.owns_lock()) {
      const std::int64_t pid = shared_->identity.pid;
      if (MonoClock::now() - last_lease_check_ >= kLeaseCheckEvery) {
        last_lease_check_ = MonoClock::now();
        if (!lease_.is_current()) {
          log_line(pid, STATE_FOLDER_REMOVED_TEXT);
          request_stop();
        }
      }
      if (!stop_requested() && idle_timeout_ && idle_exit_due(*shared_, *idle_timeout_)) {
        log_line(pid, IDLE_EXITING_TEXT);
        // No connection is open: whatever holds the lock finishes first.
        (void)shared_->lock_state();
        return Outcome{false, {}};
      }
      freed_memory_.turn(shared_->idle_for(), [&] {
        // A request that holds the shared state is still at work; none starts
        // while the memory goes back.
        auto state = shared_->try_lock_state_to_look();
        if (state) zevaved_platform::return_free_heap_memory();
        return state.has_value();
      });
    }
    if (stop_requested()) return Outcome{true, {}};
    return std::nullopt;
  }

  // A thread of the loop: it moves between the two places until it leaves.
  void work(Place place) {
    while (place != Place::None) place = place == Place::Acceptor ? accept_turn() : standby_turn();
  }

  // The acceptor's turn: the checks, one wait in accept, and the connection
  // taken, if any, served. Where the thread goes next.
  Place accept_turn() {
    if (auto ended = turn()) return leave(std::move(*ended), Place::Acceptor);
    if (shared_->open_connections.load() >= MAX_CONNECTIONS) {
      std::this_thread::sleep_for(kTurn);
      return Place::Acceptor;
    }
    auto accepted = listener_.accept_timeout(kTurn);
    if (!accepted) return leave({false, std::unexpected(accepted.error().text())}, Place::Acceptor);
    if (!*accepted) return Place::Acceptor;

    Fd socket = std::move(**accepted);
    // A client that connected once the host was told to stop (or once the
    // loop ended) is not greeted: it meets a closed connection and waits for
    // the next host, rather than being welcomed and then cut off before its
    // answer.
    if (over_.load() || shared_->stop_decided.load() || stop_requested()) return Place::Acceptor;
    // Until its hello, the connection's own deadline (HANDSHAKE_TIMEOUT) bounds
    // every wait; the longer receive time-out is set once it is welcomed.
    shared_->open_connections.fetch_add(1);
    shared_->touch();
    if (!hand_over()) {
      // No thread to stand by while this one serves: the connection is closed
      // unanswered and its slot given back.
      shared_->open_connections.fetch_sub(1);
      return Place::Acceptor;
    }
    serve_loop(shared_, std::move(socket));
    return come_back();
  }

  // The standby's turn: the checks, then the acceptor's place if a
  // connection has kept it free for kCover, or a wait. The wait is short
  // while connections come (a connection's time away is only seen by
  // looking), and a whole turn once they have stopped coming; the acceptor
  // then wakes the standby when it takes the next one.
  Place standby_turn() {
    if (auto ended = turn()) return leave(std::move(*ended), Place::Standby);
    std::unique_lock lock(mutex_);
    const auto now = MonoClock::now();
    if (free_since_ && now - *free_since_ >= kCover) {
      standby_ = false;
      acceptor_ = true;
      free_since_.reset();
      return Place::Acceptor;
    }
    auto until = now + kCover;
    if (free_since_) {
      until = *free_since_ + kCover;
    } else if (now - last_hand_over_ >= kTurn) {
      standby_resting_ = true;
      until = now + kTurn;
    }
    place_freed_.wait_until(lock, until);
    standby_resting_ = false;
    return Place::Standby;
  }

  // The acceptor takes a connection to serve: its place is free from now on,
  // with a standby to cover it (started when there is none). False when none
  // could be started; this thread then stays the acceptor.
  bool hand_over() {
    std::lock_guard lock(mutex_);
    if (!standby_) {
      try {
        std::thread(&AcceptLoop::work, shared_from_this(), Place::Standby).detach();
      } catch (const std::system_error&) {
        return false;
      }
      standby_ = true;
      ++in_loop_;
    } else if (standby_resting_) {
      place_freed_.notify_one();
    }
    acceptor_ = false;
    last_hand_over_ = MonoClock::now();
    free_since_ = last_hand_over_;
    --in_loop_;
    return true;
  }

  // After a connection ended: the acceptor's place if it is free, else the
  // standby's; None when both are taken or the loop is over.
  Place come_back() {
    std::lock_guard lock(mutex_);
    if (outcome_) return Place::None;
    Place place = Place::None;
    if (!acceptor_) {
      acceptor_ = true;
      free_since_.reset();
      place = Place::Acceptor;
    } else if (!standby_) {
      standby_ = true;
      place = Place::Standby;
    }
    if (place != Place::None) ++in_loop_;
    return place;
  }

  // A thread leaves the loop from its place; the first outcome given is the
  // loop's. The other thread of the loop is woken to leave too.
  Place leave(Outcome outcome, Place place) {
    std::lock_guard lock(mutex_);
    if (!outcome_ && !over_.load()) outcome_ = std::move(outcome);
    over_.store(true);
    (place == Place::Acceptor ? acceptor_ : standby_) = false;
    --in_loop_;
    place_freed_.notify_all();
    ended_changed_.notify_all();
    return Place::None;
  }

  const std::shared_ptr<Shared> shared_;
  const unix::Listener& listener_;
  const HostLease& lease_;
  const std::optional<std::chrono::nanoseconds> idle_timeout_;

  std::mutex checks_mutex_;                                    // one thread's checks at a time
  MonoClock::time_point last_lease_check_ = MonoClock::now();  // under checks_mutex_
  FreedMemory freed_memory_;                                   // under checks_mutex_

  std::mutex mutex_;
  std::condition_variable ended_changed_;
  std::condition_variable place_freed_;  // wakes a resting standby
  int in_loop_ = 0;                      // threads in a place: accepting, standing by, or checking
  bool acceptor_ = false;                // a thread holds the acceptor's place
  bool standby_ = false;                 // a thread holds the standby's place
  bool standby_resting_ = false;         // the standby waits a whole turn and must be woken
  std::optional<MonoClock::time_point> free_since_;  // since when the acceptor's place is free
  MonoClock::time_point last_hand_over_;
  std::atomic<bool> over_ = false;
  std::optional<Outcome> outcome_;
};

// Holds the lease for the rest of the process; the system releases it at exit.
void keep_until_exit(HostLease lease) {
  static std::mutex guard;
  static auto* kept = new std::vector<HostLease>();
  std::lock_guard lock(guard);
  kept->push_back(std::move(lease));
}

}  // namespace

void FreedMemory::turn(std::chrono::nanoseconds idle, const std::function<bool()>& give_back) {
  if (idle < QUIET_BEFORE_GIVING_BACK) {
    due_ = true;
    return;
  }
  if (due_ && give_back()) due_ = false;
}

void on_stop_signal(int) noexcept { request_stop(); }

void install_stop_signals() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

std::expected<void, std::string> run(ServeOptions options, HostLease lease) {
  const Profile& profile = options.profile;

  // 1-6: the engine, the service client and the sync engine over them.
  auto engine = zevaved_core::Engine::open(profile.state_dir);
  if (!engine) return std::unexpected(engine.error().text());
  remove_download_staging(profile.state_dir);
  auto api = http::ApiClient::create(options.issuer, options.allow_loopback_issuer);
  if (!api) return std::unexpected(api.error());
  auto credentials = credentials::Coordinator::for_host(*api, options.vault, profile.state_dir);
  auto interruptions = std::make_shared<std::atomic<std::uint64_t>>(0);

  // 7: the user's pause survives restarts; an unreadable setting is no pause.
  const auto paused_setting = engine->setting("sync.userPaused");
  const bool user_paused = paused_setting && *paused_setting && **paused_setting == zevaved_contracts::json::Value(true);

  auto sync = cloud_sync(std::move(*engine), api->issuer(), std::make_unique<http::SyncTransport>(*api),
                         std::make_unique<CoordinatorRef>(credentials), interruptions);
  if (auto moved = sync->set_library_home(options.library_home); !moved) return std::unexpected(moved.error().text());

  // 8-9: the session and the shared state.
  auto session = zevaved_core::random_uuid();
  if (!session) return std::unexpected(session.error().text());
  HostIdentity identity{profile.name, profile.state_dir, profile.runtime_dir, options.library_home,
                        options.idle_timeout.has_value(), options.app_build, std::move(*session),
                        static_cast<std::int64_t>(::getpid())};
  auto shared = std::make_shared<Shared>(std::move(identity), std::move(sync), std::move(credentials), user_paused,
                                         std::move(interruptions), std::move(*api));

  // 10: the signed-in account, before the first client can ask.
  {
    auto state = shared->lock_state();
    attach_account(*shared, *state);
  }

  // 11-16: the socket, the scheduler, signals, no core dumps.
  auto listener = unix::Listener::bind(profile);
  // A runtime folder this user may not use (open to others, another
  // account's) is the user's to mend: told as the invalid input that the
  // commands which look for the host there call it, not as a fault.
  if (!listener && listener.error().kind == IoKind::PermissionDenied)
    return std::unexpected(zevaved_core::Error::invalid_input(listener.error().text()).text());
  if (!listener) return std::unexpected(listener.error().text());
  std::thread scheduler;
  try {
    scheduler = std::thread(sync_scheduler, shared);
  } catch (const std::system_error& e) {
    listener->remove_endpoint();
    return std::unexpected(std::string("scheduler thread: ") + e.what());
  }
  install_stop_signals();
  rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  (void)::chdir(profile.state_dir.c_str());
  const std::int64_t pid = shared->identity.pid;

  auto loop = std::make_shared<AcceptLoop>(shared, *listener, lease, options.idle_timeout);
  auto outcome = loop->run();
  loop.reset();
  if (!outcome) outcome = AcceptLoop::Outcome{false, std::unexpected(outcome.error())};
  const bool stopping = outcome->stopping;
  std::expected<void, std::string> result = std::move(outcome->result);

  bool engine_released = true;
  if (stopping) {
    log_line(pid, STOPPING_TEXT);
    shared->sync_interruptions->fetch_add(1);
    const auto deadline = MonoClock::now() + STOP_GRACE;
    while (!shared->try_lock_state()) {
      if (MonoClock::now() >= deadline) {
        log_line(pid, with_seconds(WORK_DID_NOT_STOP_TEXT, STOP_GRACE.count()));
        engine_released = false;
        break;
      }
      std::this_thread::sleep_for(kStopPoll);
    }
  }

  // Clean-up. The scheduler ends on the stop flag; after an idle exit or a
  // failure nothing else will run in this process, so it is set here too.
  listener->remove_endpoint();
  request_stop();
  shared->scheduler_wake.notify_all();
  // A cycle that outlived the grace period ends with the process instead.
  if (engine_released) scheduler.join();
  else scheduler.detach();
  const std::weak_ptr<Shared> still_used = shared;
  shared.reset();
  // A connection still being served, or a cycle that outlived the grace
  // period, holds the engine and with it the state folder's engine lock
  // until this process ends. The host lease is then kept until the end too:
  // a host started the moment the lease is free must not find the engine
  // still locked and exit as busy.
  if (!still_used.expired()) keep_until_exit(std::move(lease));
  return result;
}

}  // namespace zevaved_host::service
