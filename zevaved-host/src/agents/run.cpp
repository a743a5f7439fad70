// One run of an agent's tool: spawned without a shell into its own process
// group with a chosen environment, captured until it exits, the deadline
// passes or the host stops.
#include <cstdlib>

#include "path_variable.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"
#include "zevaved_host/agents.h"
#include "zevaved_host/io.h"
#include "zevaved_host/shared.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/process.h"

extern char** environ;

namespace zevaved_host::agents {

namespace fs = std::filesystem;
using service::RpcError;
using Clock = std::chrono::steady_clock;
namespace process = zevaved_platform::process;

namespace {

Clock::duration deadline_length() {
  // Read only in builds with tests: a release build keeps the fixed value.
  if (auto shortened = zevaved_platform::fault::test_milliseconds(DEADLINE_ENV)) return *shortened;
  return RUN_DEADLINE;
}

RpcError timed_out() {
  RpcError error(service::code::UNAVAILABLE, std::string(TIMED_OUT_TEXT));
  error.retryable = true;
  return error;
}

RpcError not_started(const fs::path& program, int error) {
  return RpcError(service::code::AGENT_UNAVAILABLE,
                  zevaved_contracts::fill(NOT_STARTED_TEXT, {program.native(), IoError::from_errno(error).text()}));
}

bool allowed_name(std::string_view name) {
  if (!zevaved_contracts::valid_utf8(name)) return false;
  for (std::string_view allowed : ALLOWED_ENVIRONMENT)
    if (name == allowed) return true;
  return false;
}

// The tool's whole environment, as "NAME=value" entries.
std::vector<std::string> tool_environment(const fs::path& program, const fs::path& library_home) {
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text = *entry;
    const auto eq = text.find('=');
    if (eq == std::string_view::npos || !allowed_name(text.substr(0, eq))) continue;
    env.emplace_back(text);
  }
  env.push_back("HOME=" + library_home.native());
  env.push_back("CODEX_HOME=" + (library_home / ".codex").native());
  env.push_back("CLAUDE_CONFIG_DIR=" + (library_home / ".claude").native());

  std::vector<std::string> folders;
  if (const fs::path parent = program.parent_path(); !parent.empty()) folders.push_back(parent.native());
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"}) folders.emplace_back(fixed);
  for (auto& entry : detail::path_variable_entries()) folders.push_back(std::move(entry));
  std::string path;
  bool formed = true;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    // A folder holding ':' cannot be one entry of PATH; leaving PATH unset is
    // better than splitting it into folders nobody chose.
    if (folders[i].find(':') != std::string::npos) formed = false;
    if (i > 0) path += ':';
    path += folders[i];
  }
  if (formed) env.push_back("PATH=" + path);
  return env;
}

}  // namespace

std::expected<std::string, RpcError> run(const fs::path& program, const std::vector<std::string>& arguments,
                                         const fs::path& library_home) {
  process::CaptureOptions options;
  options.argv.push_back(program.native());
  for (const auto& a : arguments) options.argv.push_back(a);
  options.environment = tool_environment(program, library_home);
  options.working_dir = library_home;
  options.read_limit = READ_LIMIT;
  options.limit = deadline_length();
  options.stop = [] { return service::stop_requested(); };
  auto captured = process::run_captured(program, options);
  if (!captured) return std::unexpected(not_started(program, captured.error()));
  if (captured->end == process::Captured::End::TimedOut) return std::unexpected(timed_out());
  if (captured->out.size() > OUTPUT_LIMIT)
    return std::unexpected(RpcError(service::code::UNAVAILABLE, std::string(OUTPUT_TOO_LARGE_TEXT)));
  if (captured->end == process::Captured::End::Exited && captured->exit_code == 0) return std::move(captured->out);
  const std::string& err = captured->err;
  return std::unexpected(RpcError(service::code::AGENT_FAILED,
                                  service::agent_output_message(err.empty() ? captured->out : err,
                                                                COMMAND_FAILED_TEXT)));
}

}  // namespace zevaved_host::agents

namespace zevaved_host::service {

std::string agent_output_message(std::string_view output, std::string_view fallback) {
  const std::string text = zevaved_contracts::utf8_lossy(output.substr(0, agents::MESSAGE_BYTES));
  const std::string_view trimmed = zevaved_core::manage::text::trim(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

}  // namespace zevaved_host::service
