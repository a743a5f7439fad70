// The supervisor's watch loop.
#include "zevaved_lifecycle/supervise.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <system_error>
#include <thread>

#include "zevaved_host/host.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/shared.h"
#include "zevaved_lifecycle/channel.h"
#include "zevaved_lifecycle/env.h"
#include "zevaved_lifecycle/hostrpc.h"
#include "zevaved_lifecycle/runner.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/process.h"

namespace zevaved_lifecycle::supervise {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace process = zevaved_platform::process;
using zevaved_core::Error;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view SERVE = "serve";
constexpr std::string_view DEFAULT_PROFILE = "default";
// The front end's own switch; it may stand anywhere on the line.
constexpr std::string_view JSON_FLAG = "--json";

std::string system_text(int number) { return std::error_code(number, std::generic_category()).message(); }

bool stop_flag() { return zevaved_host::service::stop_requested(); }

cli::Report host_report(std::string_view how) {
  cli::Report report;
  report.json = json::Value::object();
  report.json.add("host", std::string(how));
  return report;
}

// Waits out the pause before a restart in watch slices; false as soon as
// the stop flag is set, so that a stop during the pause starts nothing.
bool pause_before_restart() {
  const auto until = Clock::now() + RESTART_PAUSE;
  while (true) {
    if (stop_flag()) return false;
    const auto now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(WATCH_INTERVAL, until - now));
  }
}

std::expected<process::Child, Error> start_host(const fs::path& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program.native()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto child = process::Child::start(program, argv);
  if (!child) return std::unexpected(Error::internal("start the host: " + system_text(child.error())));
  return std::move(*child);
}

// Asks the host to stop over its socket; when it does not agree, the
// "kill" command sends it SIGTERM, and where that command cannot be started
// the signal is sent directly, so that the host is not left to the forced
// kill for want of a tool.
void ask_to_stop(runner::Runner& runner, const zevaved_host::Profile& target, const process::Child& child) {
  if (hostrpc::request_stop(target)) return;
  if (!runner.run("kill", {"-TERM", std::to_string(child.pid())})) ::kill(child.pid(), SIGTERM);
}

struct Target {
  std::vector<std::string> child_arguments;
  zevaved_host::Profile profile;
};

std::expected<Target, Error> parse(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0] != SERVE) return std::unexpected(Error::invalid_input(std::string(USAGE_TEXT)));
  std::string profile(DEFAULT_PROFILE);
  std::optional<fs::path> profile_dir;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    const bool last = i + 1 == arguments.size();
    if (a == JSON_FLAG) continue;
    if (a == "--profile") {
      profile = last ? std::string() : arguments[++i];
    } else if (a == "--profile-dir") {
      if (!last) profile_dir = fs::path(arguments[++i]);
    } else {
      return std::unexpected(Error::invalid_input("unknown argument " + a));
    }
  }
  // The host's own "--json" would print a second result on the same output.
  std::vector<std::string> child_arguments;
  std::copy_if(arguments.begin(), arguments.end(), std::back_inserter(child_arguments),
               [](const std::string& a) { return a != JSON_FLAG; });
  fs::path state_dir;
  if (profile_dir) {
    state_dir = *profile_dir;
  } else {
    auto env = env::UserEnv::current();
    if (!env) return std::unexpected(std::move(env).error());
    state_dir = env->state_dir(profile);
  }
  return Target{std::move(child_arguments), zevaved_host::Profile{profile, state_dir, zevaved_host::profile::default_runtime_dir()}};
}

}  // namespace

cli::Result run(const std::vector<std::string>& arguments) {
  auto target = parse(arguments);
  if (!target) return std::unexpected(std::move(target).error());
  auto program = channel::own_path();
  if (!program) return std::unexpected(Error::internal("find this program: " + program.error().message()));
  zevaved_host::service::install_stop_signals();
  const Clock::duration forced_kill_after =
      zevaved_platform::fault::test_milliseconds(FORCED_KILL_ENV).value_or(FORCED_KILL_AFTER);
  runner::SystemRunner runner;

  auto child = start_host(*program, target->child_arguments);
  if (!child) return std::unexpected(std::move(child).error());
  std::optional<Clock::time_point> stop_began;
  int restarts = 0;
  while (true) {
    auto ended = child->poll();
    if (!ended) return std::unexpected(Error::internal("wait for the host: " + system_text(ended.error())));
    if (*ended) {
      const auto how = **ended;
      if (!how.exited || how.code != 0 || stop_began || stop_flag()) return outcome(how.exited, how.code);
      if (++restarts > MAX_RESTARTS) return std::unexpected(Error::internal(std::string(KEEPS_EXITING_TEXT)));
      if (!pause_before_restart()) return outcome(true, 0);
      auto again = start_host(*program, target->child_arguments);
      if (!again) return std::unexpected(std::move(again).error());
      *child = std::move(*again);
      continue;
    }
    if (stop_flag() && !stop_began) {
      ask_to_stop(runner, target->profile, *child);
      stop_began = Clock::now();
    }
    if (stop_began && Clock::now() - *stop_began > forced_kill_after) child->kill();
    std::this_thread::sleep_for(WATCH_INTERVAL);
  }
}

cli::Result outcome(bool exited_normally, int exit_code) {
  if (!exited_normally) return std::unexpected(Error::internal(std::string(SIGNALLED_TEXT)));
  switch (exit_code) {
    case 0:
      return host_report("stopped");
    case 5:
      return std::unexpected(Error::busy(std::string(LEASE_HELD_TEXT)));
    case 7: {
      const std::string line = std::string(INCOMPATIBLE_LINE) + "\n";
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
      return host_report("incompatible_state");
    }
    default:
      return std::unexpected(Error::internal("the host exited with status " + std::to_string(exit_code)));
  }
}

}  // namespace zevaved_lifecycle::supervise
