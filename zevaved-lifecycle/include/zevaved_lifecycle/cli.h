#pragma once
// The installation command lines (`--version`, `doctor`, `service ...`,
// `self uninstall`): which argument lists are theirs, their own option scan,
// and the hand-over to each command. Nothing here prints; the front end
// prints the outcome and sets the exit status.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"
#include "zevaved_lifecycle/env.h"
#include "zevaved_lifecycle/runner.h"

namespace zevaved_lifecycle::cli {

// What an installation command answers: a text printed unchanged (each line
// ends with a line feed), and the JSON value printed inside the front end's
// envelope instead in JSON mode. Paths and outside text in `text` pass
// through the display escaper; `json` keeps them whole.
struct Report {
  std::string text;
  zevaved_contracts::json::Value json;
};

using Result = std::expected<Report, zevaved_core::Error>;

// What every installation command runs with, made once per command line.
struct Context {
  runner::Runner& runner;
  env::UserEnv env;
  // Test builds may shorten it (WAIT_LIMIT_ENV, milliseconds).
  std::chrono::milliseconds wait_limit{std::chrono::seconds(15)};
};

inline constexpr const char* WAIT_LIMIT_ENV = "ZEVAVED_TEST_SERVICE_WAIT_MS";

// The option scan's result.
struct Options {
  std::vector<std::string> words;
  std::optional<std::string> profile;
  std::optional<std::filesystem::path> profile_dir;
  bool take_over = false;
  bool if_installed = false;
  bool if_owned = false;
  bool yes = false;
  bool remove_binary = false;
  bool offline = false;
  bool include_paths = false;
  bool verbose = false;
};

// The usage text of the installation commands; it begins and ends with a
// line feed.
extern const std::string_view USAGE;

// True when the list is an installation command line. Reads only the list.
bool claims(const std::vector<std::string>& arguments);

// Scans the options of the whole list; the first unknown option or missing
// value is an invalid-input error.
std::expected<Options, zevaved_core::Error> scan_options(const std::vector<std::string>& arguments);

// The version report: the program version, the build's target triple and
// the commit it was built from. Reads no environment.
Report version_report();

// Nothing when the list is not the installation commands'; otherwise the
// command's report or error. Called once per process, on the main thread.
std::optional<Result> dispatch(const std::vector<std::string>& arguments);

// The error of a command whose part of the program is not built yet:
// unsupported "zevaved <command> is not available in this build yet".
zevaved_core::Error not_available(std::string_view command);

}  // namespace zevaved_lifecycle::cli
