#pragma once
// Running part of a test as an ordinary user: root reads and writes files
// whatever their modes say.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace zevaved_testsupport {

// Runs `body` in a child process as an ordinary user (root would write
// read-only files all the same): as user 65534 in `dir` when the test runs as
// root. The child's exit status, or -1 when it did not exit.
inline int as_ordinary_user(const std::filesystem::path& dir, const std::function<int()>& body) {
  if (::geteuid() == 0 && ::chown(dir.c_str(), 65534, 65534) != 0) return -1;
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                             ::setresuid(65534, 65534, 65534) != 0))
      ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace zevaved_testsupport
