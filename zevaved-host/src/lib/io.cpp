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
  // The English description whatever the locale, like every other error text.
  const char* desc = ::strerrordesc_np(error);
  std::string text = desc ? desc : "Unknown error " + std::to_string(error);
  return IoError{kind_of_errno(error), text + " (os error " + std::to_string(error) + ")", error};
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace zevaved_host
