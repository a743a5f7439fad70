#pragma once
// The host's listening socket and the client's connection to it. Both ends
// insist on a runtime folder private to the user and on a peer of the same
// user, so that nobody else can talk to a host or pose as one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_host/io.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::unix {

inline constexpr std::string_view RUNTIME_DIR_NOT_PRIVATE = "runtime directory is not private to this user";
inline constexpr std::string_view ENDPOINT_NOT_SOCKET = "endpoint path is not a socket";
inline constexpr std::string_view ENDPOINT_IN_USE = "another process answers at the endpoint";
inline constexpr std::string_view PEER_DIFFERENT_USER = "endpoint peer is a different user";

inline constexpr std::chrono::seconds CLIENT_RECEIVE_TIMEOUT{30};

class Listener {
 public:
  // Binds the profile's endpoint inside its private runtime folder (created
  // 0700 when missing); the socket file gets mode 0600. A leftover socket of
  // an earlier host is replaced, but only when nothing answers on it.
  static std::expected<Listener, IoError> bind(const Profile& profile);

  Listener(Listener&& other) noexcept
      : endpoint_(std::move(other.endpoint_)),
        device_(other.device_),
        inode_(other.inode_),
        fd_(std::move(other.fd_)),
        wait_micros_(other.wait_micros_.load()) {}

  // An accepted connection (blocking), taken as soon as it arrives; none when
  // nothing acceptable arrived within `timeout`, or when the peer is another
  // user, whose connection is closed without a word. Several threads may wait
  // at once, each connection goes to one of them; they are meant to wait
  // with the same `timeout`.
  std::expected<std::optional<Fd>, IoError> accept_timeout(std::chrono::nanoseconds timeout) const;

  // Removes the socket file, only while it is still the one this listener bound.
  void remove_endpoint() const;

  const std::string& endpoint() const { return endpoint_; }
  int fd() const { return fd_.get(); }

 private:
  Listener(std::string endpoint, std::uint64_t device, std::uint64_t inode, Fd fd)
      : endpoint_(std::move(endpoint)), device_(device), inode_(inode), fd_(std::move(fd)) {}
  std::string endpoint_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
  Fd fd_;
  // The receive time-out set on the socket, in microseconds (0: none yet).
  mutable std::atomic<long long> wait_micros_ = 0;
};

class Connection {
 public:
  // Connects to a host's socket. The socket's folder must be private to this
  // user (its absence is returned as not found: no host runs) and the peer
  // must run as this user. Receives time out after 30 seconds.
  static std::expected<Connection, IoError> connect(std::string_view path);

  int fd() const { return fd_.get(); }
  Fd release() { return std::move(fd_); }

 private:
  explicit Connection(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

// Checks that a folder (not followed if it is a link) is a directory owned by
// the effective user with no group or other permission bits.
std::expected<void, IoError> check_private_dir(const std::filesystem::path& dir);

}  // namespace zevaved_host::unix
