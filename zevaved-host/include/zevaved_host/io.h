#pragma once
// I/O errors and owned descriptors of the host's profile, lease, socket and
// frame code. Callers branch on the kind (not found, permission denied, held,
// end of stream...) and show the text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "zevaved_platform/outside_file.h"

namespace zevaved_host {

enum class IoKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  AddrInUse,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  UnexpectedEof,
  WriteZero,
  BrokenPipe,
  ConnectionReset,
  ConnectionRefused,
  Interrupted,
  Other,
};

struct IoError {
  IoKind kind = IoKind::Other;
  std::string message;  // the whole text shown to people
  int os_error = 0;     // the errno it came from, 0 when it did not come from the system

  // An operating-system failure: "<system text> (os error N)", kind from the number.
  static IoError from_errno(int error);
  static IoError custom(IoKind kind, std::string message) { return {kind, std::move(message), 0}; }

  const std::string& text() const { return message; }
};

IoKind kind_of_errno(int error);

// An owned file descriptor; closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Whole-file and durable-write steps of the profile's own files (profile.json,
// the passphrase vault). Each write step answers the errno of the first
// failing call; the platform layer's fault hooks for Write and Fsync apply.
// Reads a whole file of at most `limit` bytes, the platform's one way
// (zevaved_platform::read_outside_file): without blocking, a regular file
// only. A link to nothing is Missing, as no file.
std::expected<std::string, zevaved_platform::OutsideReadError> read_whole_file(const std::filesystem::path& path,
                                                                               std::uint64_t limit);
// Why a file was not read: the system's text (as IoError gives it) for a
// file missing or unreadable, the platform's reason otherwise.
std::string read_failure_text(const zevaved_platform::OutsideReadError& error);
// Writes every byte (0 on success; EIO for a write that accepts nothing).
int write_all(int fd, std::string_view bytes);
// fsync, retried on EINTR (0 on success).
int sync_fd(int fd);
// Flushes a folder's entries (a rename or link must survive a crash). Failures
// are ignored: the change itself has already happened.
void sync_dir(const std::filesystem::path& dir);

}  // namespace zevaved_host
