// The operations of a Root that change entries, and the guarded file read.
// Each reaches the entry's parent from the root's descriptor and acts on the
// entry by name, so no link is followed at any step.
#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "../lib/text.h"
#include "walk.h"
#include "zevaved_contracts/spread.h"

namespace zevaved_platform {

namespace {

constexpr std::string_view kRefuseRoot = "refusing to remove the root";
constexpr std::string_view kEmptyName = "empty relative path";
// Flushes in flight at once when many new files are flushed together.
constexpr std::size_t kFlushers = 8;
constexpr std::string_view kNotRegular = " is not a regular file";
constexpr std::string_view kUnsupportedRename = " rename on this filesystem (";

constexpr mode_t file_mode(bool executable) { return executable ? 0755 : 0644; }

std::string arrow(std::string_view from, std::string_view to) {
  return std::string(from) + " -> " + std::string(to);
}

// Removes everything the walk meets, depth first: files and links as they
// are listed, each folder once its entries are gone. Every folder is entered
// relative to its parent with O_NOFOLLOW, so a link swapped in during the
// removal is never followed; entries that vanish meanwhile are passed over.
class RemoveVisitor final : public TreeVisitor {
 public:
  explicit RemoveVisitor(std::string_view target) : target_(target) {}

  Result<Visit> entry(const VisitedFolder& folder, const ListEntry& e) override {
    if (e.kind.is_directory()) return Visit::Descend;
    if (sys::unlinkat(detail::TreeWalk::fd(folder), e.name.c_str(), 0) != 0 && errno != ENOENT)
      return std::unexpected(Error::io(op::kRemove, target_, errno));
    return Visit::Skip;
  }
  Result<Visit> leave(const VisitedFolder& parent, const std::string& name) override {
    if (sys::unlinkat(detail::TreeWalk::fd(parent), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return std::unexpected(Error::io(op::kRemove, target_, errno));
    return Visit::Skip;
  }

 private:
  std::string_view target_;
};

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
  return detail::write_file_at(parent.fd.get(), parent.name, rel, bytes, file_mode(executable));
}

Result<void> Root::write_temporary(std::string_view rel, std::string_view bytes) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  return detail::write_file_at(parent.fd.get(), parent.name, rel, bytes, file_mode(false), true);
}

Result<void> Root::write_files(std::string_view rel, std::span<const NewFile> files,
                               const std::function<void()>& after_each, std::vector<NodeId>* identities,
                               const std::function<void()>& while_flushing) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  const auto folder = ZV_TRY(detail::open_dir_at(fd_, path_.native(), segs));
  // The folders holding the files, each opened once from the written folder.
  std::map<std::string, sys::UniqueFd, std::less<>> parents;
  std::vector<sys::UniqueFd> written;
  written.reserve(files.size());
  std::vector<std::string> names;  // the files' paths from the root, for messages
  names.reserve(files.size());
  for (const NewFile& file : files) {
    auto file_segs = ZV_TRY(detail::split_relative(file.path));
    if (file_segs.empty()) return std::unexpected(Error::unsafe(std::string(kEmptyName)));
    names.push_back(rel.empty() ? std::string(file.path) : std::string(rel) + "/" + std::string(file.path));
    int parent = folder.get();
    if (file_segs.size() > 1) {
      const std::string_view prefix = file.path.substr(0, file.path.rfind('/'));
      auto it = parents.find(prefix);
      if (it == parents.end()) {
        auto opened = ZV_TRY(detail::open_dir_at(folder.get(), names.back(),
                                                 std::span(file_segs).first(file_segs.size() - 1)));
        it = parents.emplace(std::string(prefix), std::move(opened)).first;
      }
      parent = it->second.get();
    }
    written.push_back(ZV_TRY(detail::create_file_at(parent, file_segs.back(), names.back(), file.contents,
                                                    file_mode(file.executable))));
    if (after_each) after_each();
  }
  // Every file's write-back starts before the first flush waits, and the
  // flushes run side by side: the file system then commits them together
  // instead of one journal commit after another.
  for (const auto& fd : written) (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  std::vector<int> flush_errors(written.size(), 0);
  const auto flush = [&] {
    zevaved_contracts::spread(written.size(), kFlushers, [&](std::size_t i) {
      if (sys::fsync(written[i].get()) != 0) flush_errors[i] = errno;
    });
  };
  if (while_flushing) {
    // The flushes mostly wait on the disk, the caller's work on the
    // processor: they run side by side.
    std::optional<std::jthread> flushing;
    try {
      flushing.emplace(flush);
    } catch (const std::system_error&) {
      flush();
    }
    while_flushing();
  } else {
    flush();
  }
  if (identities) identities->clear();
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (flush_errors[i] != 0) return std::unexpected(Error::io(op::kFlush, names[i], flush_errors[i]));
    if (!identities) continue;
    sys::Meta meta;
    if (sys::stat_fd(written[i].get(), meta) != 0) return std::unexpected(Error::io(op::kStat, names[i], errno));
    meta.id.extra = sys::generation(written[i].get());
    identities->push_back(meta.id);
  }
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
    // A link or non-directory on the way keeps its own refusal; any other
    // failure to reach the parent is the removal's failure.
    if (auto number = parent.error().os_error()) {
      if (*number == ENOENT) return {};
      return std::unexpected(Error::io(op::kRemove, target, *number));
    }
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
  RemoveVisitor visitor(target);
  if (auto emptied = detail::TreeWalk::run(std::move(top), detail::join(segs), visitor, detail::Vanished::Skip,
                                             detail::Types::Stat, detail::Temporaries::Meet);
      !emptied) {
    if (auto number = emptied.error().os_error()) return failed(*number);
    return std::unexpected(std::move(emptied).error());
  }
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
