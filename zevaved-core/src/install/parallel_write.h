#pragma once
// Writing many new files durably. Each file is created exclusively and
// flushed on its own (Root::write_file); the writes run on several threads
// because a file system commits flushes that arrive together in one journal
// commit, where one flush after another each waits for its own.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "zevaved_core/error.h"

namespace zevaved_platform {
class Root;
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

}  // namespace zevaved_core::install::detail
