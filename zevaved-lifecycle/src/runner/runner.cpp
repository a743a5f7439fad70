// Running outside commands for the installation commands.
#include "zevaved_lifecycle/runner.h"

#include <cstdlib>

#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/text.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/process.h"

namespace zevaved_lifecycle::runner {

namespace process = zevaved_platform::process;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t REASON_CHARACTERS = 200;
constexpr std::string_view NO_OUTPUT_TEXT = "no output";
constexpr std::string_view NOT_AVAILABLE_SUFFIX = " is not available on this computer";
// A service tool's answer is a few lines; far past that, the pipe is closed.
constexpr std::size_t READ_LIMIT = 64u << 20;

Clock::duration run_limit() {
  // Read only in builds with tests: a release build keeps the fixed value.
  if (auto shortened = zevaved_platform::fault::test_milliseconds(RUN_LIMIT_ENV)) return *shortened;
  return RUN_LIMIT;
}

std::error_code system_error(int number) { return {number, std::generic_category()}; }

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
    const auto cp = zevaved_contracts::decode_utf8(text.substr(at));
    at += cp ? cp->length : 1;
  }
  return text.substr(0, at);
}

}  // namespace

std::string Output::reason() const {
  namespace text = zevaved_core::manage::text;
  const std::string& source = text::trim(stderr_text).empty() ? stdout_text : stderr_text;
  std::string line = std::string(NO_OUTPUT_TEXT);
  std::string_view rest = source;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    const std::string_view trimmed = text::trim(piece);
    if (trimmed.empty()) continue;
    line = std::string(first_characters(trimmed, REASON_CHARACTERS));
    break;
  }
  return "exit " + std::to_string(status) + ": " + line;
}

std::expected<Output, std::error_code> SystemRunner::run(std::string_view program,
                                                         const std::vector<std::string>& arguments) {
  process::CaptureOptions options;
  options.argv.emplace_back(program);
  options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
  options.search_path = true;
  options.read_limit = READ_LIMIT;
  options.limit = run_limit();
  auto captured = process::run_captured(std::string(program), options);
  if (!captured) return std::unexpected(system_error(captured.error()));
  Output output;
  if (captured->end == process::Captured::End::TimedOut) {
    // The callers' reasons show why the command gave no answer.
    output.stderr_text = std::string(TIMED_OUT_TEXT);
    output.status = -1;
    return output;
  }
  output.stdout_text = zevaved_contracts::utf8_lossy(captured->out);
  output.stderr_text = zevaved_contracts::utf8_lossy(captured->err);
  output.status = captured->end == process::Captured::End::Exited ? captured->exit_code : -1;
  return output;
}

std::expected<std::uint32_t, std::error_code> SystemRunner::spawn_detached(const std::filesystem::path& program,
                                                                           const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program.native()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto pid = process::spawn_detached(program, argv, false);
  if (!pid) return std::unexpected(system_error(pid.error()));
  return static_cast<std::uint32_t>(*pid);
}

zevaved_core::Error launch_failure(std::string_view program, const std::error_code& error) {
  if (error == std::errc::no_such_file_or_directory)
    return zevaved_core::Error::unsupported(std::string(program) + std::string(NOT_AVAILABLE_SUFFIX));
  return zevaved_core::Error::internal(std::string(program) + ": " + error.message());
}

}  // namespace zevaved_lifecycle::runner
