#include "walk.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstring>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/manifest.h"

namespace zevaved_platform {

namespace sys {

int stat_at(int dir, const char* name, Meta& out) {
  if (fail(fault::Point::Stat)) return -1;
  struct statx sx {};
  int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(dir, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return -1;
  out.mode = sx.stx_mode;
  out.nlink = sx.stx_nlink;
  out.size = sx.stx_size;
  out.mtime_seconds = sx.stx_mtime.tv_sec;
  out.id = NodeId{};
  out.id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  out.id.inode = sx.stx_ino;
  if (sx.stx_mask & STATX_BTIME)
    out.id.created = BirthTime{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  return 0;
}

}  // namespace sys

namespace detail {

namespace {
constexpr std::string_view kInvalidRelative = "invalid relative path ";
constexpr std::string_view kLinkOrNotDirectory = " is a link or not a directory";
constexpr std::string_view kEmptyRelative = "empty relative path";
constexpr std::string_view kIsLink = " is a link";
constexpr std::string_view kNotRegular = " is not a regular file";
constexpr std::string_view kOtherLinks = " has other hard links";
constexpr std::string_view kOverLimit = " exceeds its size limit";
constexpr std::string_view kChanged = " changed while it was read";

std::string describe(std::string_view path, std::string_view what) {
  return display_path(path) + std::string(what);
}
}  // namespace

Result<Segments> split_relative(std::string_view rel) {
  Segments out;
  if (rel.empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = rel.find('/', start);
    std::string_view seg = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
    if (seg.empty() || seg == "." || seg == ".." || seg.find_first_of(std::string_view(":\\\0", 3)) != seg.npos)
      return std::unexpected(Error::unsafe(std::string(kInvalidRelative) + zevaved_contracts::json::debug_quote(rel)));
    out.emplace_back(seg);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string join(std::span<const std::string> segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty() || &s != segments.data()) out += '/';
    out += s;
  }
  return out;
}

Result<sys::UniqueFd> open_dir_at(int root_fd, std::string_view root_path,
                                  std::span<const std::string> segments) {
  sys::UniqueFd cur(sys::openat(root_fd, ".", sys::kDirFlags));
  if (!cur.valid()) return std::unexpected(Error::io(op::kOpen, root_path, errno));
  for (std::size_t i = 0; i < segments.size(); ++i) {
    sys::UniqueFd next(sys::openat(cur.get(), segments[i].c_str(), sys::kDirFlags));
    if (!next.valid()) {
      int e = errno;
      std::string partial = join(segments.first(i + 1));
      if (e == ELOOP || e == ENOTDIR) return std::unexpected(Error::unsafe(describe(partial, kLinkOrNotDirectory)));
      return std::unexpected(Error::io(op::kOpen, partial, e));
    }
    cur = std::move(next);
  }
  return cur;
}

Result<Parent> open_parent(int root_fd, std::string_view root_path, const Segments& segments) {
  if (segments.empty()) return std::unexpected(Error::unsafe(std::string(kEmptyRelative)));
  auto fd = ZV_TRY(open_dir_at(root_fd, root_path, std::span(segments).first(segments.size() - 1)));
  return Parent{std::move(fd), segments.back()};
}

Result<std::optional<sys::Meta>> stat_entry(int root_fd, std::string_view root_path, const Segments& segments,
                                            std::string_view rel) {
  auto parent = open_parent(root_fd, root_path, segments);
  if (!parent) {
    const Error& e = parent.error();
    if (e.kind() == Error::Kind::Io && e.os_error() == ENOENT) return std::nullopt;
    return std::unexpected(std::move(parent).error());
  }
  sys::Meta meta;
  if (sys::stat_at(parent->fd.get(), parent->name.c_str(), meta) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(Error::io(op::kStat, rel, errno));
  }
  return meta;
}

Kind classify(std::uint32_t mode) {
  if (S_ISDIR(mode)) return Kind::directory();
  if (S_ISREG(mode)) return Kind::file((mode & 0111) != 0);
  return Kind::other();
}

int read_names(int dir_fd, std::vector<std::string>& names) {
  // fdopendir takes ownership of its descriptor, so the names are read
  // through a second one and the caller's stays usable.
  sys::UniqueFd second(sys::openat(dir_fd, ".", sys::kDirFlags));
  if (!second.valid()) return errno == ENOENT ? 0 : errno;  // removed while it was open
  if (sys::fail(fault::Point::List)) return errno;
  DIR* raw = ::fdopendir(second.get());
  if (!raw) return errno;
  second.release();
  sys::UniqueDir dir(raw);
  while (true) {
    errno = 0;
    dirent* d = ::readdir(dir.get());
    if (!d) return errno;
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
  }
}

Result<std::vector<ListEntry>> list_dir(int dir_fd, std::string_view rel) {
  std::vector<std::string> names;
  if (int e = read_names(dir_fd, names)) return std::unexpected(Error::io(op::kList, rel, e));
  std::sort(names.begin(), names.end());
  std::vector<ListEntry> out;
  out.reserve(names.size());
  for (auto& name : names) {
    sys::Meta meta;
    if (sys::stat_at(dir_fd, name.c_str(), meta) != 0) return std::unexpected(Error::io(op::kStat, name, errno));
    out.push_back(ListEntry{std::move(name), classify(meta.mode)});
  }
  return out;
}

Result<sys::UniqueFd> open_regular(int dir_fd, const std::string& name, std::string_view rel, sys::Meta& meta) {
  sys::UniqueFd fd(sys::openat(dir_fd, name.c_str(), sys::kReadFlags));
  if (!fd.valid()) {
    if (errno == ELOOP) return std::unexpected(Error::unsafe(describe(rel, kIsLink)));
    return std::unexpected(Error::io(op::kOpen, rel, errno));
  }
  if (sys::stat_fd(fd.get(), meta) != 0) return std::unexpected(Error::io(op::kStat, rel, errno));
  if (!meta.is_reg()) return std::unexpected(Error::unsafe(describe(rel, kNotRegular)));
  return fd;
}

std::span<char> BufferSink::room(std::uint64_t expected_size, std::size_t want) {
  if (bytes_.size() == used_) {
    // Reserve for the whole file plus one byte, so that the read which
    // proves the end needs no second allocation.
    std::uint64_t grow = std::max<std::uint64_t>(expected_size + 1 > used_ ? expected_size + 1 - used_ : 0, 65536);
    // Grown without zero-filling: read() fills the room, and take() keeps
    // only what was committed.
    bytes_.resize_and_overwrite(used_ + static_cast<std::size_t>(std::min<std::uint64_t>(grow, want)),
                                [](char*, std::size_t n) { return n; });
  }
  return {bytes_.data() + used_, std::min(bytes_.size() - used_, want)};
}

Result<ReadInfo> guarded_read(int dir_fd, const std::string& name, std::string_view rel, std::uint64_t limit,
                              bool refuse_links, ReadSink& sink, Generation generation) {
  sys::Meta first;
  auto fd = ZV_TRY(open_regular(dir_fd, name, rel, first));
  if (refuse_links && first.nlink != 1) return std::unexpected(Error::unsafe(describe(rel, kOtherLinks)));
  if (first.size > limit) return std::unexpected(Error::unsupported(describe(rel, kOverLimit)));

  // Never read more than one byte past the limit: a file that grew beyond it
  // is refused below without holding its extra bytes.
  const std::uint64_t cap = limit == UINT64_MAX ? limit : limit + 1;
  std::uint64_t total = 0;
  while (total < cap) {
    std::uint64_t left = cap - total;
    auto room = sink.room(first.size, static_cast<std::size_t>(std::min<std::uint64_t>(left, SIZE_MAX)));
    ssize_t n = sys::read(fd.get(), room.data(), room.size());
    if (n < 0) return std::unexpected(Error::io(op::kRead, rel, errno));
    if (n == 0) break;
    sink.commit(static_cast<std::size_t>(n));
    total += static_cast<std::uint64_t>(n);
  }
  sys::moment(fault::Point::AfterRead);

  sys::Meta second;
  if (sys::stat_fd(fd.get(), second) != 0) return std::unexpected(Error::io(op::kStat, rel, errno));
  if (total != first.size || second.id.inode != first.id.inode || second.mtime_seconds != first.mtime_seconds ||
      second.size != first.size)
    return std::unexpected(Error::unsafe(describe(rel, kChanged)));
  if (generation == Generation::Read) second.id.extra = sys::generation(fd.get());
  return ReadInfo{total, (first.mode & 0111) != 0, second.id};
}

}  // namespace detail
}  // namespace zevaved_platform
