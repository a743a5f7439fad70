#include "zevaved_core/sync/clock.h"

#include <sys/random.h>

#include <array>
#include <ctime>

namespace zevaved_core::sync {

std::int64_t SystemClock::now_ms() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

double SystemClock::jitter() {
  std::array<unsigned char, 16> b{};
  // Without entropy the retry is merely not spread; nothing depends on the
  // value being random for safety.
  if (getentropy(b.data(), b.size()) != 0) return 0.0;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::uint64_t high = 0;
  for (int i = 0; i < 8; ++i) high = high << 8 | b[i];
  return static_cast<double>(high >> 11) / 9007199254740992.0;
}

}  // namespace zevaved_core::sync
