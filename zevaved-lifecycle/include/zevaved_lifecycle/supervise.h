#pragma once
// The supervisor that the launchd agent runs (`zevaved service supervise
// serve ...`): it keeps the host running as its child, starts it again when
// it exits cleanly by itself, turns the service manager's stop signal into
// the host's own stop request, and turns the way the host ended into its own
// exit status, so that the manager restarts a failure but not a final stop.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_lifecycle/cli.h"

namespace zevaved_lifecycle::supervise {

inline constexpr std::string_view USAGE_TEXT =
    "usage: zevaved service supervise serve [--profile <p>] [--profile-dir <dir>]";
inline constexpr std::string_view KEEPS_EXITING_TEXT = "the host keeps exiting; see this log";
inline constexpr std::string_view SIGNALLED_TEXT = "the host was ended by a signal";
inline constexpr std::string_view LEASE_HELD_TEXT = "another zevaved host holds this profile; retrying";
inline constexpr std::string_view INCOMPATIBLE_LINE =
    "zevaved: the host refused this profile's state (incompatible state); not restarting. Run `zevaved doctor`.";

// At most this many restarts after a clean exit, in the supervisor's life.
inline constexpr int MAX_RESTARTS = 5;
inline constexpr std::chrono::milliseconds WATCH_INTERVAL{100};
inline constexpr std::chrono::seconds RESTART_PAUSE{1};
// A host still running this long after the stop began is killed.
inline constexpr std::chrono::seconds FORCED_KILL_AFTER{25};
// Shortens FORCED_KILL_AFTER in test builds (milliseconds).
inline constexpr const char* FORCED_KILL_ENV = "ZEVAVED_TEST_SUPERVISE_KILL_MS";

// Runs the host (`serve` and the options after it) until it ends for good.
// Installs the host's stop-signal handlers for SIGTERM, SIGINT and SIGHUP.
cli::Result run(const std::vector<std::string>& arguments);

// The supervisor's result for how the host ended: {"host": "stopped"} after
// exit 0, {"host": "incompatible_state"} after 7 (with a line on standard
// error), busy after 5, an internal error otherwise.
cli::Result outcome(bool exited_normally, int exit_code);

}  // namespace zevaved_lifecycle::supervise
