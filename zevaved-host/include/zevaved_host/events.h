#pragma once
// The host's event bus: state changes pushed to subscribed connections.
//
// The bus keeps no history. Every published event takes the next cursor of
// the host's session; a client that reconnects with the session and cursor it
// last saw learns whether it missed anything, and if it did it is told to
// re-read the whole state (`resync`) instead of being replayed. A slow client
// never makes the host hold more than QUEUE_LIMIT events for it.
//
// Lock order: the bus lock, then a subscriber's lock. A subscriber's reader
// takes only its own lock, so a slow socket never holds the bus lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"

namespace zevaved_host::events {

// Event names the host publishes.
inline constexpr std::string_view AUTH_CHANGED = "auth.changed";
inline constexpr std::string_view STATUS_CHANGED = "status.changed";
inline constexpr std::string_view SYNC_CYCLE = "sync.cycle";
inline constexpr std::string_view OPERATION_UPDATED = "operation.updated";
inline constexpr std::string_view RESYNC = "resync";
inline constexpr std::string_view HEARTBEAT = "heartbeat";

// Where a client left off: the session and the last cursor it saw.
struct ResumePoint {
  std::string session;
  std::uint64_t cursor = 0;
};

class EventBus;

// One subscribed connection's queue of event frames.
class Subscriber {
 public:
  // Waits at most `timeout` for a frame when none is queued, then returns
  // every queued frame in order (possibly none: the wait timed out or woke
  // early). Nothing once the subscriber was closed: the stream must end.
  std::optional<std::vector<zevaved_contracts::json::Value>> next(std::chrono::milliseconds timeout);

 private:
  friend class EventBus;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<zevaved_contracts::json::Value> queue_;
  bool closed_ = false;
};

class EventBus {
 public:
  // Frames a subscriber may hold; one more replaces them all by one resync.
  static constexpr std::size_t QUEUE_LIMIT = 256;

  explicit EventBus(std::string session) : session_(std::move(session)) {}

  const std::string& session() const { return session_; }
  // The cursor of the last published event (0 before the first).
  std::uint64_t cursor() const { return cursor_.load(); }

  struct Subscription {
    std::shared_ptr<Subscriber> subscriber;
    std::uint64_t cursor = 0;
    // True when the client missed events since its resume point and must
    // re-read state: another session, or another cursor (lower or higher).
    bool resync = false;
  };
  Subscription subscribe(const std::optional<ResumePoint>& since);

  // Publishes one event to every subscriber. Never fails, never blocks on a
  // client. A subscriber whose connection dropped its handle without
  // unsubscribing is forgotten here.
  void emit(std::string_view name, zevaved_contracts::json::Value data);

  // Closes the subscriber (waking its reader) and forgets it.
  void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);

 private:
  const std::string session_;
  std::atomic<std::uint64_t> cursor_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
};

}  // namespace zevaved_host::events
