// Opening a Root, proving it is still the same folder, and the read-only
// lookups below it.
#include <cstdlib>
#include <memory>

#include "../lib/text.h"
#include "walk.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_platform {

namespace {

constexpr std::string_view kNotAbsolute = " is not absolute";
constexpr std::string_view kNotCanonical = " is not canonical";
constexpr std::string_view kLinkInPath = " contains a link or non-directory";
constexpr std::string_view kReplaced = " was replaced or moved";
constexpr std::string_view kNonUnicodeName = "non-Unicode name ";
constexpr std::string_view kNotListed = " resolves to an entry that is not listed";
}  // namespace

namespace {

// Opens a canonical absolute path one component at a time, refusing links,
// so that a link created after the path was resolved is never followed. The
// folders on the way are only passed through. The last is opened for
// reading, or, where only its search is allowed (a folder that others may
// enter but not list, above the entry a Root is opened to look at), to be
// passed through too: listing it is then refused with the system's word.
Result<sys::UniqueFd> open_canonical(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::unexpected(Error::unsafe(display_path(path) + std::string(kNotAbsolute)));
  std::vector<std::string> names;
  for (std::size_t start = 1; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    if (name == "." || name == "..") return std::unexpected(Error::unsafe(display_path(path) + std::string(kNotCanonical)));
    names.push_back(std::move(name));
  }
  sys::UniqueFd cur(sys::openat(AT_FDCWD, "/", names.empty() ? sys::kDirFlags : sys::kPassFlags));
  if (!cur.valid()) return std::unexpected(Error::io(op::kOpen, "/", errno));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    sys::UniqueFd next(sys::openat(cur.get(), names[i].c_str(), last ? sys::kDirFlags : sys::kPassFlags));
    if (last && !next.valid() && errno == EACCES) next.reset(sys::openat(cur.get(), names[i].c_str(), sys::kPassFlags));
    if (!next.valid()) {
      if (errno == ELOOP || errno == ENOTDIR)
        return std::unexpected(Error::unsafe(display_path(path) + std::string(kLinkInPath)));
      return std::unexpected(Error::io(op::kOpen, path, errno));
    }
    cur = std::move(next);
  }
  return cur;
}

Result<NodeId> fd_identity(int fd, std::string_view path) {
  sys::Meta meta;
  if (sys::stat_fd(fd, meta) != 0) return std::unexpected(Error::io(op::kStat, path, errno));
  meta.id.extra = sys::generation(fd);
  return meta.id;
}

}  // namespace

Result<Root> Root::open(const std::filesystem::path& path) {
  const std::string& passed = path.native();
  if (passed.find('\0') != std::string::npos)
    return std::unexpected(Error::io_message(op::kResolve, passed, std::string(detail::kNulInPath)));
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(passed.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(Error::io(op::kResolve, passed, errno));
  std::string canonical = real.get();
  auto fd = ZV_TRY(open_canonical(canonical));
  auto identity = ZV_TRY(fd_identity(fd.get(), canonical));
  return Root(fd.release(), std::filesystem::path(std::move(canonical)), identity);
}

Root::Root(Root&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), identity_(other.identity_) {}

Root& Root::operator=(Root&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    identity_ = other.identity_;
  }
  return *this;
}

Root::~Root() {
  if (fd_ >= 0) ::close(fd_);
}

Result<void> Root::revalidate() const {
  const std::string& p = path_.native();
  auto fresh = ZV_TRY(open_canonical(p));
  auto a = ZV_TRY(fd_identity(fresh.get(), p));
  if (a == identity_) {
    auto b = ZV_TRY(fd_identity(fd_, p));
    if (b == identity_ && b == a) return {};
  }
  return std::unexpected(Error::unsafe(display_path(p) + std::string(kReplaced)));
}

Result<std::optional<Kind>> Root::kind(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  if (segs.empty()) return Kind::directory();
  auto meta = ZV_TRY(detail::stat_entry(fd_, path_.native(), segs, rel));
  if (!meta) return std::nullopt;
  return detail::classify(meta->mode);
}

Result<std::vector<ListEntry>> Root::list(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto dir = ZV_TRY(detail::open_dir_at(fd_, path_.native(), segs));
  return detail::list_dir(dir.get(), rel);
}

Result<std::optional<NodeId>> Root::child_identity(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  if (segs.empty()) return ZV_TRY(fd_identity(fd_, path_.native()));
  // One lookup tells both whether the entry is there and what it is.
  auto parent = detail::open_parent(fd_, path_.native(), segs);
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
  sys::add_entry_generation(parent->fd.get(), parent->name.c_str(), meta);
  return meta.id;
}

Result<std::optional<std::string>> Root::existing_spelling(std::string_view name) const {
  auto wanted = ZV_TRY(child_identity(name));
  if (!wanted) return std::nullopt;
  // The listed entries are compared by their metadata alone: at one moment
  // the same device, inode and birth time are the same node, and opening
  // every entry for its generation would cost an open each.
  wanted->extra.reset();
  auto entries = ZV_TRY(list(""));
  for (const auto& e : entries)
    if (e.name == name) return std::string(name);
  for (const auto& e : entries) {
    // The listed name is taken as it is, not as a relative path.
    auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), detail::Segments{e.name}));
    sys::Meta meta;
    if (sys::stat_at(parent.fd.get(), parent.name.c_str(), meta) != 0)
      return std::unexpected(Error::io(op::kStat, e.name, errno));
    if (meta.id == *wanted) {
      if (!zevaved_contracts::valid_utf8(e.name)) return std::unexpected(Error::unsafe(std::string(kNonUnicodeName) + display_path(e.name)));
      return e.name;
    }
  }
  return std::unexpected(Error::unsafe(display_path(name) + std::string(kNotListed)));
}

}  // namespace zevaved_platform
