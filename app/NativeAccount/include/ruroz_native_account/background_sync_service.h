#pragma once
// The bridge to the background service that keeps a host running while the
// app is closed: the app runs the `zevaved` program beside its own executable
// as a short-lived child with a `service` command and machine-readable
// output, and turns the answer into the state the settings screen shows,
// including whether the installed service belongs to this copy of the app.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_engine_client/main_tasks.h"

namespace ruroz {

class BackgroundSyncService {
 public:
  struct State {
    bool installed = false;
    bool ownedByThisApp = false;
    std::optional<std::string> otherOwner;  // who set it up, when not this app
    bool running = false;
    bool operator==(const State&) const = default;
  };

  BackgroundSyncService(std::filesystem::path helper, std::string profile, std::vector<std::string> extraArguments);

  // The app's service: `zevaved` beside the app's executable, profile
  // "default"; none when the app ships no executable helper.
  static std::optional<BackgroundSyncService> forApp();
  // The same for a given app folder.
  static std::optional<BackgroundSyncService> forApp(const std::string& appFolder);

  const std::filesystem::path& helper() const { return helper_; }
  const std::string& profile() const { return profile_; }
  const std::vector<std::string>& extraArguments() const { return extraArguments_; }

  // Each runs one child on a worker thread; the caller's task resumes once
  // with the answer.
  tasks::Task<EngineResult<State>> status() const;
  tasks::Task<EngineResult<State>> enable() const;
  tasks::Task<EngineResult<State>> disable() const;

  // The pieces, for tests.
  std::vector<std::string> arguments(const std::string& command) const;
  // Runs the command and reads the answer's "result"; blocking.
  EngineResult<JSONValue> invoke(const std::string& command) const;
  State state(const JSONValue& result) const;
  bool sameProgram(const std::string& executable) const;
  static std::string describe(const std::optional<std::string>& channel, const std::optional<std::string>& executable);

  // How long a child may run before it is terminated.
  void setWatchdog(std::chrono::milliseconds watchdog) { watchdog_ = watchdog; }

 private:
  // Works on a copy, so the caller's service may go away while it waits.
  static tasks::Task<EngineResult<State>> run(BackgroundSyncService service, std::string command);

  std::filesystem::path helper_;
  std::string profile_;
  std::vector<std::string> extraArguments_;
  std::chrono::milliseconds watchdog_{60000};
};

}  // namespace ruroz
