#pragma once
// Path forms the skill model compares: paths are matched by prefix and by
// equality, so both sides must be spelled the same way.
#include <filesystem>

namespace ruroz::paths {

// The path without "." and ".." and without a trailing separator.
std::filesystem::path standardized(const std::filesystem::path& path);

// An absolute path with its links resolved as far as it exists, without "."
// and ".." and without a trailing separator; as given (made absolute) where
// it cannot be resolved.
std::filesystem::path resolved(const std::filesystem::path& path);

}  // namespace ruroz::paths
