#pragma once
// Helpers shared by the library's source files.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "zevaved_core/error.h"
#include "zevaved_core/library/library.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::library::detail {

// Root::open on a path the caller named; a failure is InvalidInput "{}: {}"
// with the path as given and the platform error's text.
inline std::expected<zevaved_platform::Root, Error> open_root_as_given(const std::filesystem::path& path) {
  auto root = zevaved_platform::Root::open(path);
  if (!root) return std::unexpected(Error::invalid_input(zevaved_platform::display_path(path) + ": " + root.error().text()));
  return std::move(*root);
}

// One report per (file, flag) pair, in scan order.
std::vector<FileReport> file_reports(std::span<const zevaved_platform::ScannedFile> files,
                                     std::span<const ExecutableFlag> flags);

// The system's text for an error number, as file errors show it.
std::string system_text(int number);

}  // namespace zevaved_core::library::detail
