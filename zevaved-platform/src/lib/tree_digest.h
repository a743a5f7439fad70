#pragma once
// The tree digest: the condensed state of a folder's files and subfolders,
// computed the same way for a folder on disk and for a bundle in memory.
#include <cstdint>
#include <string>
#include <vector>

namespace zevaved_platform {

struct TreeEntry {
  std::string path;  // below the folder, "/"-separated raw bytes
  std::string line;  // "d", or file_line(...)
};

// "f <size> <sha256> <true|false>".
std::string file_line(std::uint64_t size, std::string_view sha256, bool executable);
// sha256 of every pair, sorted by path then line, as path NUL line LF.
std::string tree_digest(std::vector<TreeEntry> entries);

}  // namespace zevaved_platform
