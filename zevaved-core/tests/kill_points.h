#pragma once
// Running a journaled change in a child process that is killed at one named
// moment of it (the journal's "persisted", "acted", "undone", ... in order),
// so that a test can look at the disk an interruption leaves behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string_view>

#include "zevaved_core/journal/journal.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::testing {

inline int g_kill_at = 0;
inline int g_moments = 0;

inline void count_moment(std::string_view) {
  if (++g_moments == g_kill_at) ::kill(::getpid(), SIGKILL);
}

// Runs `body` in a child process that is killed at its `kill_at`-th moment.
// True when the child was killed; false when it ran to the end.
inline bool interrupted(const std::function<bool()>& body, int kill_at) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_kill_at = kill_at;
    g_moments = 0;
    zevaved_platform::fault::on_crash_point(&count_moment);
    ::_exit(body() ? 0 : 3);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  if (WIFSIGNALED(status)) {
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    return true;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return false;
}

// How many moments `body` passes when nothing stops it.
inline int moments_of(const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    g_kill_at = 0;
    g_moments = 0;
    zevaved_platform::fault::on_crash_point(&count_moment);
    ::_exit(body() ? std::min(g_moments, 200) : 255);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 255);
  return WEXITSTATUS(status);
}

}  // namespace zevaved_core::testing
