#include "crash_point.h"

#ifdef ZEVAVED_FAULT_HOOKS

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace zevaved_core::install::detail {

void crash_point(std::string_view name) {
  const char* wanted = std::getenv("ZEVAVED_TEST_CRASH_AT");
  if (wanted == nullptr) return;
  std::string_view spec(wanted);
  unsigned long nth = 1;
  if (auto colon = spec.rfind(':'); colon != std::string_view::npos) {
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
  // A kill, not an exit: no destructor, no buffered write and no rollback runs.
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);
}

}  // namespace zevaved_core::install::detail

#endif
