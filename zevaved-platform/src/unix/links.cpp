// Symbolic links, permission bits and bare directory names below a Root.
// Like every other operation, each one reaches the entry's parent from the
// root's descriptor and acts on the entry by name, so a final link is never
// followed.
#include <algorithm>

#include "walk.h"

namespace zevaved_platform {

Result<std::optional<std::uint32_t>> Root::mode(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  if (segs.empty()) {
    sys::Meta meta;
    if (sys::stat_fd(fd_, meta) != 0) return std::unexpected(Error::io(op::kStat, path_.native(), errno));
    return meta.mode;
  }
  auto meta = ZV_TRY(detail::stat_entry(fd_, path_.native(), segs, rel));
  if (!meta) return std::nullopt;
  return meta->mode;
}

Result<std::vector<std::string>> Root::names(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto dir = ZV_TRY(detail::open_dir_at(fd_, path_.native(), segs));
  std::vector<std::string> out;
  if (int e = detail::read_names(dir.get(), out)) return std::unexpected(Error::io(op::kList, rel, e));
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::string> Root::read_link(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  return detail::read_link_at(parent.fd.get(), parent.name, rel);
}

Result<void> Root::set_mode(std::string_view rel, std::uint32_t mode) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  if (segs.empty()) {
    if (sys::fchmod(fd_, mode & 07777) != 0) return std::unexpected(Error::io(op::kChmod, path_.native(), errno));
    return {};
  }
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  if (sys::fchmodat_nofollow(parent.fd.get(), parent.name.c_str(), mode & 07777) != 0)
    return std::unexpected(Error::io(op::kChmod, rel, errno));
  return {};
}

Result<void> Root::create_link(std::string_view rel, std::string_view target) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto parent = ZV_TRY(detail::open_parent(fd_, path_.native(), segs));
  if (target.empty() || target.find('\0') != std::string_view::npos)
    return std::unexpected(Error::io(op::kCreateLink, rel, EINVAL));
  const std::string content(target);
  if (sys::symlinkat(content.c_str(), parent.fd.get(), parent.name.c_str()) != 0)
    return std::unexpected(Error::io(op::kCreateLink, rel, errno));
  return {};
}

}  // namespace zevaved_platform
