#pragma once
// Thin wrappers over the system calls the platform layer makes: each one
// consults the test fault hooks first, and reports failure as -1 with errno
// set, exactly like the call it wraps.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zevaved_platform/fault.h"
#include "zevaved_platform/node_id.h"

namespace zevaved_platform::sys {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Owns a directory stream.
class UniqueDir {
 public:
  explicit UniqueDir(DIR* d) : d_(d) {}
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;
  ~UniqueDir() {
    if (d_) ::closedir(d_);
  }
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

// A folder that is listed, read through or flushed.
inline constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A folder only passed through on the way to another: it needs the right to
// search it alone, as in a home inside a folder that others may enter but
// not list. The descriptor serves the *at calls and fstat, never a read.
// A link is refused as with kDirFlags (ENOTDIR: O_DIRECTORY holds).
inline constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK keeps a FIFO from blocking the open.
inline constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// What the layer needs of a node's metadata.
struct Meta {
  std::uint32_t mode = 0;
  std::uint64_t nlink = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  NodeId id;
  bool is_dir() const { return S_ISDIR(mode); }
  bool is_reg() const { return S_ISREG(mode); }
  bool is_link() const { return S_ISLNK(mode); }
};

inline bool fail(fault::Point p) {
  int e = fault::take(p);
  if (e < 0) return false;
  errno = e;
  return true;
}

inline int openat(int dir, const char* name, int flags, mode_t mode = 0) {
  if (fail(fault::Point::Open)) return -1;
  int fd;
  do fd = ::openat(dir, name, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// statx of an entry (never following a final link) or, with an empty name,
// of the descriptor itself. The birth time is absent when the file system
// does not report one.
int stat_at(int dir, const char* name, Meta& out);
inline int stat_fd(int fd, Meta& out) { return stat_at(fd, "", out); }

// The inode generation number of the node open at `fd`, where its file
// system reports one (ext4, btrfs, xfs and others; not tmpfs). File systems
// hand a removed node's inode number to the next node they create, often
// with the same coarse birth-time tick, so only the generation tells a
// folder re-created at once from the one it replaced. Absent wherever the
// system refuses the request: never an error.
std::optional<std::uint64_t> generation(int fd);

// Sets meta.id.extra to the generation of the entry `name` of `dir` whose
// metadata `meta` holds. Only a directory or regular file is opened, read-
// only, non-blocking and refusing a link; when the open fails, or the node
// opened is not the one `meta` describes (it was replaced in between),
// extra stays absent.
void add_entry_generation(int dir, const char* name, Meta& meta);

inline int mkdirat(int dir, const char* name, mode_t mode) {
  if (fail(fault::Point::Mkdir)) return -1;
  return ::mkdirat(dir, name, mode);
}

inline int unlinkat(int dir, const char* name, int flags) {
  if (fail(fault::Point::Unlink)) return -1;
  return ::unlinkat(dir, name, flags);
}

inline int symlinkat(const char* target, int dir, const char* name) {
  if (fail(fault::Point::Symlink)) return -1;
  return ::symlinkat(target, dir, name);
}

inline ssize_t readlinkat(int dir, const char* name, char* buf, std::size_t n) {
  if (fail(fault::Point::ReadLink)) return -1;
  return ::readlinkat(dir, name, buf, n);
}

// Changes the mode of an entry named relative to `dir`, never following a
// final link (the system refuses a link with EOPNOTSUPP).
inline int fchmodat_nofollow(int dir, const char* name, mode_t mode) {
  if (fail(fault::Point::Chmod)) return -1;
  return ::fchmodat(dir, name, mode, AT_SYMLINK_NOFOLLOW);
}

inline int fchmod(int fd, mode_t mode) {
  if (fail(fault::Point::Chmod)) return -1;
  return ::fchmod(fd, mode);
}

// Flushes a file or directory to stable storage.
inline int fsync(int fd) {
  if (fail(fault::Point::Fsync)) return -1;
  return ::fsync(fd);
}

#ifdef __linux__
// Flushes everything written to the volume of `fd`, and waits for it.
inline int syncfs(int fd) {
  if (fail(fault::Point::FlushVolume)) return -1;
  return ::syncfs(fd);
}
#endif

inline int fstatfs(int fd, struct statfs& out) {
  if (fail(fault::Point::Statfs)) return -1;
  return ::fstatfs(fd, &out);
}

inline int statfs(const char* path, struct statfs& out) {
  if (fail(fault::Point::Statfs)) return -1;
  return ::statfs(path, &out);
}

inline int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (fail(fault::Point::Replace)) return -1;
  return ::renameat(from_dir, from, to_dir, to);
}

inline int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (fail(flags & RENAME_EXCHANGE ? fault::Point::RenameExchange : fault::Point::RenameNoReplace))
    return -1;
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

inline ssize_t read(int fd, char* buf, std::size_t n) {
  if (fail(fault::Point::Read)) return -1;
  ssize_t r;
  do r = ::read(fd, buf, n);
  while (r < 0 && errno == EINTR);
  return r;
}

inline ssize_t write(int fd, const char* buf, std::size_t n) {
  int e = fault::take(fault::Point::Write);
  if (e == 0) return 0;  // a write that accepts no byte
  if (e > 0) {
    errno = e;
    return -1;
  }
  return ::write(fd, buf, n);
}

// Runs the callbacks of a moment (see fault::Point).
inline void moment(fault::Point p) { (void)fault::take(p); }

}  // namespace zevaved_platform::sys
