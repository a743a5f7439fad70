#include "zevaved_platform/outside_file.h"
#include "zevaved_host/lease.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "zevaved_host/profile.h"

namespace zevaved_host {

std::expected<std::optional<HostLease>, IoError> HostLease::try_acquire(const std::filesystem::path& state_dir) {
  if (auto made = profile::create_private_dir(state_dir); !made) return std::unexpected(made.error());
  std::filesystem::path path = state_dir / FILE_NAME;
  // Without blocking, not through a link, and only a regular file: a pipe
  // or a device in the lease's place is named, never taken for the lease.
  auto opened = zevaved_platform::open_outside_file(path, O_RDWR | O_CREAT, 0666);
  if (!opened) {
    using Refusal = zevaved_platform::OutsideReadError::Kind;
    if (opened.error().kind == Refusal::Special || opened.error().os_error == ELOOP)
      return std::unexpected(IoError::custom(IoKind::Other, opened.error().text(path)));
    return std::unexpected(IoError::from_errno(opened.error().os_error));
  }
  Fd fd(*opened);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<HostLease>();
    return std::unexpected(IoError::from_errno(errno));
  }
  return std::optional<HostLease>(HostLease(std::move(path), std::move(fd)));
}

bool HostLease::is_current() const {
  struct stat held, named;
  if (::fstat(fd_.get(), &held) != 0) return true;
  if (::stat(path_.c_str(), &named) != 0) return errno != ENOENT;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace zevaved_host
