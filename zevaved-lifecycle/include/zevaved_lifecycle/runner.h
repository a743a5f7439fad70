#pragma once
// The one seam through which the installation commands run outside
// commands (launchctl, systemctl, reg, ...): without a shell, argument by
// argument, their output read as UTF-8 with invalid sequences replaced.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "zevaved_core/error.h"

namespace zevaved_lifecycle::runner {

// What a command that started left behind.
struct Output {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t status = 0;  // the exit code; -1 after a signal or the time limit

  // "exit <status>: " + the first non-blank line (trimmed, at most 200
  // characters) of standard error, else of standard output, else "no output".
  std::string reason() const;
};

// A command still running after this long is killed with its group. It is
// past systemd's own stop time-out, so no service manager's honest answer is
// cut short.
inline constexpr std::chrono::seconds RUN_LIMIT{120};
inline constexpr std::string_view TIMED_OUT_TEXT = "timed out after 120 s";
// Shortens RUN_LIMIT in test builds (milliseconds).
inline constexpr const char* RUN_LIMIT_ENV = "ZEVAVED_TEST_COMMAND_LIMIT_MS";

class Runner {
 public:
  virtual ~Runner() = default;
  // Runs the program (a bare name is looked up on PATH) and waits for it.
  // Fails only when it could not be started.
  virtual std::expected<Output, std::error_code> run(std::string_view program,
                                                     const std::vector<std::string>& arguments) = 0;
  // Starts the program on its own and returns its process id at once.
  virtual std::expected<std::uint32_t, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                                       const std::vector<std::string>& arguments) = 0;
};

// The real one. Standard input is the null device, both output streams are
// captured together, the working folder and environment are this process's,
// and the command keeps no descriptor of this process but its three
// standard streams. A detached program has all three on the null device and
// leads its own process group.
class SystemRunner final : public Runner {
 public:
  std::expected<Output, std::error_code> run(std::string_view program,
                                             const std::vector<std::string>& arguments) override;
  std::expected<std::uint32_t, std::error_code> spawn_detached(const std::filesystem::path& program,
                                                               const std::vector<std::string>& arguments) override;
};

// The error for a command that did not start: unsupported
// "<program> is not available on this computer" when it was not found, else
// internal "<program>: <system error>".
zevaved_core::Error launch_failure(std::string_view program, const std::error_code& error);

}  // namespace zevaved_lifecycle::runner
