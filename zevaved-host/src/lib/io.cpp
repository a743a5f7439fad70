#include "zevaved_host/io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "zevaved_platform/fault.h"

namespace zevaved_host {

IoKind kind_of_errno(int error) {
  switch (error) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case EADDRINUSE: return IoKind::AddrInUse;
    case EAGAIN: return IoKind::WouldBlock;
    case EINVAL: return IoKind::InvalidInput;
    case ETIMEDOUT: return IoKind::TimedOut;
    case EPIPE: return IoKind::BrokenPipe;
    case ECONNRESET: return IoKind::ConnectionReset;
    case ECONNREFUSED: return IoKind::ConnectionRefused;
    case EINTR: return IoKind::Interrupted;
    default: return IoKind::Other;
  }
}

IoError IoError::from_errno(int error) {
  // The English description whatever the locale, like every other error text.
  const char* desc = ::strerrordesc_np(error);
  std::string text = desc ? desc : "Unknown error " + std::to_string(error);
  return IoError{kind_of_errno(error), text + " (os error " + std::to_string(error) + ")", error};
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<std::string, zevaved_platform::OutsideReadError> read_whole_file(const std::filesystem::path& path,
                                                                               std::uint64_t limit) {
  return zevaved_platform::read_outside_file(path, limit);
}

std::string read_failure_text(const zevaved_platform::OutsideReadError& error) {
  using Refusal = zevaved_platform::OutsideReadError::Kind;
  if (error.kind == Refusal::Missing || error.kind == Refusal::Unreadable)
    return IoError::from_errno(error.os_error).text();
  return error.reason();
}

int write_all(int fd, std::string_view bytes) {
  namespace fault = zevaved_platform::fault;
  if (int injected = fault::take(fault::Point::Write); injected >= 0) return injected ? injected : EIO;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

int sync_fd(int fd) {
  namespace fault = zevaved_platform::fault;
  if (int injected = fault::take(fault::Point::Fsync); injected >= 0) return injected;
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

void sync_dir(const std::filesystem::path& dir) {
  Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.valid()) sync_fd(fd.get());
}

}  // namespace zevaved_host
