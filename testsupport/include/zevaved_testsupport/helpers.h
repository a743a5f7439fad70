#pragma once
// Small helpers that tests of every module share: waiting for a condition
// that another process or thread brings about, and reading or writing a
// file whole.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

namespace zevaved_testsupport {

// True once `predicate` holds, polling every 20 ms until `within` has passed;
// the predicate is asked once more at the deadline so a late success counts.
template <class F>
bool eventually(F&& predicate, std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return predicate();
}

// The file's bytes, or an empty text when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the file's folders, then writes the bytes as its whole content.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace zevaved_testsupport
