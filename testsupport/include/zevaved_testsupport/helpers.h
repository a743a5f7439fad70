#pragma once
// Small helpers that tests of every module share: waiting for a condition
// that another process or thread brings about, work that a planted pipe must
// not hold, reading or writing a file whole, a socket file, and a folder or
// file that refuses every write.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace zevaved_testsupport {

// True once `predicate` holds, polling every 20 ms until `within` has passed;
// the predicate is asked once more at the deadline so a late success counts.
template <class F>
bool eventually(F&& predicate, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

// What `work` gives, or nothing when it has not finished within 20 seconds
// because it opened the pipe at `pipe` and waits for a writer: the pipe is
// then opened and closed again, so that the reader meets its end, and the
// work is waited for.
template <class F>
auto unless_held_by(const std::filesystem::path& pipe, F&& work) -> std::optional<decltype(work())> {
  auto done = std::async(std::launch::async, std::forward<F>(work));
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return done.get();
  const int writer = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (writer >= 0) ::close(writer);
  done.wait();
  return std::nullopt;
}

// Leaves a unix socket file at `path` (its socket closed); false when the
// path is too long for one or the socket could not be made.
inline bool make_socket_file(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& bytes = path.native();
  if (bytes.size() >= sizeof address.sun_path) return false;
  std::copy(bytes.begin(), bytes.end(), address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// The file's bytes, or an empty text when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the file's folders, then writes the bytes as its whole content.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Makes a folder refuse new entries, renames and removals inside it until
// destroyed: its write permission is taken away and, for a process that
// writes anyway (root), the folder is also marked immutable. `locked()` says
// whether the folder really refuses a new file; a file system that allows
// neither leaves it writable.
//
// Given a file, only the file refuses: it is marked immutable, so that it
// cannot be replaced even in a folder that takes writes (no permission bit
// of a file stops a rename over it). That needs the superuser; `locked()`
// says whether it was done.
class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    struct stat st{};
    if (::stat(folder_.c_str(), &st) != 0) return;
    if (S_ISREG(st.st_mode)) {
      file_ = true;
      immutable_ = setImmutable(true);
      return;
    }
    mode_ = st.st_mode & 07777;
    ::chmod(folder_.c_str(), *mode_ & ~0222);
    if (refusesWrites()) return;
    immutable_ = setImmutable(true);
  }
  ~UnwritableFolder() {
    if (immutable_) setImmutable(false);
    if (mode_) ::chmod(folder_.c_str(), *mode_);
  }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  bool locked() const { return file_ ? immutable_ : refusesWrites(); }

 private:
  bool refusesWrites() const {
    const std::filesystem::path probe = folder_ / ".write-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }
  bool setImmutable(bool on) const {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_CLOEXEC | (file_ ? 0 : O_DIRECTORY));
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::filesystem::path folder_;
  std::optional<mode_t> mode_;
  bool immutable_ = false;
  bool file_ = false;
};

}  // namespace zevaved_testsupport
