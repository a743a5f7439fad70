#include "zevaved_platform/folder_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "sys.h"

namespace zevaved_platform {

namespace {

// A holder keeps the lock for the few milliseconds of one save: the first
// tries come soon, later ones less often.
constexpr auto kFirstRetry = std::chrono::milliseconds(1);
constexpr auto kLongestRetry = std::chrono::milliseconds(20);

bool same_node(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

Result<std::optional<FolderLock>> FolderLock::take(const std::filesystem::path& folder,
                                                   std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = kFirstRetry;
  const auto failed = [&](int err) { return std::unexpected(Error::io(op::kLock, folder.native(), err)); };
  for (;;) {
    sys::UniqueFd fd(::open(folder.c_str(), sys::kDirFlags));
    if (!fd.valid()) return failed(errno);
    int locked;
    do locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked == 0) {
      // The folder locked is the one the path names now, or the lock guards
      // a folder no writer reaches by that path any more.
      struct stat held, named;
      if (::fstat(fd.get(), &held) != 0) return failed(errno);
      if (::lstat(folder.c_str(), &named) != 0) return failed(errno);
      if (same_node(held, named)) return std::optional<FolderLock>(FolderLock(fd.release(), folder));
    } else if (errno != EWOULDBLOCK) {
      return failed(errno);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<FolderLock>();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestRetry);
  }
}

Result<bool> FolderLock::still_at_path() const {
  struct stat held, named;
  if (::fstat(fd_, &held) != 0) return std::unexpected(Error::io(op::kLock, folder_.native(), errno));
  if (::lstat(folder_.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(Error::io(op::kLock, folder_.native(), errno));
  }
  return same_node(held, named);
}

std::optional<FolderLock::Holder> FolderLock::holder(const std::filesystem::path& folder) {
  struct stat node {};
  if (::lstat(folder.c_str(), &node) != 0) return std::nullopt;
  // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF", the device's numbers
  // in hex; a waiter's line has "->" after the number.
  std::ifstream locks("/proc/locks");
  std::string line;
  std::optional<int> pid;
  while (!pid && std::getline(locks, line)) {
    std::istringstream words(line);
    std::string number, kind, advice, mode, holder, device;
    words >> number >> kind;
    if (kind == "->") continue;
    words >> advice >> mode >> holder >> device;
    if (kind != "FLOCK" || mode != "WRITE") continue;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(device.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) continue;
    if (major_number != major(node.st_dev) || minor_number != minor(node.st_dev) || inode != node.st_ino) continue;
    char* end = nullptr;
    const long value = std::strtol(holder.c_str(), &end, 10);
    if (end && *end == '\0' && value > 0) pid = static_cast<int>(value);
  }
  if (!pid) return std::nullopt;
  Holder found{*pid, {}};
  const std::string proc = "/proc/" + std::to_string(*pid);
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink(proc + "/exe", ec);
  if (!ec) {
    found.program = exe.filename().string();
    // A program replaced on disk since it started.
    if (constexpr std::string_view gone = " (deleted)"; found.program.ends_with(gone))
      found.program.resize(found.program.size() - gone.size());
  } else {
    std::ifstream comm(proc + "/comm");
    std::getline(comm, found.program);
  }
  return found;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folder_(std::move(other.folder_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zevaved_platform
