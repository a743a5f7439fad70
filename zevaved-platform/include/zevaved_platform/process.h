#pragma once
// Starting outside programs without a shell: one run captured to its end, one
// program's output read under a watchdog, or one program let go on its own.
// Every child leads a new process group, gets the default disposition of the
// signals a parent may ignore or block, and keeps no descriptor of this
// process but its three standard streams.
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

// Runs the program (`argv` is what it sees as its arguments, its own name
// first) in this process's environment and working folder with standard
// input and error on the null device, reads its standard output to the end,
// then waits for it to exit; the exit status is not looked at. Once
// `watchdog` has passed since the start, the program's group gets the
// termination signal if the program has not exited; what it wrote until then
// is returned all the same. Fails with the error number when the program
// cannot be started.
std::expected<std::string, int> read_output(const std::filesystem::path& program, const std::vector<std::string>& argv,
                                            std::chrono::steady_clock::duration watchdog);

// Starts the program with all three standard streams on the null device and
// returns its process id at once; it is never waited for. Its own process
// group keeps a terminal's interrupt to this process's group from reaching
// it. Fails with the error number when it cannot be started.
std::expected<pid_t, int> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv,
                                         bool search_path);

// A program kept as this process's child: it shares this process's standard
// streams, environment, working folder and process group (so that a service
// manager that ends the group ends it too), and is reaped here. One that is
// still running when its owner goes is killed and reaped, so none is left
// behind.
class Child {
 public:
  struct Ended {
    bool exited = false;  // false: ended by a signal
    int code = 0;         // the exit code, or the signal's number
  };

  // Fails with the error number when the program cannot be started.
  static std::expected<Child, int> start(const std::filesystem::path& program, const std::vector<std::string>& argv);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Without blocking: nothing while it runs; how it ended once it has (it is
  // reaped then, and later calls give the same answer). Fails with the error
  // number of the wait.
  std::expected<std::optional<Ended>, int> poll();
  // The uncatchable kill signal, while it is not reaped; errors are ignored.
  void kill() const;

 private:
  explicit Child(pid_t pid) : pid_(pid) {}
  void release();
  pid_t pid_ = -1;
  std::optional<Ended> ended_;
};

}  // namespace zevaved_platform::process
