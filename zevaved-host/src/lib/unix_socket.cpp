// The host's Unix-domain socket: binding in a private runtime folder,
// accepting only peers of the same user, and the client connection.
#include "zevaved_host/unix_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "zevaved_platform/runtime_folder.h"

namespace zevaved_host::unix {

namespace fs = std::filesystem;

namespace {

IoError permission_denied(std::string text) { return IoError::custom(IoKind::PermissionDenied, std::move(text)); }

std::expected<sockaddr_un, IoError> socket_address(std::string_view path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(IoError::custom(IoKind::InvalidInput, "paths must not contain interior null bytes"));
  if (path.size() >= sizeof addr.sun_path)
    return std::unexpected(IoError::custom(IoKind::InvalidInput, "path must be shorter than SUN_LEN"));
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

std::expected<Fd, IoError> stream_socket() {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return std::unexpected(IoError::from_errno(errno));
  return fd;
}

// The effective user id of the process at the other end of a connected socket.
std::expected<uid_t, IoError> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(IoError::from_errno(errno));
  return cred.uid;
}

std::expected<Fd, IoError> connect_to(std::string_view path) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  auto fd = stream_socket();
  if (!fd) return std::unexpected(fd.error());
  if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return std::move(*fd);
}

// A directory itself (not a link to one), ours, with no group or other access.
// The folder is named with the cause and the way out, so that the user knows
// which one to fix and how: another account's folder (made first in /tmp) is
// theirs, and only another runtime folder gets this user on.
std::expected<void, IoError> require_private(const struct stat& st, const fs::path& dir) {
  if (auto refused = zevaved_platform::runtime_folder::refusal(st))
    return std::unexpected(permission_denied(std::string(RUNTIME_DIR_NOT_PRIVATE) + ": " + refused->text(dir)));
  return {};
}

}  // namespace

std::expected<void, IoError> check_private_dir(const fs::path& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return require_private(st, dir);
}

std::expected<Listener, IoError> Listener::bind(const Profile& profile) {
  struct stat st;
  if (::lstat(profile.runtime_dir.c_str(), &st) != 0) {
    if (auto made = profile::create_private_dir(profile.runtime_dir); !made) return std::unexpected(made.error());
  }
  if (auto priv = check_private_dir(profile.runtime_dir); !priv) return std::unexpected(priv.error());

  auto endpoint = profile.endpoint();
  if (!endpoint) return std::unexpected(endpoint.error());

  if (::lstat(endpoint->c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return std::unexpected(
          IoError::custom(IoKind::AlreadyExists, std::string(ENDPOINT_NOT_SOCKET) + ": " + *endpoint));
    // We hold the lease, so a socket here is normally a dead host's leftover.
    // If something still answers, it is not ours to take over.
    auto probe = connect_to(*endpoint);
    if (probe) return std::unexpected(IoError::custom(IoKind::AddrInUse, std::string(ENDPOINT_IN_USE)));
    if (probe.error().os_error == ECONNREFUSED) {
      if (::unlink(endpoint->c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::from_errno(errno));
    } else if (probe.error().os_error != ENOENT) {
      return std::unexpected(probe.error());
    }
  }

  auto addr = socket_address(*endpoint);
  if (!addr) return std::unexpected(addr.error());
  auto fd = stream_socket();
  if (!fd) return std::unexpected(fd.error());
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(fd->get(), SOMAXCONN) != 0 || ::chmod(endpoint->c_str(), 0600) != 0)
    return std::unexpected(IoError::from_errno(errno));
#ifndef __linux__
  // Accepts follow a poll here: a connection gone before its accept must not
  // leave the accept waiting.
  int on = 1;
  if (::ioctl(fd->get(), FIONBIO, &on) != 0) return std::unexpected(IoError::from_errno(errno));
#endif
  if (::lstat(endpoint->c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
  return Listener(std::move(*endpoint), st.st_dev, st.st_ino, std::move(*fd));
}

std::expected<std::optional<Fd>, IoError> Listener::accept_timeout(std::chrono::nanoseconds timeout) const {
#ifdef __linux__
  // Threads wait in the accept itself: the system wakes one of them for each
  // connection (a poll would wake them all, and all but one for nothing), and
  // the listener's receive time-out gives the caller its turn back after
  // `timeout` for its idle and stop checks. The time-out is set again only
  // when another one is asked for.
  const long long micros = std::max<long long>(std::chrono::ceil<std::chrono::microseconds>(timeout).count(), 1);
  if (wait_micros_.exchange(micros) != micros) {
    timeval tv{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
    if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
      wait_micros_.store(0);
      return std::unexpected(IoError::from_errno(errno));
    }
  }
#else
  // Wait on the socket rather than sleeping the turn out, so that a client is
  // taken the moment it connects while the caller still gets its turn back
  // after `timeout` for its idle and stop checks.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_.get(), POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
    if (n > 0) break;
    if (n == 0) return std::optional<Fd>();
    if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    // A signal: the wait resumes for the rest of the turn.
  }
#endif
  Fd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn.valid()) {
    const int err = errno;
    // The wait ran out, readiness vanished before the accept (a peer that
    // gave up), or a signal cut it short: nothing to accept this turn.
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) return std::optional<Fd>();
    return std::unexpected(IoError::from_errno(err));
  }
#ifndef __linux__
  // Elsewhere an accepted socket inherits the listener's non-blocking mode;
  // Linux never passes it on.
  int off = 0;
  if (::ioctl(conn.get(), FIONBIO, &off) != 0) return std::unexpected(IoError::from_errno(errno));
#endif
  auto uid = peer_uid(conn.get());
  static const uid_t self = ::geteuid();
  if (!uid || *uid != self) return std::optional<Fd>();  // closed without a word
  return std::optional<Fd>(std::move(conn));
}

void Listener::remove_endpoint() const {
  struct stat st;
  if (::lstat(endpoint_.c_str(), &st) != 0) return;
  if (st.st_dev == device_ && st.st_ino == inode_) ::unlink(endpoint_.c_str());
}

std::expected<Connection, IoError> Connection::connect(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const fs::path parent = (slash == std::string_view::npos || slash == 0) ? fs::path("/")
                                                                           : fs::path(path.substr(0, slash));
  struct stat st;
  if (::lstat(parent.c_str(), &st) != 0) {
    IoError err = IoError::from_errno(errno);
    if (err.kind == IoKind::NotFound) return std::unexpected(err);  // no host runs
    err.kind = IoKind::PermissionDenied;
    return std::unexpected(err);
  }
  if (auto priv = require_private(st, parent); !priv) return std::unexpected(priv.error());

  auto fd = connect_to(path);
  if (!fd) return std::unexpected(fd.error());
  auto uid = peer_uid(fd->get());
  if (!uid) return std::unexpected(uid.error());
  if (*uid != ::geteuid()) return std::unexpected(permission_denied(std::string(PEER_DIFFERENT_USER)));
  timeval tv{static_cast<time_t>(CLIENT_RECEIVE_TIMEOUT.count()), 0};
  if (::setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    return std::unexpected(IoError::from_errno(errno));
  return Connection(std::move(*fd));
}

}  // namespace zevaved_host::unix
