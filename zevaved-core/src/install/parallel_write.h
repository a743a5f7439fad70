#pragma once
// Writing many new files durably. Each file is created exclusively and
// flushed on its own (Root::write_file); the writes run on several threads
// because a file system commits flushes that arrive together in one journal
// commit, where one flush after another each waits for its own.
#include <cstddef>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "zevaved_core/error.h"

namespace zevaved_platform {
class Root;
}
namespace zevaved_contracts {
class Bundle;
}

namespace zevaved_core::install::detail {

struct FileWrite {
  std::string path;           // relative to the root
  std::string_view contents;  // must outlive the call
  bool executable = false;
};

// Writes every file; the folders they go in must exist. On failure the error
// of the earliest failing file in the list is returned; files already
// written stay, and files not yet begun are not written.
std::expected<void, Error> write_files(const zevaved_platform::Root& root, std::span<const FileWrite> files);

// "<path> is not a plain relative path inside the skill folder; nothing was
// written there".
inline constexpr std::string_view kBundlePathRefused =
    " is not a plain relative path inside the skill folder; nothing was written there";

// Relative, "/"-separated, and every segment a plain name: not empty, not
// "." or "..", without "\\".
bool plain_relative(std::string_view path);

// Writes the bundle's files below `folder`, an existing folder of the root.
// Every path is checked again before anything is written (relative, no
// empty, ".", ".." or "\\" segment): whatever admitted the bundle, nothing
// lands outside `folder`. The folders in between are created through the
// root, which never follows a link. Returns the folders it created, relative
// to `folder`.
std::expected<std::set<std::string>, Error> write_bundle(const zevaved_platform::Root& root, std::string_view folder,
                                                         const zevaved_contracts::Bundle& bundle);

}  // namespace zevaved_core::install::detail
