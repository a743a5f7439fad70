#pragma once
// Starting outside programs without a shell: one run captured to its end, or
// one program let go on its own. Every child leads a new process group, gets
// the default disposition of the signals a parent may ignore or block, and
// keeps no descriptor of this process but its three standard streams.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zevaved_platform::process {

struct CaptureOptions {
  // What the program sees as its arguments, its own name first.
  std::vector<std::string> argv;
  // "NAME=value" entries; absent keeps this process's environment.
  std::optional<std::vector<std::string>> environment;
  // Absent keeps this process's working folder.
  std::optional<std::filesystem::path> working_dir;
  // A program name without "/" is looked up on PATH.
  bool search_path = false;
  // Each stream is read up to this many bytes; then its pipe is closed.
  std::size_t read_limit = 0;
  // Counted from the start; past it the whole group is killed and the run
  // ends as timed out.
  std::chrono::steady_clock::duration limit{};
  // Polled while the program runs; true ends the run like the deadline.
  std::function<bool()> stop;
};

struct Captured {
  enum class End { Exited, Signalled, TimedOut };
  End end = End::Exited;
  int exit_code = 0;  // for Exited
  std::string out;    // the bytes read, at most read_limit
  std::string err;
};

// Runs the program with standard input on the null device and both output
// streams drained together by one reader each. Once the program has exited,
// whatever it left in its group is killed, which also closes their copies of
// the pipes. Fails with the error number when the program cannot be started.
std::expected<Captured, int> run_captured(const std::filesystem::path& program, const CaptureOptions& options);

// Starts the program with all three standard streams on the null device and
// returns its process id at once; it is never waited for. Its own process
// group keeps a terminal's interrupt to this process's group from reaching
// it. Fails with the error number when it cannot be started.
std::expected<pid_t, int> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv,
                                         bool search_path);

}  // namespace zevaved_platform::process
