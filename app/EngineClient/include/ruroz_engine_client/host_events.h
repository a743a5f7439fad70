#pragma once
// The host's event stream: one dedicated connection subscribed to the host's
// events (or polling the status snapshot when the host offers no events),
// surviving restarts and broken connections by reconnecting with back-off,
// and yielding `resync` whenever events may have been missed.
#include <atomic>
#include <chrono>
#include <memory>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "ruroz_engine_client/engine_client.h"
#include "ruroz_engine_client/json_value.h"

namespace ruroz {

struct HostEvent {
  enum class Kind { statusChanged, authChanged, operationUpdated, syncCycle, other, resync };
  Kind kind = Kind::resync;
  std::set<std::string> domains;     // statusChanged
  std::optional<std::string> reason; // statusChanged
  std::string text;                  // authChanged: state; syncCycle: phase; other: kind
  std::optional<std::string> trigger;      // syncCycle
  std::optional<std::string> failureCode;  // syncCycle
  JSONValue data;                    // operationUpdated, other

  // The payload text under the name its case gives it.
  const std::string& state() const { return text; }      // authChanged
  const std::string& phase() const { return text; }      // syncCycle
  const std::string& otherKind() const { return text; }  // other

  static const std::set<std::string>& allDomains();
  // One event frame to an event; nothing for frames to be ignored.
  static std::optional<HostEvent> parse(const JSONValue& frame);
  static HostEvent resyncEvent() { return {}; }
  bool operator==(const HostEvent&) const = default;
};

// The stream's waits; the defaults are the protocol's.
struct HostEventTiming {
  // A subscribed read that waits this long without any frame (the host sends
  // a heartbeat well within it) means the connection is dead.
  double readTimeout = 95;
  double firstRetry = 1;
  double maxRetry = 30;
};

class HostEventStream {
 public:
  HostEventStream(EngineClient& client, double pollInterval, bool scheduleCycles, HostEventTiming timing);
  // Stops the work within one read or sleep.
  ~HostEventStream();

  // The next event, waiting up to `within`; nothing when none came.
  std::optional<HostEvent> next(std::chrono::milliseconds within);
  // Whether the stream is subscribed to a host's events right now.
  bool following() const { return following_.load(); }
  // Breaks the current connection; the stream reconnects and asks the host
  // to replay what it missed.
  void dropConnection();

 private:
  struct Progress {
    std::optional<std::string> session;
    std::optional<std::uint64_t> cursor;
  };
  void run(std::stop_token stop);
  // Returns normally on stop; an error ends the mode and the loop reconnects.
  EngineResult<void> subscribe(HostConnection& connection, std::stop_token stop);
  EngineResult<void> poll(std::stop_token stop);
  void yield(HostEvent event);
  // False when stopped during the wait.
  bool sleep(double seconds, std::stop_token stop);

  EngineClient& client_;
  const double pollInterval_;
  const bool scheduleCycles_;
  const HostEventTiming timing_;
  Progress progress_;
  std::mutex lock_;
  std::condition_variable_any ready_;
  std::deque<HostEvent> queue_;
  std::atomic<bool> following_{false};
  std::mutex connectionLock_;
  std::shared_ptr<HostConnection> connection_;
  std::jthread worker_;  // last: started after every other member exists
};

}  // namespace ruroz
