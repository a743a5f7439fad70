#pragma once
// The clock the sync engine runs on: the wall clock in milliseconds and a
// random fraction that spreads retries apart. Tests give the engine their own.
#include <chrono>
#include <cstdint>

namespace zevaved_core::sync {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t now_ms() = 0;
  // A value in [0, 1).
  virtual double jitter() = 0;
  // The monotonic clock, for lifetimes measured from a moment of a call;
  // the system's steady clock unless a test moves it.
  virtual std::chrono::steady_clock::time_point monotonic() { return std::chrono::steady_clock::now(); }
};

class SystemClock final : public Clock {
 public:
  // The system wall clock, rounded down to the millisecond; 0 before 1970.
  std::int64_t now_ms() override;
  // The top 53 bits of a fresh random version-4 UUID read as a big-endian
  // number, divided by 2^53. The four version bits fall among them.
  double jitter() override;
};

}  // namespace zevaved_core::sync
