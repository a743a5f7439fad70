// Discovery: finding the profile's host, starting one when none answers, and
// replacing an older build of the app's own host.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ruroz_engine_client/engine_client.h"

namespace ruroz {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStopTimeout = 5;
constexpr auto kLeasePoll = std::chrono::milliseconds(100);
constexpr double kFirstDelay = 0.01;
constexpr double kMaxDelay = 0.2;
constexpr int kMaxLaunches = 2;

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Links resolved; a path that cannot be resolved stays as given.
std::string resolved(const std::string& path) {
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return path;
  std::string out(r);
  std::free(r);
  return out;
}

std::string homeFolder() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

// Waits until the lease on host.lock can be taken (and releases it at once),
// or the deadline passes.
void waitForLease(const HostProfile& profile, Clock::time_point deadline) {
  while (true) {
    if (HostLauncher::leaseIsFree(profile)) return;
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(kLeasePoll);
  }
}

// The right to start a host for a state folder, one discovery of this
// process at a time. Connections opened together (the window's first calls
// and its event stream) each find no host listening yet: each would start
// one, and all but the first would exit finding the profile taken. The
// discovery that may start one keeps the right until it returns, so that the
// others then find that host.
std::timed_mutex& launchRight(const HostProfile& profile) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> rights;
  std::lock_guard guard(lock);
  auto& right = rights[profile.stateDirectory];
  if (!right) right = std::make_unique<std::timed_mutex>();
  return *right;
}

bool endsDiscovery(EngineError::Kind k) {
  using K = EngineError::Kind;
  return k == K::incompatibleHost || k == K::wrongProfile || k == K::protocolViolation || k == K::hostMismatch ||
         k == K::foreignEndpoint;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find('\n', i);
    if (j == std::string::npos) j = text.size();
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The host writes its failure as "zevaved: <kind>: <message>" (its error's
// text form); the kinds are its own words for the category, which the app's
// text does not repeat.
constexpr std::string_view kProgramPrefix = "zevaved: ";
constexpr std::array<std::string_view, 9> kHostKinds{
    "invalid input",      "review is stale",  "name taken", "recovery required", "busy", "unsupported",
    "incompatible state", "sign-in required", "internal error",
};

std::string hostCause(std::string line) {
  if (line.starts_with(kProgramPrefix)) line.erase(0, kProgramPrefix.size());
  for (std::string_view kind : kHostKinds)
    if (line.size() > kind.size() + 2 && line.starts_with(kind) && line.compare(kind.size(), 2, ": ") == 0)
      return line.substr(kind.size() + 2);
  return line;
}

}  // namespace

EngineClient::Identity EngineClient::identity(const HostWelcome& welcome, const Configuration& configuration) {
  std::optional<int> order;
  if (welcome.appBuild && configuration.launcher)
    if (auto own = configuration.launcher->appBuild()) order = HostLauncher::compareBuilds(*welcome.appBuild, *own);
  const bool older = order == -1, newer = order == 1;
  if (configuration.expectedLibraryHome) {
    // Only links are resolved: Linux has no alias folders to strip.
    const std::string actual = resolved(welcome.libraryHome.value_or(homeFolder()));
    if (resolved(*configuration.expectedLibraryHome) != actual) {
      auto mismatch = HostMismatch::libraryHome(*configuration.expectedLibraryHome, actual);
      if (!welcome.appBuild || newer) return {Identity::Verdict::refuse, mismatch};
      return {Identity::Verdict::replace, mismatch};
    }
  }
  if (welcome.appBuild && older) return {Identity::Verdict::replace, HostMismatch::olderHelper()};
  return {};
}

EngineError EngineClient::startFailure(const StartedHost& started, int exitCode, const Configuration& configuration) {
  const auto log = lines(started.newLog());
  if (exitCode == 7)
    for (auto it = log.rbegin(); it != log.rend(); ++it)
      if (it->find("manages the library home") != std::string::npos)
        return EngineError::hostMismatch(
            HostMismatch::libraryHome(configuration.expectedLibraryHome.value_or(""), *it));
  return EngineError::hostStartFailed(exitCode, log.empty() ? "" : hostCause(log.back()));
}

EngineResult<std::shared_ptr<HostConnection>> EngineClient::discover(const Configuration& configuration,
                                                                     const std::string& label,
                                                                     std::stop_token stop) {
  const HostProfile& profile = configuration.profile;
  auto shake = [&](std::shared_ptr<HostSocket> socket) {
    return HostConnection::handshake(std::move(socket), profile.name, configuration.clientName,
                                     configuration.clientVersion, label);
  };
  if (configuration.connector) {
    auto socket = configuration.connector();
    if (!socket) return std::unexpected(socket.error());
    return shake(std::move(*socket));
  }
  auto endpoint = profile.endpoint();
  if (!endpoint) return std::unexpected(endpoint.error());

  auto deadline = after(configuration.startTimeout);
  double delay = kFirstDelay;
  std::shared_ptr<StartedHost> started;
  int launches = 0;
  std::optional<std::int64_t> askedToStop;

  std::unique_lock<std::timed_mutex> launching(launchRight(profile), std::defer_lock);
  auto launch = [&]() -> EngineResult<void> {
    if (!configuration.launcher) return {};
    // While another discovery may start a host, this one waits for it and
    // then looks for that host before starting one.
    if (!launching.owns_lock() && !launching.try_lock()) {
      while (!launching.try_lock_for(kLeasePoll))
        if (stop.stop_requested() || Clock::now() > deadline) return {};
      return {};
    }
    if (!HostLauncher::leaseIsFree(profile)) return {};
    auto s = configuration.launcher->start(profile);
    if (!s) return std::unexpected(s.error());
    started = std::move(*s);
    ++launches;
    return {};
  };

  while (true) {
    if (stop.stop_requested()) return std::unexpected(EngineError::cancelled());
    auto socket = HostSocket::connect(*endpoint);
    auto connection = socket ? shake(std::move(*socket))
                             : EngineResult<std::shared_ptr<HostConnection>>(std::unexpected(socket.error()));
    if (connection) {
      const Identity id = identity((*connection)->welcome(), configuration);
      if (id.verdict == Identity::Verdict::ours) return connection;
      if (id.verdict == Identity::Verdict::refuse) {
        (*connection)->socket().close();
        return std::unexpected(EngineError::hostMismatch(*id.mismatch));
      }
      const std::int64_t pid = (*connection)->welcome().hostPID;
      if (askedToStop != pid) {
        (void)(*connection)->requestBlocking("service.stop", JSONValue::object(), kStopTimeout);
        askedToStop = pid;
      }
      (*connection)->socket().close();
      waitForLease(profile, deadline);
      if (!HostLauncher::leaseIsFree(profile)) return std::unexpected(EngineError::hostMismatch(*id.mismatch));
      deadline = after(configuration.startTimeout);
      started.reset();
      launches = 0;
      continue;
    }
    const EngineError& error = connection.error();
    if (endsDiscovery(error.kind())) return std::unexpected(error);
    if (!started) {
      if (auto ok = launch(); !ok) return std::unexpected(ok.error());
    } else if (auto code = started->exitCode(); code && *code != 0) {
      if (launches < kMaxLaunches) {
        started.reset();
        if (auto ok = launch(); !ok) return std::unexpected(ok.error());
      } else if (HostLauncher::leaseIsFree(profile)) {
        return std::unexpected(startFailure(*started, *code, configuration));
      }
    }
    if (Clock::now() > deadline) {
      // Nothing listens where this app looks, no host of its own is coming
      // up, and yet something holds the profile's lease: a zevaved started
      // with another runtime folder (from another session, say) serves it.
      const bool ownHostRunning = started && !started->exitCode();
      if (error.kind() == EngineError::Kind::posix && !ownHostRunning && !HostLauncher::leaseIsFree(profile))
        return std::unexpected(EngineError::hostMismatch(HostMismatch::heldElsewhere()));
      return std::unexpected(EngineError::endpointUnavailable("no host answered for profile " + profile.name + " (" +
                                                              error.code() + "); see " + profile.logPath()));
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(delay));
    delay = std::min(delay * 2, kMaxDelay);
  }
}

}  // namespace ruroz
