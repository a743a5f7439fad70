// Test-only fault hooks; see fault.h.
#include "zevaved_platform/fault.h"

#ifdef ZEVAVED_FAULT_HOOKS

#include <map>
#include <mutex>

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

}  // namespace zevaved_platform::fault

#endif
