// The operations of a Root that change entries, and the guarded file read.
// Each reaches the entry's parent from the root's descriptor and acts on the
// entry by name, so no link is followed at any step.
#include <climits>
#include <vector>

#include "../lib/text.h"
#include "walk.h"

namespace zevaved_platform {

namespace {

constexpr std::string_view kRefuseRoot = "refusing to remove the root";
constexpr std::string_view kNotRegular = " is not a regular file";
constexpr std::string_view kWriteZero = "failed to write whole buffer";
constexpr std::string_view kUnsupportedRename = " rename on this filesystem (";

constexpr mode_t file_mode(bool executable) { return executable ? 0755 : 0644; }

std::string arrow(std::string_view from, std::string_view to) {
  return std::string(from) + " -> " + std::string(to);
}

// Empties the directory open at `dir`, depth first, never leaving it: every
// subdirectory is opened relative to its parent with O_NOFOLLOW, so a link
// swapped in during the removal is never followed. Entries that vanish
// meanwhile are passed over. Returns 0 or the failing errno.
int empty_directory(int dir) {
  // Names are collected before anything is removed: removing while reading
  // may make the directory stream skip entries.
  std::vector<std::string> names;
  if (int e = detail::read_names(dir, names)) return e;
  for (const auto& name : names) {
    sys::Meta meta;
    if (sys::stat_at(dir, name.c_str(), meta) != 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (meta.is_dir()) {
      sys::UniqueFd sub(sys::openat(dir, name.c_str(), sys::kDirFlags));
      if (!sub.valid()) {
        if (errno == ENOENT) continue;
        return errno;
      }
      if (int e = empty_directory(sub.get())) return e;
      if (sys::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return errno;
    } else if (sys::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      return errno;
    }
  }
  return 0;
}

}  // namespace

Result<void> Root::create_dir(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  if (sys::mkdirat(parent.fd.get(), parent.name.c_str(), 0755) != 0)
    return std::unexpected(Error::io(op::kCreateDirectory, rel, errno));
  return {};
}

Result<void> Root::remove_dir(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  if (sys::unlinkat(parent.fd.get(), parent.name.c_str(), AT_REMOVEDIR) != 0)
    return std::unexpected(Error::io(op::kRemoveDirectory, rel, errno));
  return {};
}

Result<void> Root::write_file(std::string_view rel, std::string_view bytes, bool executable) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  const mode_t mode = file_mode(executable);
  sys::UniqueFd file(sys::openat(parent.fd.get(), parent.name.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return std::unexpected(Error::io(op::kCreate, rel, errno));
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
  if (sys::fsync(file.get()) != 0) return std::unexpected(Error::io(op::kFlush, rel, errno));
  return {};
}

Result<void> Root::replace_file(std::string_view from, std::string_view to) const {
  auto from_segs = ZV_TRY(detail::split_relative(from));
  auto to_segs = ZV_TRY(detail::split_relative(to));
  auto from_parent = ZV_TRY(detail::open_parent(fd_, path_.native(), from_segs));
  {
    sys::Meta meta;
    ZV_TRY(detail::open_regular(from_parent.fd.get(), from_parent.name, from, meta));
  }
  auto target = ZV_TRY(kind(to));
  if (target && !target->is_file()) return std::unexpected(Error::unsafe(display_path(to) + std::string(kNotRegular)));
  auto to_parent = ZV_TRY(detail::open_parent(fd_, path_.native(), to_segs));
  if (sys::renameat(from_parent.fd.get(), from_parent.name.c_str(), to_parent.fd.get(), to_parent.name.c_str()) != 0)
    return std::unexpected(Error::io(op::kReplace, arrow(from, to), errno));
  return {};
}

Result<void> Root::rename(std::string_view from, std::string_view to, RenameMode mode) const {
  auto from_segs = ZV_TRY(detail::split_relative(from));
  auto to_segs = ZV_TRY(detail::split_relative(to));
  auto from_parent = ZV_TRY(detail::open_parent(fd_, path_.native(), from_segs));
  auto to_parent = ZV_TRY(detail::open_parent(fd_, path_.native(), to_segs));
  unsigned flags = mode == RenameMode::NoReplace ? RENAME_NOREPLACE : RENAME_EXCHANGE;
  if (sys::renameat2(from_parent.fd.get(), from_parent.name.c_str(), to_parent.fd.get(), to_parent.name.c_str(),
                     flags) != 0) {
    int e = errno;
    if (e == EINVAL || e == ENOTSUP || e == ENOSYS) {
      std::string name = mode == RenameMode::NoReplace ? "NoReplace" : "Exchange";
      return std::unexpected(Error::unsupported(name + std::string(kUnsupportedRename) +
                                                display_path(arrow(from, to)) + "): " + detail::os_error_text(e)));
    }
    return std::unexpected(Error::io(op::kRename, arrow(from, to), e));
  }
  return {};
}

Result<void> Root::move_to(std::string_view from, const Root& destination, std::string_view to) const {
  auto from_segs = ZV_TRY(detail::split_relative(from));
  auto to_segs = ZV_TRY(detail::split_relative(to));
  auto from_parent = ZV_TRY(detail::open_parent(fd_, path_.native(), from_segs));
  auto to_parent = ZV_TRY(detail::open_parent(destination.fd_, destination.path_.native(), to_segs));
  std::string text = arrow((path_ / detail::join(from_segs)).native(),
                           (destination.path_ / detail::join(to_segs)).native());
  // Never replaces: a move must not destroy what is at the destination.
  if (sys::renameat2(from_parent.fd.get(), from_parent.name.c_str(), to_parent.fd.get(), to_parent.name.c_str(),
                     RENAME_NOREPLACE) != 0) {
    if (errno == EXDEV) return std::unexpected(Error::cross_volume(display_path(text)));
    return std::unexpected(Error::io(op::kMove, text, errno));
  }
  return {};
}

Result<void> Root::remove_file(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  if (sys::unlinkat(parent.fd.get(), parent.name.c_str(), 0) != 0)
    return std::unexpected(Error::io(op::kRemove, rel, errno));
  return {};
}

Result<void> Root::remove_tree(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  if (segs.empty()) return std::unexpected(Error::unsafe(std::string(kRefuseRoot)));
  const std::string target = (path_ / detail::join(segs)).native();
  // The parent is reached from the root's descriptor, never through the
  // absolute path: a link planted on the way must not lead the removal out
  // of the root.
  auto parent = detail::open_parent(fd_, path_.native(), segs);
  if (!parent) {
    if (parent.error().kind() == Error::Kind::Io && parent.error().os_error() == ENOENT) return {};
    return std::unexpected(std::move(parent).error());
  }
  const int dir = parent->fd.get();
  const char* name = parent->name.c_str();
  auto failed = [&](int e) -> Result<void> {
    if (e == ENOENT) return {};
    return std::unexpected(Error::io(op::kRemove, target, e));
  };
  sys::Meta meta;
  if (sys::stat_at(dir, name, meta) != 0) return failed(errno);
  if (meta.is_link()) {
    if (sys::unlinkat(dir, name, 0) != 0) return failed(errno);
    return {};
  }
  sys::UniqueFd top(sys::openat(dir, name, sys::kDirFlags));
  if (!top.valid()) return failed(errno);
  if (int e = empty_directory(top.get())) return failed(e);
  if (sys::unlinkat(dir, name, AT_REMOVEDIR) != 0) return failed(errno);
  return {};
}

Result<void> Root::set_executable(std::string_view rel, bool executable) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  sys::Meta meta;
  auto file = ZV_TRY(detail::open_regular(parent.fd.get(), parent.name, rel, meta));
  if (sys::fchmod(file.get(), file_mode(executable)) != 0) return std::unexpected(Error::io(op::kChmod, rel, errno));
  if (sys::fsync(file.get()) != 0) return std::unexpected(Error::io(op::kFlush, rel, errno));
  return {};
}

Result<void> Root::sync_dir(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto dir = ZV_TRY(detail::open_dir_at(fd_, path_.native(), segs));
  if (sys::fsync(dir.get()) != 0) return std::unexpected(Error::io(op::kFlushDirectory, rel, errno));
  return {};
}

Result<FileContent> Root::read_file(std::string_view rel, std::uint64_t limit) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  detail::BufferSink sink;
  auto info = ZV_TRY(detail::guarded_read(parent.fd.get(), parent.name, rel, limit, false, sink,
                                          detail::Generation::Read));
  return FileContent{sink.take(), info.executable, info.identity};
}

std::vector<std::string> Root::holders(std::span<const std::string>) const { return {}; }

}  // namespace zevaved_platform
