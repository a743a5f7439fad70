#pragma once
// The one object through which the app talks to its host: a small pool of
// idle connections, discovery and start of the host when a new connection is
// needed, the retry rules, and observers of host session changes. Calls run
// on the caller's thread (workers) or on the client's own threads (callAsync);
// never on the GUI thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_engine_client/host_connection.h"
#include "ruroz_engine_client/host_launcher.h"
#include "ruroz_engine_client/host_profile.h"
#include "ruroz_engine_client/json_value.h"

namespace ruroz {

class HostEventStream;
struct HostEventTiming;
struct HostStatus;
struct HostAuthStatus;
struct HostLoginAttempt;
struct HostLoginState;
struct HostReview;

class EngineClient {
 public:
  struct Configuration {
    explicit Configuration(HostProfile profile, std::optional<HostLauncher> launcher = std::nullopt,
                           std::string clientName = "mac-app", std::string clientVersion = "dev",
                           double startTimeout = 15, double requestTimeout = 900)
        : profile(std::move(profile)),
          launcher(std::move(launcher)),
          clientName(std::move(clientName)),
          clientVersion(std::move(clientVersion)),
          startTimeout(startTimeout),
          requestTimeout(requestTimeout) {}

    HostProfile profile;
    std::optional<HostLauncher> launcher;  // absent: never start a host
    std::string clientName = "mac-app";    // a wire value the host expects
    std::string clientVersion = "dev";
    double startTimeout = 15;
    double requestTimeout = 900;
    std::optional<std::string> expectedLibraryHome;
    // A call without a reply for this long has the host greeted on a
    // connection of its own, which must answer within `probeLimit`.
    double unansweredAfter = 3;
    double probeLimit = 2;
    // Replaces endpoint discovery entirely when set.
    std::function<EngineResult<std::shared_ptr<HostSocket>>()> connector;
  };

  // The verdict on a host that answered.
  struct Identity {
    enum class Verdict { ours, replace, refuse };
    Verdict verdict = Verdict::ours;
    std::optional<HostMismatch> mismatch;
    bool operator==(const Identity&) const = default;
  };

  explicit EngineClient(Configuration configuration);
  ~EngineClient();
  EngineClient(const EngineClient&) = delete;
  EngineClient& operator=(const EngineClient&) = delete;

  const Configuration& configuration() const { return configuration_; }
  std::optional<HostWelcome> welcome() const;

  EngineResult<HostWelcome> connect(std::stop_token stop = {});
  // A call with the retry rules; blocking.
  EngineResult<JSONValue> call(std::string_view method, const JSONValue& params, std::stop_token stop = {});
  // A call read into a record; a reading failure is protocolViolation
  // "the host's answer to <method> has an unexpected shape".
  template <class T, class Reader>
  EngineResult<T> call(std::string_view method, const JSONValue& params, Reader read, std::stop_token stop = {}) {
    auto result = call(method, params, stop);
    if (!result) return std::unexpected(result.error());
    auto record = read(*result);
    if (!record) return std::unexpected(unexpectedShape(method));
    return std::move(*record);
  }
  // A reply the host answers in pages, read whole: the first page's members,
  // each of `lists` (the keys from the reply down to an array) holding every
  // page's items in order, and no `next`. Later pages repeat `params` with
  // `after` set to the previous page's `next`.
  EngineResult<JSONValue> callEveryPage(std::string_view method, const JSONValue& params,
                                        std::span<const std::vector<std::string_view>> lists, std::stop_token stop = {});
  // The same for a first page that came already (a reply holding the first
  // page of what `method` pages).
  EngineResult<JSONValue> readLaterPages(std::string_view method, const JSONValue& params, JSONValue first,
                                         std::span<const std::vector<std::string_view>> lists, std::stop_token stop = {});
  // The same call on one of the client's own threads; `done` runs there.
  // Several calls may be in flight at once. The client waits for its calls
  // (stopping them) when it is destroyed.
  void callAsync(std::string method, JSONValue params, std::function<void(EngineResult<JSONValue>)> done);
  // Any work on one of the client's own threads, stopped and awaited like a
  // call when the client is destroyed.
  void runAsync(std::function<void(std::stop_token)> work);

  void disconnect();
  std::string observeSessions(std::function<void(const HostWelcome&)> observer);
  // Whether the host answers. A host that took a call and has sent no reply
  // for `unansweredAfter` seconds is greeted on a connection of its own: one
  // that accepts the connection and sends no welcome within `probeLimit` is
  // not answering (a host that greets is busy with the call, not stuck). Any
  // reply or welcome makes it answer again. The calls themselves wait on as
  // ever, and a reply that comes late is returned as any other. Observers
  // hear the new state on one of the client's threads, one after another.
  bool answering() const;
  std::string observeAnswering(std::function<void(bool answering)> observer);
  // Removes an observer of either kind.
  void removeObserver(const std::string& id);
  static bool isRead(std::string_view method);
  static EngineError unexpectedShape(std::string_view method);

  // A new handshaken connection outside the pool (discovery may start a host).
  EngineResult<std::shared_ptr<HostConnection>> openConnection(const std::string& label, std::stop_token stop = {});
  // Records a welcome; tells the observers when the session changed.
  void note(const HostWelcome& welcome);

  // Discovery: the endpoint's host, started when none answers and replaced
  // when it is an older build; blocking.
  static EngineResult<std::shared_ptr<HostConnection>> discover(const Configuration& configuration,
                                                                const std::string& label, std::stop_token stop = {});
  static Identity identity(const HostWelcome& welcome, const Configuration& configuration);
  static EngineError startFailure(const StartedHost& started, int exitCode, const Configuration& configuration);

  // The host's event stream (see host_events.h).
  std::unique_ptr<HostEventStream> events(double pollInterval, bool scheduleCycles);
  std::unique_ptr<HostEventStream> events(double pollInterval, bool scheduleCycles, const HostEventTiming& timing);

  // Typed calls (host_records.h).
  EngineResult<HostStatus> status(std::stop_token stop = {});
  EngineResult<HostAuthStatus> authStatus(std::stop_token stop = {});
  // A browser sign-in; the grant is sent only when it is not "standard".
  EngineResult<HostLoginAttempt> beginSignIn(std::string_view deviceName, std::string_view grant,
                                             std::stop_token stop = {});
  // Waits at most 60 seconds on the host's side.
  EngineResult<HostLoginState> waitForSignIn(std::string_view attemptId, double seconds, std::stop_token stop = {});
  EngineResult<std::optional<HostLoginState>> cancelSignIn(std::string_view attemptId, std::stop_token stop = {});
  // Whether the service confirmed the revocation.
  EngineResult<bool> signOut(std::stop_token stop = {});
  EngineResult<HostReview> review(std::string_view method, const JSONValue& params, std::stop_token stop = {});
  // operation.apply with the review's token only; the result unchanged.
  EngineResult<JSONValue> apply(const HostReview& review, std::stop_token stop = {});

  // Pool size, for tests.
  std::size_t idleCount() const;

 private:
  EngineResult<std::shared_ptr<HostConnection>> checkout(std::stop_token stop);
  void checkin(std::shared_ptr<HostConnection> connection);

  // A call waiting for the host, from its start to its end.
  class Waiting {
   public:
    explicit Waiting(EngineClient& client);
    ~Waiting();
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;

   private:
    EngineClient& client_;
    std::uint64_t id_;
  };
  enum class Greeting { answered, silent, absent };
  // Greets the host on a connection of its own, within `probeLimit`.
  Greeting probe(std::stop_token stop) const;
  void watch(std::stop_token stop);
  void setAnswering(bool value);

  const Configuration configuration_;
  mutable std::mutex state_;
  std::optional<HostWelcome> welcome_;
  std::vector<std::shared_ptr<HostConnection>> idle_;
  std::map<std::string, std::function<void(const HostWelcome&)>> observers_;
  std::mutex notifying_;  // observers run one after another

  struct Worker {
    std::shared_ptr<std::atomic<bool>> finished;
    std::jthread thread;
  };
  std::mutex workersLock_;
  std::list<Worker> workers_;

  // The calls waiting, by their start; guarded by state_.
  std::map<std::uint64_t, std::chrono::steady_clock::time_point> waiting_;
  std::uint64_t nextWaiting_ = 0;
  bool answering_ = true;
  std::map<std::string, std::function<void(bool)>> answeringObservers_;
  std::mutex answeringNotifying_;  // answering observers run one after another
  std::condition_variable_any watchWake_;
  // Last: stopped and joined before anything it reads goes.
  std::jthread watcher_;
};

}  // namespace ruroz
