// The host socket and its frames.
#include "ruroz_engine_client/host_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "zevaved_platform/error.h"
#include "zevaved_platform/runtime_folder.h"

namespace ruroz {

namespace {

constexpr std::size_t kMaxPathBytes = 103;
constexpr std::string_view kNotJSON = "the host sent a frame that is not JSON";

// The process at the other end of a connected Unix socket; nothing when the
// system does not say.
std::optional<ucred> peerOf(int descriptor) {
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return std::nullopt;
  return peer;
}

}  // namespace

namespace HostFrame {

EngineResult<std::string> encode(const JSONValue& value) {
  // A value the writer refuses (a non-finite number) cannot go out either,
  // for the writer's own cause.
  auto body = value.write();
  if (!body) return std::unexpected(EngineError::unwritableRequest(std::move(body.error())));
  if (body->size() > maximumLength) return std::unexpected(EngineError::frameTooLarge());
  std::string out;
  out.reserve(4 + body->size());
  const auto n = static_cast<std::uint32_t>(body->size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += *body;
  return out;
}

EngineResult<std::size_t> length(std::string_view header) {
  if (header.size() != 4) return std::unexpected(EngineError::protocolViolation("short frame header"));
  std::uint32_t n = 0;
  for (unsigned char b : header) n = (n << 8) | b;
  if (n > maximumLength) return std::unexpected(EngineError::protocolViolation("oversized frame"));
  return n;
}

EngineResult<JSONValue> decode(std::string_view body) {
  auto v = JSONValue::parse(body);
  if (!v) return std::unexpected(EngineError::protocolViolation(std::string(kNotJSON)));
  return std::move(*v);
}

}  // namespace HostFrame

EngineResult<void> HostSocket::requirePrivateDirectory(const std::string& dir) {
  const auto refused = zevaved_platform::runtime_folder::refusal_at(dir);
  if (!refused) {
    if (refused.error() == ENOENT) return std::unexpected(EngineError::posix("connect", ENOENT));
    return std::unexpected(EngineError::foreignEndpoint());
  }
  if (*refused)
    return std::unexpected(EngineError::foreignEndpoint(
        zevaved_platform::display_path(dir) + " " + (*refused)->reason(), (*refused)->way_out()));
  return {};
}

bool HostSocket::peerIsThisUser(int descriptor) {
  const auto peer = peerOf(descriptor);
  return peer && peer->uid == ::geteuid();
}

EngineResult<std::shared_ptr<HostSocket>> HostSocket::connect(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (auto ok = requirePrivateDirectory(folder); !ok) return std::unexpected(ok.error());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(EngineError::posix("socket", errno));
  if (path.size() > kMaxPathBytes) {
    ::close(fd);
    return std::unexpected(EngineError::endpointUnavailable("the host endpoint path is too long"));
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(EngineError::posix("connect", err));
  }
  if (const auto peer = peerOf(fd); !peer || peer->uid != ::geteuid()) {
    ::close(fd);
    // Named with the account and the process, so that the user can tell
    // which program it is; with no credentials there is nothing to name.
    if (!peer) return std::unexpected(EngineError::foreignEndpoint());
    return std::unexpected(EngineError::foreignPeer(zevaved_platform::display_path(path), peer->uid, peer->pid));
  }
  return std::make_shared<HostSocket>(fd);
}

HostSocket::HostSocket(int descriptor) : descriptor_(descriptor) {}

HostSocket::~HostSocket() { close(); }

int HostSocket::current() const {
  std::lock_guard guard(lock_);
  return descriptor_;
}

bool HostSocket::isOpen() const { return current() >= 0; }

void HostSocket::setReadTimeout(std::optional<double> seconds) {
  const int fd = current();
  if (fd < 0) return;
  timeval tv{};
  if (seconds && std::isfinite(*seconds) && *seconds > 0) {
    const double whole = std::trunc(*seconds);
    tv.tv_sec = static_cast<time_t>(whole);
    tv.tv_usec = static_cast<suseconds_t>((*seconds - whole) * 1000000.0);
  }
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

EngineResult<void> HostSocket::write(const JSONValue& value) {
  auto frame = HostFrame::encode(value);
  if (!frame) return std::unexpected(frame.error());
  return writeAll(*frame);
}

EngineResult<void> HostSocket::writeAll(std::string_view bytes) {
  const int fd = current();
  if (fd < 0) return std::unexpected(EngineError::connectionClosed());
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a closed peer reports EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET || errno == EBADF) return std::unexpected(EngineError::connectionClosed());
      return std::unexpected(EngineError::posix("write", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

EngineResult<std::string> HostSocket::readExactly(std::size_t n) {
  const int fd = current();
  if (fd < 0) return std::unexpected(EngineError::connectionClosed());
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r == 0) return std::unexpected(EngineError::connectionClosed());
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::unexpected(EngineError::timedOut());
      if (errno == ECONNRESET || errno == EBADF || errno == ENOTCONN)
        return std::unexpected(EngineError::connectionClosed());
      return std::unexpected(EngineError::posix("read", errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

EngineResult<JSONValue> HostSocket::read() {
  auto header = readExactly(4);
  if (!header) return std::unexpected(header.error());
  auto n = HostFrame::length(*header);
  if (!n) return std::unexpected(n.error());
  auto body = readExactly(*n);
  if (!body) return std::unexpected(body.error());
  return HostFrame::decode(*body);
}

void HostSocket::close() {
  int fd;
  {
    std::lock_guard guard(lock_);
    fd = descriptor_;
    descriptor_ = -1;
  }
  if (fd >= 0) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }
}

void HostSocket::interrupt() {
  const int fd = current();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool HostSocket::idleAndOpen() const {
  const int fd = current();
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

}  // namespace ruroz
