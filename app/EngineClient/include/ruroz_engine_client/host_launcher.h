#pragma once
// Starting the host program that ships beside the app: its command line,
// environment, standard streams, working folder and session; following one
// started process; the lease test on host.lock; build identifiers.
#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_engine_client/host_profile.h"

namespace ruroz {

// Where the app's build identifier comes from; computed at most once.
class AppBuildSource {
 public:
  static std::shared_ptr<AppBuildSource> fixed(std::string value);
  // "<version>-<buildID of the executable>", absent when the file is unreadable.
  static std::shared_ptr<AppBuildSource> fromVersion(std::string version, std::string executable);

  std::optional<std::string> value();

 private:
  std::mutex lock_;
  std::optional<std::optional<std::string>> cached_;
  std::string version_, executable_;
};

// One spawned host process.
class StartedHost {
 public:
  StartedHost(pid_t pid, std::string log, std::uint64_t logOffset);

  pid_t pid() const { return pid_; }
  // The exit status once reaped (-1 when ended by a signal); never waits.
  std::optional<int> exitCode() const;
  // What the host appended to host.log since it was started (at most 64 KiB).
  std::string newLog() const;

 private:
  friend class HostLauncher;
  struct Status {
    std::mutex lock;
    std::optional<int> status;
  };
  pid_t pid_;
  std::string log_;
  std::uint64_t logOffset_;
  std::shared_ptr<Status> status_ = std::make_shared<Status>();
};

class HostLauncher {
 public:
  HostLauncher(std::string executable, std::vector<std::string> arguments,
               std::map<std::string, std::string> environment, std::optional<std::string> appBuild);
  // The app's launcher: the build is the version ("0" when absent), "-" and
  // the executable's build identifier.
  static HostLauncher forApp(std::string executable, std::optional<std::string> version,
                             std::vector<std::string> arguments, std::map<std::string, std::string> environment);
  // `zevaved` in the given folder (the app executable's own folder) when it is
  // a regular executable file; never looked up on PATH.
  static std::optional<std::string> bundled(const std::string& folder);

  const std::string& executable() const { return executable_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  std::optional<std::string> appBuild() const;

  // Spawns `serve --temporary --profile <name> [--app-build <id>] <arguments>`.
  EngineResult<std::shared_ptr<StartedHost>> start(const HostProfile& profile) const;
  // The argument vector start() uses (without the program path).
  std::vector<std::string> commandLine(const HostProfile& profile) const;
  // The inherited variables that pass (as the launcher was made), overlaid
  // with the launcher's own.
  std::map<std::string, std::string> hostEnvironment() const;

  // True when no process holds the profile's host.lock.
  static bool leaseIsFree(const HostProfile& profile);
  // First 16 bytes of the file's SHA-256, as 32 lowercase hex digits.
  static std::optional<std::string> buildID(const std::string& path);
  // Dotted numeric comparison of the parts before "-": -1 when a is older,
  // 1 when newer; nothing when equal or not comparable.
  static std::optional<int> compareBuilds(std::string_view a, std::string_view b);

 private:
  std::string executable_;
  std::vector<std::string> arguments_;
  std::map<std::string, std::string> environment_;
  std::map<std::string, std::string> inherited_;
  std::shared_ptr<AppBuildSource> appBuildSource_;
};

}  // namespace ruroz
