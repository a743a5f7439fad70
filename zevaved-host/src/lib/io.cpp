#include "zevaved_host/io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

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
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(error, buf, sizeof buf);
  return IoError{kind_of_errno(error),
                 std::string(text) + " (os error " + std::to_string(error) + ")", error};
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace zevaved_host
