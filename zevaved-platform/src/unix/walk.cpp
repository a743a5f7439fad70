#include "walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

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
constexpr std::string_view kWriteZero = "failed to write whole buffer";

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
                                  std::span<const std::string> segments, Reach reach) {
  const int last_flags = reach == Reach::Read ? sys::kDirFlags : sys::kPassFlags;
  sys::UniqueFd cur;
  if (segments.empty()) {
    cur = sys::UniqueFd(sys::openat(root_fd, ".", last_flags));
    if (!cur.valid()) return std::unexpected(Error::io(op::kOpen, root_path, errno));
  }
  for (std::size_t i = 0; i < segments.size(); ++i) {
    // The first folder is opened from the root's own descriptor.
    const int flags = i + 1 == segments.size() ? last_flags : sys::kPassFlags;
    sys::UniqueFd next(sys::openat(i == 0 ? root_fd : cur.get(), segments[i].c_str(), flags));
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
  auto fd = ZV_TRY(open_dir_at(root_fd, root_path, std::span(segments).first(segments.size() - 1), Reach::Pass));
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

namespace {

// Calls `on(entry)` for every entry of an open directory ("." and ".." left
// out) in the order the system lists them. Returns 0, or the failing errno;
// a directory removed while it was open has no entries.
template <class On>
int read_entries(int dir_fd, On on) {
  if (sys::fail(fault::Point::List)) return errno;
  // The entries are read straight through the caller's descriptor, from its
  // start, into a buffer on the stack: no second descriptor and no stream
  // allocated per folder, which a walk over thousands of small folders would
  // pay for each. Only the position of the descriptor moves, and nothing
  // else reads through it.
  if (::lseek(dir_fd, 0, SEEK_SET) < 0) return errno == ENOENT ? 0 : errno;
  alignas(struct dirent64) char buffer[8192];
  while (true) {
    const ssize_t n = ::getdents64(dir_fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == ENOENT ? 0 : errno;  // removed while it was open
    }
    if (n == 0) return 0;
    for (ssize_t at = 0; at < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += d->d_reclen;
      if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) on(*d);
    }
  }
}

// The type bits of the kind a listing reports; 0 when it reports none.
std::uint32_t listed_type(unsigned char type) {
  switch (type) {
    case DT_REG:
      return S_IFREG;
    case DT_DIR:
      return S_IFDIR;
    case DT_LNK:
      return S_IFLNK;
    case DT_FIFO:
      return S_IFIFO;
    case DT_SOCK:
      return S_IFSOCK;
    case DT_CHR:
      return S_IFCHR;
    case DT_BLK:
      return S_IFBLK;
    default:
      return 0;
  }
}

// The entries of an open directory sorted by name bytes, with their modes:
// each entry's own stat, or with `Types::Listed` the type the listing
// reports where it reports one. An entry removed between the listing and its
// stat fails the listing, or with `Vanished::Skip` is passed over.
Result<std::vector<ListEntry>> list_entries(int dir_fd, std::string_view rel, Vanished vanished, Types types) {
  struct Named {
    std::string name;
    std::uint32_t type = 0;
  };
  std::vector<Named> named;
  if (int e = read_entries(dir_fd, [&](const struct dirent64& d) {
        named.push_back(Named{d.d_name, types == Types::Listed ? listed_type(d.d_type) : 0});
      }))
    return std::unexpected(Error::io(op::kList, rel, e));
  std::sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
  std::vector<ListEntry> out;
  out.reserve(named.size());
  for (auto& entry : named) {
    std::uint32_t mode = entry.type;
    if (mode == 0) {
      sys::Meta meta;
      if (sys::stat_at(dir_fd, entry.name.c_str(), meta) != 0) {
        if (errno == ENOENT && vanished == Vanished::Skip) continue;
        return std::unexpected(Error::io(op::kStat, entry.name, errno));
      }
      mode = meta.mode;
    }
    out.push_back(ListEntry{std::move(entry.name), classify(mode), mode});
  }
  return out;
}

}  // namespace

int read_names(int dir_fd, std::vector<std::string>& names) {
  return read_entries(dir_fd, [&](const struct dirent64& d) { names.emplace_back(d.d_name); });
}

Result<std::vector<ListEntry>> list_dir(int dir_fd, std::string_view rel) {
  return list_entries(dir_fd, rel, Vanished::Fail, Types::Stat);
}

namespace {

constexpr std::string_view kMoved = " was replaced or moved";

}  // namespace

DirStack::DirStack(sys::UniqueFd top) { levels_.push_back(Level{std::move(top)}); }

int DirStack::enter(const std::string& name) {
  sys::UniqueFd child(sys::openat(fd(), name.c_str(), sys::kDirFlags));
  if (!child.valid()) return errno;
  if (levels_.size() > kHeldDepth) {
    Level& here = levels_.back();
    sys::Meta meta;
    if (sys::stat_fd(here.fd.get(), meta) != 0) return errno;
    here.device = meta.id.device;
    here.inode = meta.id.inode;
    here.fd.reset();
  }
  levels_.push_back(Level{std::move(child)});
  return 0;
}

int DirStack::leave() {
  Level left = std::move(levels_.back());
  levels_.pop_back();
  Level& parent = levels_.back();
  if (parent.fd.valid()) return 0;
  // ".." of an open folder is its parent now; the identity proves that it is
  // still the folder the walk came down from.
  sys::UniqueFd up(sys::openat(left.fd.get(), "..", sys::kDirFlags));
  if (!up.valid()) return errno;
  sys::Meta meta;
  if (sys::stat_fd(up.get(), meta) != 0) return errno;
  if (meta.id.device != parent.device || meta.id.inode != parent.inode) return kMoved;
  parent.fd = std::move(up);
  return 0;
}

Result<void> TreeWalk::run(sys::UniqueFd top, std::string rel, TreeVisitor& visitor, Vanished vanished, Types types,
                           Temporaries temporaries, Order order) {
  struct Frame {
    std::vector<ListEntry> entries;
    std::size_t next = 0;
    std::string name;  // in the parent
    std::size_t rel_size = 0;
    std::size_t prefix_size = 0;
    std::vector<std::string> pending;  // subfolders to enter once the listing is taken (ListingFirst)
  };
  auto list = [&](int fd, std::string_view at) -> Result<std::vector<ListEntry>> {
    auto entries = ZV_TRY(list_entries(fd, at, vanished, types));
    if (temporaries == Temporaries::Pass)
      std::erase_if(entries, [&](const ListEntry& e) { return e.kind.is_file() && is_own_temporary(fd, e.name); });
    return entries;
  };
  DirStack dirs(std::move(top));
  std::string prefix;
  std::vector<Frame> frames;
  frames.push_back(Frame{ZV_TRY(list(dirs.fd(), rel)), 0, {}, rel.size(), 0, {}});
  sys::moment(fault::Point::AfterList);
  auto here = [&] { return VisitedFolder(dirs.fd(), rel, prefix, dirs.depth()); };
  // Enters the subfolder `name` of the folder the walk is in and lists it.
  // False when it vanished meanwhile and the walk passes over it.
  auto descend = [&](std::string name) -> Result<bool> {
    const std::size_t rel_before = rel.size();
    if (!rel.empty()) rel += '/';
    rel += name;
    if (int e = dirs.enter(name)) {
      if (vanished == Vanished::Skip) {
        rel.resize(rel_before);
        if (e == ENOENT) return false;
        return std::unexpected(Error::io(op::kOpen, rel + (rel.empty() ? "" : "/") + name, e));
      }
      if (e == ELOOP || e == ENOTDIR) return std::unexpected(Error::unsafe(describe(rel, kLinkOrNotDirectory)));
      return std::unexpected(Error::io(op::kOpen, rel, e));
    }
    prefix += name;
    prefix += '/';
    auto entries = ZV_TRY(list(dirs.fd(), rel));
    frames.push_back(Frame{std::move(entries), 0, std::move(name), rel.size(), prefix.size(), {}});
    sys::moment(fault::Point::AfterList);
    return true;
  };
  while (true) {
    Frame& frame = frames.back();
    if (frame.next == frame.entries.size()) {
      if (!frame.pending.empty()) {
        std::string name = std::move(frame.pending.back());
        frame.pending.pop_back();
        ZV_TRY(descend(std::move(name)));
        continue;
      }
      if (frames.size() == 1) return {};
      std::string name = std::move(frame.name);
      frames.pop_back();
      const Frame& parent = frames.back();
      if (int e = dirs.leave()) {
        std::string parent_rel = rel.substr(0, parent.rel_size);
        if (e == DirStack::kMoved) return std::unexpected(Error::unsafe(display_path(parent_rel) + std::string(kMoved)));
        return std::unexpected(Error::io(op::kOpen, parent_rel, e));
      }
      rel.resize(parent.rel_size);
      prefix.resize(parent.prefix_size);
      if (ZV_TRY(visitor.leave(here(), name)) == Visit::Stop) return {};
      continue;
    }
    const ListEntry& entry = frame.entries[frame.next++];
    const Visit next = ZV_TRY(visitor.entry(here(), entry));
    if (next == Visit::Stop) return {};
    if (next != Visit::Descend) continue;
    if (order == Order::ListingFirst) {
      frame.pending.push_back(entry.name);
      continue;
    }
    ZV_TRY(descend(entry.name));
  }
}

Result<void> write_file_at(int dir_fd, const std::string& name, std::string_view rel, std::string_view bytes,
                           std::uint32_t mode, bool temporary) {
  auto file = ZV_TRY(create_file_at(dir_fd, name, rel, bytes, mode, temporary));
  if (sys::fsync(file.get()) != 0) return std::unexpected(Error::io(op::kFlush, rel, errno));
  return {};
}

Result<sys::UniqueFd> create_file_at(int dir_fd, const std::string& name, std::string_view rel,
                                     std::string_view bytes, std::uint32_t mode, bool temporary) {
  sys::UniqueFd file(sys::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return std::unexpected(Error::io(op::kCreate, rel, errno));
  // Marked first, so that what a killed writer leaves is known for its own.
  // Where the file system keeps no mark, such a leftover stays as a file.
  if (temporary) (void)mark_write_temporary(file.get());
  // The mode must not depend on the process's umask.
  if (sys::fchmod(file.get(), mode) != 0) return std::unexpected(Error::io(op::kChmod, rel, errno));
  while (!bytes.empty()) {
    std::size_t chunk = std::min<std::size_t>(bytes.size(), INT_MAX);
    ssize_t n = sys::write(file.get(), bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::io(op::kWrite, rel, errno));
    }
    if (n == 0) return std::unexpected(Error::io_message(op::kWrite, rel, std::string(kWriteZero)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return file;
}

Result<std::string> read_link_at(int dir_fd, const std::string& name, std::string_view rel) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = sys::readlinkat(dir_fd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(Error::io(op::kReadLink, rel, errno));
    // A result that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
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
    // Exactly the file's size, so the string holds no spare room once
    // taken; past it (a file that grew), room grows by doubling.
    std::uint64_t grow = expected_size > used_ ? expected_size - used_ : std::max<std::size_t>(used_, 64);
    // Grown without zero-filling: read() fills the room, and take() keeps
    // only what was committed.
    bytes_.resize_and_overwrite(used_ + static_cast<std::size_t>(std::min<std::uint64_t>(grow, want)),
                                [](char*, std::size_t n) { return n; });
  }
  return {bytes_.data() + used_, std::min(bytes_.size() - used_, want)};
}

void FileSink::commit(std::size_t n) {
  if (failed_) return;
  const char* data = buffer_.data();
  // Only zeros: the file's offset moves on and the gap reads back as zeros.
  if (n > 0 && data[0] == 0 && std::memcmp(data, data + 1, n - 1) == 0) {
    if (::lseek(fd_, static_cast<off_t>(n), SEEK_CUR) < 0) failed_ = Error::io(op::kWrite, rel_, errno);
    ends_in_gap_ = true;
    return;
  }
  ends_in_gap_ = false;
  while (n > 0) {
    const ssize_t written = sys::write(fd_, data, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      failed_ = Error::io(op::kWrite, rel_, errno);
      return;
    }
    if (written == 0) {
      failed_ = Error::io_message(op::kWrite, rel_, std::string(kWriteZero));
      return;
    }
    data += written;
    n -= static_cast<std::size_t>(written);
  }
}

Result<void> FileSink::finish(std::uint64_t size, bool flush) {
  if (failed_) return std::unexpected(std::move(*failed_));
  // Only a run of zeros passed over at the end leaves the file short.
  if (ends_in_gap_ && ::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    return std::unexpected(Error::io(op::kWrite, rel_, errno));
  if (flush && sys::fsync(fd_) != 0) return std::unexpected(Error::io(op::kFlush, rel_, errno));
#ifdef __linux__
  // A large file flushed later with its whole volume: the disk starts taking
  // its bytes now, while the copy goes on, so that the flush waits for less.
  // (Only a start: a failure shows in that flush. Small files are left to
  // the flush, which writes them together.)
  if (!flush && size >= kStartWritebackBytes) (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  return {};
}

namespace {
constexpr std::size_t kCopyBuffer = 256 * 1024;
}  // namespace

Result<void> copy_file_at(int from_dir, const std::string& name, std::string_view from_rel, int to_dir,
                          const std::string& to_name, std::string_view to_rel, std::uint32_t mode,
                          bool flush) {
  auto file = ZV_TRY(create_file_at(to_dir, to_name, to_rel, {}, mode));
  // Not zero-filled: every byte written was read into it first.
  std::unique_ptr<char[]> buffer(new char[kCopyBuffer]);
  FileSink sink(file.get(), to_rel, std::span<char>(buffer.get(), kCopyBuffer));
  auto info = ZV_TRY(guarded_read(from_dir, name, from_rel, UINT64_MAX, false, sink, Generation::Skip));
  return sink.finish(info.size, flush);
}

Error over_limit(std::string_view rel) { return Error::unsupported(describe(rel, kOverLimit)); }

Result<ReadInfo> guarded_read(int dir_fd, const std::string& name, std::string_view rel, std::uint64_t limit,
                              bool refuse_links, ReadSink& sink, Generation generation) {
  sys::Meta first;
  auto fd = ZV_TRY(open_regular(dir_fd, name, rel, first));
  if (refuse_links && first.nlink != 1) return std::unexpected(Error::unsafe(describe(rel, kOtherLinks)));
  if (first.size > limit) return std::unexpected(over_limit(rel));

  // Reads stop at the size the open descriptor reported: the stat after the
  // read refuses a file that grew or shrank meanwhile, so no read has to
  // find the end. An empty file is read once for one byte, which tells it
  // from a file whose size the system reports as 0 (never past the limit).
  const std::uint64_t end = first.size > 0 ? first.size : 1;
  std::uint64_t total = 0;
  while (total < end) {
    std::uint64_t left = end - total;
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

bool is_write_temporary(std::string_view name) {
  constexpr std::size_t kUuidLength = 36;
  if (name.size() != kWriteTemporaryPrefix.size() + kUuidLength + kWriteTemporarySuffix.size() ||
      !name.starts_with(kWriteTemporaryPrefix) || !name.ends_with(kWriteTemporarySuffix))
    return false;
  const std::string_view uuid = name.substr(kWriteTemporaryPrefix.size(), kUuidLength);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    const char c = uuid[i];
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool mark_write_temporary(int fd) { return ::fsetxattr(fd, kWriteTemporaryMark, "", 0, 0) == 0; }

bool is_marked_write_temporary(int fd) { return ::fgetxattr(fd, kWriteTemporaryMark, nullptr, 0) >= 0; }

bool is_own_temporary(int dir_fd, std::string_view name) {
  if (!is_write_temporary(name)) return false;
  // Opened without blocking and without following a link: a pipe or a link
  // bearing the name is no temporary of a write.
  sys::UniqueFd file(::openat(dir_fd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  return file.valid() && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode) && is_marked_write_temporary(file.get());
}

std::string VisitedFolder::path(std::string_view name) const {
  std::string out(prefix_);
  out += name;
  return out;
}

std::string VisitedFolder::root_path(std::string_view name) const {
  std::string out(rel_);
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

Result<FileContent> VisitedFolder::read_file(const std::string& name, std::uint64_t limit) const {
  detail::BufferSink sink;
  auto info = ZV_TRY(detail::guarded_read(fd_, name, root_path(name), limit, false, sink, detail::Generation::Read));
  return FileContent{sink.take(), info.executable, info.identity};
}

namespace {
constexpr std::size_t kVisitHashBuffer = 256 * 1024;
}  // namespace

Result<FileDigest> VisitedFolder::hash_file(const std::string& name, std::uint64_t limit) const {
  // Not zero-filled: every byte hashed was read into it first.
  std::unique_ptr<char[]> buffer(new char[kVisitHashBuffer]);
  detail::HashSink sink(std::span<char>(buffer.get(), kVisitHashBuffer));
  auto info = ZV_TRY(detail::guarded_read(fd_, name, root_path(name), limit, false, sink, detail::Generation::Read));
  return FileDigest{sink.finish(), info.size, info.executable};
}

Result<std::string> VisitedFolder::read_link(const std::string& name) const {
  return detail::read_link_at(fd_, name, root_path(name));
}

}  // namespace zevaved_platform
