#pragma once
// What an atomic writer of this program leaves when it is killed while it
// writes: its temporary, marked as its own, for the tests of every walk and
// sweep that must tell it from a file of the user's named the same.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

#include "zevaved_platform/root.h"

namespace zevaved_testsupport {

// Creates the file `path` (never over an existing one) holding `bytes`,
// marked as an atomic writer's temporary; false when any step fails.
inline bool leave_write_temporary(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool done = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                    zevaved_platform::mark_write_temporary(fd);
  return ::close(fd) == 0 && done;
}

}  // namespace zevaved_testsupport
