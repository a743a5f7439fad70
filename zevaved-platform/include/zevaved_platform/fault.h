#pragma once
// Fault hooks for tests: make chosen system calls of the platform layer fail
// with a chosen error number, or run a callback at a named point, so that
// every error path above the layer can be exercised on a real file system.
// They exist only in test builds (ZEVAVED_FAULT_HOOKS); release builds compile
// every check away. Beside them: the named kill points of the crash tests, and
// the reading of the test-only environment variables (ZEVAVED_TEST_*), so that
// no release build lets a user's environment shorten a timeout or stop a
// change half way.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string_view>

namespace zevaved_platform::fault {

enum class Point {
  // System calls. An injected error makes the call fail with that errno
  // without being made.
  Open,            // openat of files and directories
  Stat,            // statx / fstatat of entries and descriptors
  Statfs,          // statfs / fstatfs
  List,            // reading a directory's entries
  Read,            // read of file contents
  Write,           // write of file contents; errno 0 = the write accepts no byte
  Fsync,           // fsync of files and directories
  FlushVolume,     // syncfs of the volume a folder lies on
  Chmod,           // fchmod
  Mkdir,           // mkdirat
  Unlink,          // unlinkat, with and without AT_REMOVEDIR
  Replace,         // renameat that replaces its target
  RenameNoReplace, // renameat2 RENAME_NOREPLACE (rename and move)
  RenameExchange,  // renameat2 RENAME_EXCHANGE
  Symlink,         // symlinkat
  ReadLink,        // readlinkat
  Random,          // getentropy
  // Moments. A callback runs there; an injected error is ignored.
  AfterRead,       // a guarded read has read the bytes, before it checks them again
  AfterList,       // a tree walk has listed a folder, before it handles the entries
};

#ifdef ZEVAVED_FAULT_HOOKS

// From the (skip+1)-th call at `point` on, `times` calls fail with `error`.
void inject(Point point, int error, unsigned skip = 0, unsigned times = 1);
// Runs `callback` every time `point` is reached, until reset().
void on(Point point, std::function<void()> callback);
// Removes every injected error and callback.
void reset();

// Resets on construction and destruction: one per test keeps faults from
// leaking into the next test.
struct Scope {
  Scope() { reset(); }
  ~Scope() { reset(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// Used by the layer itself: the errno to fail the call with, or -1 to make
// the call; runs the point's callback first.
int take(Point point);

// A named point at which a crash test may kill the process, in any module.
// The hook set by on_crash_point runs first (in-process tests count the
// points or stop there). Then, when ZEVAVED_TEST_CRASH_AT names the point as
// "<name>" (its first time, even when the name holds a colon) or
// "<name>:<n>" (its n-th time), the process
// kills itself with SIGKILL: no destructor, no buffered write and no rollback
// runs. Likewise ZEVAVED_TEST_PAUSE_AT arms a point as a pause: the thread
// that reaches it makes the empty file "<ZEVAVED_TEST_PAUSE_FILE>.reached"
// and waits there until the file ZEVAVED_TEST_PAUSE_FILE itself exists, so
// that a test can change the disk at that very moment of another process.
void crash_point(std::string_view name);
// Replaces the in-process hook; nullptr removes it. Kept across reset().
void on_crash_point(void (*hook)(std::string_view name));

// The value of a test-only environment variable, or nullptr when unset.
const char* test_variable(const char* name);

#else

inline constexpr int take(Point) { return -1; }
inline void crash_point(std::string_view) {}
// Release builds read no test-only variable.
inline const char* test_variable(const char*) { return nullptr; }

#endif

// A time limit shortened by a test-only variable: its value when it is a
// positive whole number of milliseconds, else nothing (always nothing in
// release builds).
inline std::optional<std::chrono::milliseconds> test_milliseconds(const char* name) {
  const char* v = test_variable(name);
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  const long long ms = std::strtoll(v, &end, 10);
  if (!end || *end != '\0' || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace zevaved_platform::fault
