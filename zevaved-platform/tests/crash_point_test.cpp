#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zevaved_platform/fault.h"

#ifdef ZEVAVED_FAULT_HOOKS

namespace fault = zevaved_platform::fault;

// How many points a child process reaches before it is killed, or -1 when it
// reaches them all.
int points_before_kill(const char* armed, const std::vector<std::string>& points) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -2;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    ::setenv("ZEVAVED_TEST_CRASH_AT", armed, 1);
    for (const auto& point : points) {
      fault::crash_point(point);
      const char reached = 1;
      if (::write(pipe_fds[1], &reached, 1) != 1) ::_exit(3);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  int reached = 0;
  char byte = 0;
  while (::read(pipe_fds[0], &byte, 1) == 1) ++reached;
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -2;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return reached;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? -1 : -2;
}

TEST(CrashPoint, ArmedByNameOrByNameAndCount) {
  struct Case {
    const char* armed;
    std::vector<std::string> points;
    int reached;
  };
  const Case cases[] = {
      {"finished", {"begun", "finished", "finished"}, 1},
      {"finished:2", {"finished", "begun", "finished"}, 2},
      {"finished:3", {"finished", "finished"}, -1},
      {"other", {"finished"}, -1},
      // A point whose name ends in a count of its own is armed by that name
      // alone (its first time) and by the name with a count.
      {"entry-applied:2", {"entry-applied:1", "entry-applied:2"}, 1},
      {"entry-applied:2:2", {"entry-applied:2", "entry-applied:1", "entry-applied:2"}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(points_before_kill(c.armed, c.points), c.reached) << c.armed;
}

#endif
