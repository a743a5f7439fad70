// library.readFile: one window of a file inside a skill folder.
//
// The file is read through one descriptor, opened without blocking and
// without following a link, and refused unless it is a regular file: a FIFO
// would otherwise stall the read forever while the shared-state lock is held.
// Only the window is kept in memory; the whole file streams through SHA-256
// once, and the digest is remembered by device, inode, size and times, so
// that paging through a large file hashes it only for its first window.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>

#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_host/file_window.h"
#include "zevaved_host/io.h"
#include "zevaved_host/library.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::library {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using service::RpcError;

namespace {

constexpr std::size_t kReadBlock = 1u << 20;
constexpr std::size_t kDigestCacheEntries = 64;

RpcError path_error(std::string_view path, int error) {
  return RpcError::invalid_input(
      zevaved_contracts::fill(PATH_ERROR_TEXT, {zevaved_contracts::echoed(path), IoError::from_errno(error).text()}));
}

// What identifies one version of a file's bytes without reading them.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  static FileVersion of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
  bool operator==(const FileVersion& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
  }
};

// The digests of recently read files, newest last.
class DigestCache {
 public:
  std::optional<std::string> find(const FileVersion& version) {
    std::lock_guard lock(mutex_);
    for (const auto& [v, digest] : entries_)
      if (v == version) return digest;
    return std::nullopt;
  }
  void store(const FileVersion& version, std::string digest) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const auto& e) { return e.first.device == version.device && e.first.inode == version.inode; });
    if (entries_.size() >= kDigestCacheEntries) entries_.pop_front();
    entries_.emplace_back(version, std::move(digest));
  }

 private:
  std::mutex mutex_;
  std::deque<std::pair<FileVersion, std::string>> entries_;
};

DigestCache& digest_cache() {
  static DigestCache cache;
  return cache;
}

// "a/b.md" passes; empty pieces (leading, trailing or doubled slashes), "."
// and ".." and any backslash do not.
bool relative_inside(std::string_view path) {
  if (path.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Reads from `at` until the end of the file or `limit` bytes.
std::expected<std::string, int> read_range(int fd, std::uint64_t at, std::uint64_t limit) {
  std::string out(limit, '\0');
  std::size_t done = 0;
  while (done < limit) {
    const ssize_t n = ::pread(fd, out.data() + done, limit - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

struct Streamed {
  std::uint64_t size = 0;
  std::string digest;
  std::string window;
};

// The whole file through SHA-256 in blocks, keeping only the bytes of
// [offset, offset + length). Size and digest describe exactly the bytes read.
std::expected<Streamed, int> stream(int fd, std::uint64_t offset, std::uint64_t length) {
  zevaved_contracts::Sha256 sha;
  Streamed out;
  std::string block(kReadBlock, '\0');
  while (true) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    const std::string_view got(block.data(), static_cast<std::size_t>(n));
    sha.update(got);
    // The part of this block that falls inside the window.
    const std::uint64_t from = std::max(offset, out.size), to = std::min(offset + length, out.size + got.size());
    if (from < to) out.window.append(got.substr(from - out.size, to - from));
    out.size += got.size();
  }
  out.digest = sha.finish_hex();
  return out;
}

}  // namespace

std::expected<json::Value, RpcError> read_skill_file(const fs::path& folder, std::string_view path,
                                                     const json::Value& params) {
  if (!relative_inside(path)) return std::unexpected(RpcError::invalid_input(std::string(BAD_RELATIVE_PATH_TEXT)));
  auto file = profile::real_path(folder / fs::path(path));
  if (!file)
    return std::unexpected(RpcError::invalid_input(
        zevaved_contracts::fill(PATH_ERROR_TEXT, {zevaved_contracts::echoed(path), file.error().text()})));
  auto resolved_folder = profile::real_path(folder);
  const fs::path skill_root = resolved_folder ? *resolved_folder : folder;
  if (!service::starts_with_components(*file, skill_root))
    return std::unexpected(RpcError::invalid_input(std::string(OUTSIDE_SKILL_TEXT)));

  // O_NONBLOCK makes opening a FIFO return at once; the check below then
  // refuses it before anything reads from it.
  Fd fd(::open(file->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(path_error(path, errno));
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return std::unexpected(path_error(path, errno));
  if (!S_ISREG(before.st_mode))
    return std::unexpected(
        RpcError::invalid_input(zevaved_contracts::fill(NOT_REGULAR_TEXT, {zevaved_contracts::echoed(path)})));

  const WindowRequest wanted = window_request(params);
  if (wanted.offset > static_cast<std::uint64_t>(before.st_size))
    return std::unexpected(RpcError::invalid_input(std::string(OFFSET_BEYOND_END_TEXT)));
  const FileVersion version = FileVersion::of(before);
  if (auto digest = digest_cache().find(version)) {
    const auto size = static_cast<std::uint64_t>(before.st_size);
    std::string window;
    if (wanted.offset < size) {
      auto read = read_range(fd.get(), wanted.offset, std::min(wanted.length, size - wanted.offset));
      if (!read) return std::unexpected(path_error(path, read.error()));
      window = std::move(*read);
    }
    // A file that shrank since it was stat'ed is read again whole below.
    if (wanted.offset + window.size() == std::min(size, wanted.offset + wanted.length))
      return window_json(path, size, wanted.offset, window, *digest);
  }

  auto streamed = stream(fd.get(), wanted.offset, wanted.length);
  if (!streamed) return std::unexpected(path_error(path, streamed.error()));
  struct stat after {};
  // A file that changed while it streamed is answered as read, not kept.
  if (::fstat(fd.get(), &after) == 0 && FileVersion::of(after) == version &&
      streamed->size == static_cast<std::uint64_t>(before.st_size))
    digest_cache().store(version, streamed->digest);
  return window_json(path, streamed->size, wanted.offset, streamed->window, streamed->digest);
}

}  // namespace zevaved_host::library
