#pragma once
// The two coding agents the host serves, as requests name them, and their
// command-line tools: where each tool is, and one run of it with a fixed
// argument vector, a rebuilt environment, a deadline and a cap on its output.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_host/rpc_error.h"

namespace zevaved_host::agents {

inline constexpr std::string_view AGENT_NAME_TEXT = "agent is claude or codex";

class Agent {
 public:
  enum Value { Claude, Codex };
  constexpr Agent(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  // "claude" or "Claude", "codex" or "Codex"; anything else is invalid_input
  // "agent is claude or codex".
  static std::expected<Agent, service::RpcError> parse(std::string_view text);

  Value value() const { return value_; }
  // "claude", "codex": the name on the wire, and the tool's file name.
  std::string_view wire_name() const;
  // "Claude", "Codex": the name people read.
  std::string_view display_name() const;
  bool operator==(const Agent&) const = default;

 private:
  Value value_;
};

// Texts of a tool that cannot be found, started or finished.
inline constexpr std::string_view CHOOSE_EXECUTABLE_TEXT = "Choose an executable CLI in Settings → Import.";
inline constexpr std::string_view TOOL_NOT_FOUND_TEXT =
    "{} CLI wasn't found. Choose its executable in Settings → Import.";
inline constexpr std::string_view NOT_STARTED_TEXT = "{} could not be started: {}";
inline constexpr std::string_view TIMED_OUT_TEXT =
    "The agent command timed out or was cancelled. Refresh plugin status before retrying.";
inline constexpr std::string_view OUTPUT_TOO_LARGE_TEXT = "Agent output was too large.";
inline constexpr std::string_view COMMAND_FAILED_TEXT = "The agent command failed.";

// Each stream is read up to READ_LIMIT bytes, one more than standard output
// may hold, so that output over the cap is told from output at the cap
// without reading all of it.
inline constexpr std::size_t READ_LIMIT = 10'000'001;
inline constexpr std::size_t OUTPUT_LIMIT = 10'000'000;
// Messages made from a tool's output use at most this many bytes of it.
inline constexpr std::size_t MESSAGE_BYTES = 8'000;
inline constexpr std::chrono::seconds RUN_DEADLINE{90};
// Shortens RUN_DEADLINE in test builds (milliseconds).
inline constexpr const char* DEADLINE_ENV = "ZEVAVED_TEST_AGENT_DEADLINE_MS";

// The names of the host's environment a tool run keeps; HOME and PATH are
// always set by the run itself.
inline constexpr std::string_view ALLOWED_ENVIRONMENT[] = {
    "LANG",          "LC_ALL",       "LC_CTYPE",          "LC_MESSAGES",    "TERM",
    "TZ",            "USER",         "LOGNAME",           "SHELL",          "TMPDIR",
    "HTTP_PROXY",    "HTTPS_PROXY",  "NO_PROXY",          "ALL_PROXY",      "http_proxy",
    "https_proxy",   "no_proxy",     "all_proxy",         "SSL_CERT_FILE",  "SSL_CERT_DIR",
    "NODE_EXTRA_CA_CERTS", "ANTHROPIC_API_KEY", "ANTHROPIC_BASE_URL", "OPENAI_API_KEY", "OPENAI_BASE_URL",
    "SystemRoot",    "SYSTEMROOT",   "windir",            "COMSPEC",        "PATHEXT",
    "TEMP",          "TMP",          "USERPROFILE",       "APPDATA",        "LOCALAPPDATA",
    "ProgramData",   "ProgramFiles", "ProgramFiles(x86)", "NUMBER_OF_PROCESSORS",
};

// The agent's tool. A string the setting object holds under the agent's wire
// name decides alone: it must be an absolute path to a regular file (links
// followed) with an execute bit, else agent_unavailable
// CHOOSE_EXECUTABLE_TEXT. Otherwise the tool is searched in the host's PATH,
// then $HOME/.local/bin, /opt/homebrew/bin, /usr/local/bin and /usr/bin
// (relative and empty entries skipped); not found is agent_unavailable
// TOOL_NOT_FOUND_TEXT with the display name.
std::expected<std::filesystem::path, service::RpcError> executable(Agent agent,
                                                                   const zevaved_contracts::json::Value& setting);

// {"claude": {"overridden", "path"}, "codex": {...}}: whether the setting
// holds a string for the agent, and the tool `executable` finds now (null
// when none). A found path that is not UTF-8 is written with U+FFFD.
zevaved_contracts::json::Value executables_json(const zevaved_contracts::json::Value& setting);

// Runs the tool once, without a shell: the library home is its working folder
// and HOME, CODEX_HOME and CLAUDE_CONFIG_DIR sit below it, the environment
// holds only ALLOWED_ENVIRONMENT names besides those and a PATH led by the
// tool's own folder; standard input is the null device, and the tool keeps no
// other descriptor of the host than its three standard streams. The tool
// leads a new process group, which is killed when the tool exits (ending what
// it left behind) or when the deadline passes or the host stops (checked
// every 50 ms). Returns standard output; the failures are agent_unavailable
// (not started), unavailable (timed out or cancelled, retryable; output too
// large, not retryable) and agent_failed (the trimmed start of standard
// error, else of standard output, else COMMAND_FAILED_TEXT).
std::expected<std::string, service::RpcError> run(const std::filesystem::path& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::filesystem::path& library_home);

// The Codex configuration lock: held by every Codex plugin or marketplace
// change from before its tool starts until its result is known.
std::unique_lock<std::mutex> codex_configuration();
// The executables setting lock: held across the read, change and write of
// "agents.executables". Either lock comes before the shared-state lock.
std::unique_lock<std::mutex> executables_setting();

}  // namespace zevaved_host::agents

namespace zevaved_host::service {

// The first MESSAGE_BYTES of a tool's output as text (invalid UTF-8 replaced
// by U+FFFD), trimmed of white space; the fallback when that is empty.
std::string agent_output_message(std::string_view output, std::string_view fallback);

}  // namespace zevaved_host::service
