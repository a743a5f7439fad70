#include "zevaved_core/sync/clock.h"

#include <ctime>

#include "zevaved_contracts/text.h"
#include "zevaved_core/uuid.h"

namespace zevaved_core::sync {

std::int64_t SystemClock::now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

double SystemClock::jitter() {
  // Without entropy the retry is merely not spread; nothing depends on the
  // value being random for safety.
  auto id = random_uuid();
  if (!id) return 0.0;
  std::uint64_t high = 0;
  int digits = 0;
  for (char c : *id) {
    if (c == '-') continue;
    high = high << 4 | static_cast<std::uint64_t>(zevaved_contracts::hex_digit(c));
    if (++digits == 16) break;
  }
  return static_cast<double>(high >> 11) / 9007199254740992.0;
}

}  // namespace zevaved_core::sync
