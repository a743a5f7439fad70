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
inline std::string_view g_kill_point;

inline void count_moment(std::string_view) {
  if (++g_moments == g_kill_at) ::kill(::getpid(), SIGKILL);
}

inline void kill_at_point(std::string_view name) {
  if (name == g_kill_point) ::kill(::getpid(), SIGKILL);
}

// Runs `body` in a child process whose kill `arm` sets up first. True when
// the child was killed; false when it ran to the end.
inline bool killed_child(const std::function<void()>& arm, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    arm();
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

// Runs `body` in a child process that is killed at its `kill_at`-th moment.
// True when the child was killed; false when it ran to the end.
inline bool interrupted(const std::function<bool()>& body, int kill_at) {
  return killed_child(
      [&] {
        g_kill_at = kill_at;
        g_moments = 0;
        zevaved_platform::fault::on_crash_point(&count_moment);
      },
      body);
}

// Runs `body` in a child process that is killed the first time it reaches
// the named moment. True when the child was killed there.
inline bool interrupted_at(std::string_view point, const std::function<bool()>& body) {
  return killed_child(
      [&] {
        g_kill_point = point;
        zevaved_platform::fault::on_crash_point(&kill_at_point);
      },
      body);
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
