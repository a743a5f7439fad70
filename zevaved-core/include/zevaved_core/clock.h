#pragma once
#include <cstdint>

namespace zevaved_core {

// Wall-clock time in whole seconds since the Unix epoch; 0 when the clock
// reads before 1970. Every time column of the state database holds this.
std::uint64_t unix_seconds();

}  // namespace zevaved_core
