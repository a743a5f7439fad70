// Folders reached by raw entry names, for walks that read every entry and go
// on past the ones that fail.
#include <memory>
#include <vector>

#include "walk.h"

namespace zevaved_platform {

namespace {

// The read buffer of a streamed hash.
constexpr std::size_t kHashBuffer = 256 * 1024;

}  // namespace

Result<OpenFolder> Root::open_folder(std::span<const std::string> names) const {
  auto fd = ZV_TRY(detail::open_dir_at(fd_, path_.native(), names));
  return OpenFolder(fd.release(), detail::join(names));
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)), rel_(std::move(other.rel_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    rel_ = std::move(other.rel_);
  }
  return *this;
}

OpenFolder::~OpenFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::string OpenFolder::entry_path(std::string_view name) const {
  std::string out = rel_;
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

Result<std::vector<std::string>> OpenFolder::names() const {
  std::vector<std::string> out;
  if (int e = detail::read_names(fd_, out)) return std::unexpected(Error::io(op::kList, rel_, e));
  return out;
}

Result<EntryStat> OpenFolder::stat(const std::string& name) const {
  sys::Meta meta;
  if (sys::stat_at(fd_, name.c_str(), meta) != 0) return std::unexpected(Error::io(op::kStat, entry_path(name), errno));
  return EntryStat{meta.mode, meta.size};
}

Result<FileContent> OpenFolder::read_file(const std::string& name, std::uint64_t limit) const {
  detail::BufferSink sink;
  auto info = ZV_TRY(
      detail::guarded_read(fd_, name, entry_path(name), limit, false, sink, detail::Generation::Skip));
  return FileContent{sink.take(), info.executable, info.identity};
}

Result<FileDigest> OpenFolder::hash_file(const std::string& name, std::uint64_t limit) const {
  // Not zero-filled: every byte hashed was read into it first.
  std::unique_ptr<char[]> buffer(new char[kHashBuffer]);
  detail::HashSink sink(std::span<char>(buffer.get(), kHashBuffer));
  auto info = ZV_TRY(
      detail::guarded_read(fd_, name, entry_path(name), limit, false, sink, detail::Generation::Skip));
  return FileDigest{sink.finish(), info.size, info.executable};
}

bool OpenFolder::holds_own_temporary(const std::string& name) const { return is_own_temporary(fd_, name); }

Result<std::string> OpenFolder::read_link(const std::string& name) const {
  return detail::read_link_at(fd_, name, entry_path(name));
}

}  // namespace zevaved_platform
