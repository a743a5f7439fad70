#pragma once
// The file-system actions of journals on the absolute paths that journal
// steps record. Each action opens the entry's parent folder as a Root and
// acts on the final name from there, so a final symbolic link is never
// followed (only file_digest and read_following follow one, on purpose) and
// nothing is ever replaced.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_platform/error.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::manage::journal::fsx {

namespace fs = std::filesystem;
namespace pf = zevaved_platform;

template <class T>
using IoResult = std::expected<T, pf::Error>;

// An entry named from its parent folder.
struct Entry {
  pf::Root parent;
  std::string name;
  // The parent resolved and opened; fails when it cannot be (ENOENT when it
  // does not exist) or when the path ends in no plain name.
  static IoResult<Entry> open(const fs::path& path);
};

// Io with the system's "not found" number.
bool not_found(const pf::Error& error);
// The system's text for the error ("No such file or directory (os error 2)"),
// or the layer's whole text when it carries no system number.
std::string io_text(const pf::Error& error);

// The entry's whole mode, a final link not followed; none when nothing is
// there (its parent folder missing included).
IoResult<std::optional<std::uint32_t>> look(const fs::path& path);
IoResult<std::string> read_link(const fs::path& path);
IoResult<std::vector<std::string>> names(const fs::path& dir);
// One level, permission bits 0755.
IoResult<void> create_dir(const fs::path& path);
// Every missing folder from the outermost down to `path`.
IoResult<void> create_dir_all(const fs::path& path);
IoResult<void> remove_dir(const fs::path& path);
// Removes a file, a link or another non-directory.
IoResult<void> unlink(const fs::path& path);
IoResult<void> create_link(const fs::path& link, const fs::path& target);
IoResult<void> set_mode(const fs::path& path, std::uint32_t mode);
// Never replaces: an entry at `to` fails the rename (EEXIST or ENOTEMPTY);
// CrossVolume when the two lie on different volumes.
IoResult<void> rename(const fs::path& from, const fs::path& to);
// The bytes of the file at the path, a final link followed: a regular file
// of at most `limit` bytes (Unsupported "{} exceeds its size limit" when
// larger). Only small texts are read so (a Codex configuration); backups are
// copied, hashed and put back as streams.
inline constexpr std::uint64_t kWholeFile = UINT64_MAX;
IoResult<std::string> read_following(const fs::path& path, std::uint64_t limit);
// The digest of the regular file `name` of `folder`, hashed as it is read
// so that a large file is never held whole; a link or special file fails.
IoResult<std::string> digest_in(const pf::Root& folder, const std::string& name);
// The same for the file at the path, a final link followed.
IoResult<std::string> digest_following(const fs::path& path);
// The mode of what the path leads to, a final link followed.
IoResult<std::uint32_t> mode_following(const fs::path& path);

}  // namespace zevaved_core::manage::journal::fsx
