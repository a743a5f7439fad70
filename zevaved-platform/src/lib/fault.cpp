// Test-only fault hooks; see fault.h.
#include "zevaved_platform/fault.h"

#ifdef ZEVAVED_FAULT_HOOKS

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zevaved_platform::fault {

namespace {

struct Injection {
  int error = 0;
  unsigned skip = 0;
  unsigned times = 0;
};

struct Table {
  std::mutex mutex;
  std::map<Point, Injection> injections;
  std::map<Point, std::function<void()>> callbacks;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

void inject(Point point, int error, unsigned skip, unsigned times) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.injections[point] = Injection{error, skip, times};
}

void on(Point point, std::function<void()> callback) {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.callbacks[point] = std::move(callback);
}

void reset() {
  auto& t = table();
  std::lock_guard lock(t.mutex);
  t.injections.clear();
  t.callbacks.clear();
}

int take(Point point) {
  auto& t = table();
  std::function<void()> callback;
  int result = -1;
  {
    std::lock_guard lock(t.mutex);
    if (auto it = t.callbacks.find(point); it != t.callbacks.end()) callback = it->second;
    if (auto it = t.injections.find(point); it != t.injections.end()) {
      Injection& inj = it->second;
      if (inj.skip > 0) {
        --inj.skip;
      } else if (inj.times > 0) {
        --inj.times;
        result = inj.error;
      }
    }
  }
  // Outside the lock: a callback may change files through a Root, which
  // consults the table again.
  if (callback) callback();
  return result;
}

namespace {

std::atomic<void (*)(std::string_view)> crash_hook{nullptr};

}  // namespace

void on_crash_point(void (*hook)(std::string_view name)) { crash_hook = hook; }

namespace {

// Whether the test variable `variable` arms the point `name` at this hit:
// "<name>" arms its first time (even when the name holds a colon),
// "<name>:<n>" its n-th time. Each variable counts its own hits.
bool armed_now(const char* variable, std::string_view name) {
  const char* wanted = test_variable(variable);
  if (wanted == nullptr) return false;
  std::string_view spec(wanted);
  unsigned long nth = 1;
  // A point whose own name holds a colon ("placement-entry-applied:2") is
  // armed by its whole name too; otherwise the text after the last colon
  // counts the hits.
  if (auto colon = spec.rfind(':'); spec != name && colon != std::string_view::npos) {
    nth = std::strtoul(std::string(spec.substr(colon + 1)).c_str(), nullptr, 10);
    spec = spec.substr(0, colon);
  }
  if (spec != name) return false;
  // Points may be reached from several writer threads at once.
  static std::mutex mutex;
  static std::map<std::string, unsigned long, std::less<>> hits;
  std::lock_guard lock(mutex);
  return ++hits[std::string(variable) + '\n' + std::string(name)] == nth;
}

// Holds the calling thread at an armed pause point: tells the test it is
// there (an empty "<file>.reached"), then waits for the test to make <file>.
// A test that never does lets it go after a minute, so that a failing test
// ends instead of hanging.
void pause_here() {
  const char* file = test_variable("ZEVAVED_TEST_PAUSE_FILE");
  if (file == nullptr || *file == '\0') return;
  const std::string reached = std::string(file) + ".reached";
  if (const int fd = ::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (::access(file, F_OK) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

void crash_point(std::string_view name) {
  if (auto hook = crash_hook.load()) hook(name);
  if (armed_now("ZEVAVED_TEST_PAUSE_AT", name)) pause_here();
  if (!armed_now("ZEVAVED_TEST_CRASH_AT", name)) return;
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

const char* test_variable(const char* name) { return std::getenv(name); }

}  // namespace zevaved_platform::fault

#endif
