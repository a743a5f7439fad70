// Reading a file that the user or another program owns, by its path.
#include "zevaved_platform/outside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "sys.h"
#include "zevaved_platform/error.h"

namespace zevaved_platform {

namespace {

constexpr std::string_view kSpecialNot = "a special file (a pipe, socket or device), not ";
constexpr std::string_view kLinkNotFollowed = "a symbolic link, not followed";
constexpr std::string_view kLargerThanLimit = "larger than ";
constexpr std::string_view kLimitNotRead = ", not read";

OutsideReadError outside_failure(int err) {
  // A missing folder on the way, or a link that leads nowhere, is nothing
  // there.
  const bool missing = err == ENOENT || err == ENOTDIR;
  return {missing ? OutsideReadError::Kind::Missing : OutsideReadError::Kind::Unreadable, err, 0};
}

// The file's status once it is known to be a regular file; the refusal of
// anything else.
std::expected<struct ::stat, OutsideReadError> regular_status(int fd, std::string_view use) {
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(outside_failure(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(OutsideReadError{OutsideReadError::Kind::Unreadable, EISDIR, 0});
  if (!S_ISREG(st.st_mode)) return std::unexpected(OutsideReadError{OutsideReadError::Kind::Special, 0, 0, use});
  return st;
}

}  // namespace

std::string OutsideReadError::reason() const {
  switch (kind) {
    case Kind::Special: return std::string(kSpecialNot) + std::string(use);
    case Kind::TooLarge: return std::string(kLargerThanLimit) + size_text(limit) + std::string(kLimitNotRead);
    case Kind::Unreadable:
      if (os_error == ELOOP) return std::string(kLinkNotFollowed);
      break;
    case Kind::Missing: break;
  }
  return std::error_code(os_error, std::generic_category()).message();
}

std::string OutsideReadError::text(const std::filesystem::path& file) const {
  return display_path(file) + ": " + reason();
}

std::string size_text(std::uint64_t bytes) {
  if (bytes != 0 && bytes % 1'000'000 == 0) return std::to_string(bytes / 1'000'000) + " MB";
  if (bytes != 0 && bytes % 1'000 == 0) return std::to_string(bytes / 1'000) + " KB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

namespace {

// The one open and read behind every form: the whole file (no `enough`),
// whose size is checked before it is read, or its head; or, with `piece`,
// the whole file handed over a piece at a time and never gathered.
std::expected<std::string, OutsideReadError> read_outside(int folder_fd, const std::filesystem::path& path,
                                                          std::uint64_t limit,
                                                          FinalLink link,
                                                          const std::function<bool(std::string_view)>* enough,
                                                          struct ::stat* status,
                                                          const std::function<bool(std::string_view)>* piece = nullptr) {
  // Without blocking, so that a pipe opens at once and is refused below
  // before anything reads from it; O_NOCTTY keeps a terminal device from
  // becoming this process's.
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
  // The plain system calls, out of the fault hooks' count: a test that
  // fails the n-th open of a skill's files is not shifted by these reads.
  sys::UniqueFd fd;
  do fd.reset(::openat(folder_fd, path.c_str(), flags));
  while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) {
    const int err = errno;
    // Links that go round in a loop lead to nothing.
    if (err == ELOOP && link == FinalLink::Follow)
      return std::unexpected(OutsideReadError{OutsideReadError::Kind::Missing, err, 0});
    return std::unexpected(outside_failure(err));
  }
  const auto regular = regular_status(fd.get(), "read");
  if (!regular) return std::unexpected(regular.error());
  const struct ::stat& st = *regular;
  if (status) *status = st;
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(st.st_size, 0));
  if (!enough && size > limit) return std::unexpected(OutsideReadError{OutsideReadError::Kind::TooLarge, 0, limit});

  std::string out;
  if (!enough && !piece) out.reserve(static_cast<std::size_t>(size));
  char buf[65536];
  // A head is read in smaller steps: most heads are a few hundred bytes.
  const std::size_t step = enough ? 16384 : sizeof buf;
  while (true) {
    // Up to the limit, then one byte more: a byte past it tells a file that
    // is larger (or grew past it since the stat).
    const std::uint64_t room = out.size() < limit ? limit - out.size() : 1;
    const ssize_t n = ::read(fd.get(), buf, static_cast<std::size_t>(std::min<std::uint64_t>(step, room)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(outside_failure(errno));
    }
    if (n == 0) break;
    if (piece) {
      if (!(*piece)(std::string_view(buf, static_cast<std::size_t>(n)))) break;
      continue;
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::unexpected(OutsideReadError{OutsideReadError::Kind::TooLarge, 0, limit});
    if (enough && (*enough)(out)) break;
  }
  return out;
}

}  // namespace

std::expected<int, OutsideReadError> open_outside_file(const std::filesystem::path& path, int flags, unsigned mode) {
  const int access = flags & O_ACCMODE;
  const std::string_view use = access == O_RDONLY ? "read" : access == O_WRONLY ? "written" : "opened";
  sys::UniqueFd fd;
  do fd.reset(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
  while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) {
    const int err = errno;
    // A pipe opened to write without blocking while no one reads it, and a
    // socket's file, refuse the open itself.
    if (err == ENXIO) return std::unexpected(OutsideReadError{OutsideReadError::Kind::Special, 0, 0, use});
    return std::unexpected(outside_failure(err));
  }
  if (auto status = regular_status(fd.get(), use); !status) return std::unexpected(status.error());
  // O_NONBLOCK means nothing to a regular file, but the descriptor may be
  // handed to a child as its standard error: it gets the usual mode.
  if (const int now = ::fcntl(fd.get(), F_GETFL); now >= 0) ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK);
  return fd.release();
}

std::expected<std::string, OutsideReadError> read_outside_tail(const std::filesystem::path& path,
                                                               std::uint64_t offset, std::uint64_t limit) {
  sys::UniqueFd fd;
  do fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) return std::unexpected(outside_failure(errno));
  const auto status = regular_status(fd.get(), "read");
  if (!status) return std::unexpected(status.error());
  const auto size = static_cast<std::uint64_t>(std::max<off_t>(status->st_size, 0));
  if (size <= offset) return std::string();
  const std::uint64_t start = size - offset > limit ? size - limit : offset;
  // Up to the size seen: lines written meanwhile are the next reader's.
  std::string out(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(outside_failure(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::expected<std::string, OutsideReadError> read_outside_file(const std::filesystem::path& path, std::uint64_t limit,
                                                               FinalLink link) {
  return read_outside(AT_FDCWD, path, limit, link, nullptr, nullptr);
}

std::expected<std::string, OutsideReadError> read_outside_file_at(int folder_fd, const std::filesystem::path& path,
                                                                  std::uint64_t limit, FinalLink link) {
  return read_outside(folder_fd, path, limit, link, nullptr, nullptr);
}

std::expected<void, OutsideReadError> stream_outside_file_at(int folder_fd, const std::filesystem::path& path,
                                                             FinalLink link,
                                                             const std::function<bool(std::string_view)>& piece) {
  auto read = read_outside(folder_fd, path, UINT64_MAX, link, nullptr, nullptr, &piece);
  if (!read) return std::unexpected(std::move(read.error()));
  return {};
}

std::expected<std::string, OutsideReadError> read_outside_head(const std::filesystem::path& path,
                                                               std::uint64_t limit,
                                                               const std::function<bool(std::string_view)>& enough,
                                                               struct ::stat* status) {
  return read_outside(AT_FDCWD, path, limit, FinalLink::Follow, &enough, status);
}

}  // namespace zevaved_platform
