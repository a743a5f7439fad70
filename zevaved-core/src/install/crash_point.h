#pragma once
// Named crash points for the crash tests of installs. In test builds
// (ZEVAVED_FAULT_HOOKS) the process kills itself with SIGKILL when it reaches
// the point named by the environment variable ZEVAVED_TEST_CRASH_AT, given as
// "<name>" (the first time it is reached) or "<name>:<n>" (the n-th time).
// Release builds compile every point away.
#include <string_view>

namespace zevaved_core::install::detail {

#ifdef ZEVAVED_FAULT_HOOKS
void crash_point(std::string_view name);
#else
inline void crash_point(std::string_view) {}
#endif

}  // namespace zevaved_core::install::detail
