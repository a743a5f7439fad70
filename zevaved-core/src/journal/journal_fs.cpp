// Journal file-system actions on absolute paths, each through a Root opened
// at the entry's parent folder.
#include "journal_fs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "../names/paths.h"
#include "zevaved_contracts/try.h"

namespace zevaved_core::manage::journal::fsx {

namespace {

std::string os_text(int number) {
  return std::error_code(number, std::generic_category()).message() + " (os error " + std::to_string(number) + ")";
}

pf::Error io(std::string_view operation, const fs::path& path, int number) {
  return pf::Error::io(operation, path.native(), number);
}

}  // namespace

bool not_found(const pf::Error& error) {
  return error.kind() == pf::Error::Kind::Io && error.os_error() == ENOENT;
}

std::string io_text(const pf::Error& error) {
  if (auto number = error.os_error()) return os_text(*number);
  if (error.kind() == pf::Error::Kind::CrossVolume) return os_text(EXDEV);
  return error.text();
}

IoResult<Entry> Entry::open(const fs::path& path) {
  auto name = paths::file_name(path);
  auto parent = paths::parent(path);
  if (!name || !parent) return std::unexpected(io(pf::op::kOpen, path, EINVAL));
  auto root = ZV_TRY(pf::Root::open(parent->empty() ? fs::path(".") : *parent));
  return Entry{std::move(root), std::move(*name)};
}

IoResult<std::optional<std::uint32_t>> look(const fs::path& path) {
  auto entry = Entry::open(path);
  if (!entry) {
    if (not_found(entry.error())) return std::nullopt;
    return std::unexpected(std::move(entry).error());
  }
  return entry->parent.mode(entry->name);
}

IoResult<std::string> read_link(const fs::path& path) {
  auto entry = ZV_TRY(Entry::open(path));
  return entry.parent.read_link(entry.name);
}

IoResult<std::vector<std::string>> names(const fs::path& dir) {
  auto root = ZV_TRY(pf::Root::open(dir));
  // Opening resolves links: the folder itself must not be one.
  auto mode = ZV_TRY(look(dir));
  if (!mode || !S_ISDIR(*mode)) return std::unexpected(io(pf::op::kList, dir, mode ? ENOTDIR : ENOENT));
  return root.names("");
}

IoResult<void> create_dir(const fs::path& path) {
  auto entry = ZV_TRY(Entry::open(path));
  return entry.parent.create_dir(entry.name);
}

IoResult<void> create_dir_all(const fs::path& path) {
  auto mode = ZV_TRY(look(path));
  if (mode) {
    if (S_ISDIR(*mode)) return {};
    return std::unexpected(io(pf::op::kCreateDirectory, path, EEXIST));
  }
  if (auto up = paths::parent(path); up && !up->empty()) ZV_TRY(create_dir_all(*up));
  auto made = create_dir(path);
  // Made meanwhile by someone else: what was wanted is there.
  if (!made && made.error().os_error() == EEXIST) {
    auto now = ZV_TRY(look(path));
    if (now && S_ISDIR(*now)) return {};
  }
  return made;
}

IoResult<void> remove_dir(const fs::path& path) {
  auto entry = ZV_TRY(Entry::open(path));
  return entry.parent.remove_dir(entry.name);
}

IoResult<void> unlink(const fs::path& path) {
  auto entry = ZV_TRY(Entry::open(path));
  return entry.parent.remove_file(entry.name);
}

IoResult<void> create_link(const fs::path& link, const fs::path& target) {
  auto entry = ZV_TRY(Entry::open(link));
  return entry.parent.create_link(entry.name, target.native());
}

IoResult<void> set_mode(const fs::path& path, std::uint32_t mode) {
  auto entry = ZV_TRY(Entry::open(path));
  return entry.parent.set_mode(entry.name, mode);
}

IoResult<void> rename(const fs::path& from, const fs::path& to) {
  auto source = ZV_TRY(Entry::open(from));
  auto destination = ZV_TRY(Entry::open(to));
  return source.parent.move_to(source.name, destination.parent, destination.name);
}

namespace {

// The path with every link resolved, a final one included.
IoResult<fs::path> resolved(const fs::path& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(io(pf::op::kResolve, path, errno));
  return fs::path(real.get());
}

}  // namespace

IoResult<std::string> read_following(const fs::path& path, std::uint64_t limit) {
  auto entry = ZV_TRY(Entry::open(ZV_TRY(resolved(path))));
  auto content = ZV_TRY(entry.parent.read_file(entry.name, limit));
  return std::move(content.bytes);
}

IoResult<std::string> digest_in(const pf::Root& folder, const std::string& name) {
  const std::vector<std::string> here;
  auto open = ZV_TRY(folder.open_folder(here));
  auto digest = ZV_TRY(open.hash_file(name, kWholeFile));
  return std::move(digest.sha256);
}

IoResult<std::string> digest_following(const fs::path& path) {
  auto entry = ZV_TRY(Entry::open(ZV_TRY(resolved(path))));
  return digest_in(entry.parent, entry.name);
}

IoResult<std::uint32_t> mode_following(const fs::path& path) {
  const fs::path real = ZV_TRY(resolved(path));
  auto mode = ZV_TRY(look(real));
  if (!mode) return std::unexpected(io(pf::op::kStat, path, ENOENT));
  return *mode;
}

}  // namespace zevaved_core::manage::journal::fsx
