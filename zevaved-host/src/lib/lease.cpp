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
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(IoError::from_errno(errno));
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
