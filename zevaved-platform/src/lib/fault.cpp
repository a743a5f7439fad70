// Test-only fault hooks; see fault.h.
#include "zevaved_platform/fault.h"

#ifdef ZEVAVED_FAULT_HOOKS

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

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

void crash_point(std::string_view name) {
  if (auto hook = crash_hook.load()) hook(name);
  const char* wanted = test_variable("ZEVAVED_TEST_CRASH_AT");
  if (wanted == nullptr) return;
  std::string_view spec(wanted);
  unsigned long nth = 1;
  // A point whose own name holds a colon ("placement-entry-applied:2") is
  // armed by its whole name too; otherwise the text after the last colon
  // counts the hits.
  if (auto colon = spec.rfind(':'); spec != name && colon != std::string_view::npos) {
    nth = std::strtoul(std::string(spec.substr(colon + 1)).c_str(), nullptr, 10);
    spec = spec.substr(0, colon);
  }
  if (spec != name) return;
  // Points may be reached from several writer threads at once.
  static std::mutex mutex;
  static std::map<std::string, unsigned long, std::less<>> hits;
  {
    std::lock_guard lock(mutex);
    if (++hits[std::string(name)] != nth) return;
  }
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

const char* test_variable(const char* name) { return std::getenv(name); }

}  // namespace zevaved_platform::fault

#endif
