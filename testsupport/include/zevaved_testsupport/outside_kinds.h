#pragma once
// The kinds of thing a file that the user or another program owns may turn
// out to be, planted at its path, for the tests of every reader of such
// files: each reader is tried with one table of them, each case bounded, so
// that a reader that blocks on a pipe fails its test instead of the run.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "zevaved_testsupport/helpers.h"

namespace zevaved_testsupport {

// What a sound reader makes of a planted kind.
enum class OutsideOutcome {
  Special,     // named as a special file, never read
  TooLarge,    // named as larger than the reader's limit, never read whole
  Silent,      // a missing or unreadable file: passed over as the reader's rules say
};

struct OutsideKind {
  std::string name;
  // Makes the kind at the path (its folder exists).
  std::function<void(const std::filesystem::path&)> plant;
  OutsideOutcome outcome;
};

// The table: a pipe, a link to /dev/zero, a folder, a link to nothing, a file
// that cannot be read, and a file of `limit` + 1 bytes. As root, whom no mode
// bit stops, the file that cannot be read is a link to /proc/self/mem: a
// regular file whose first read the system refuses (a test of the reader on
// its own also reads a mode-0 file as an ordinary user).
inline std::vector<OutsideKind> outside_kinds(std::uint64_t limit) {
  namespace fs = std::filesystem;
  return {
      {"a pipe", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }, OutsideOutcome::Special},
      {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); },
       OutsideOutcome::Special},
      {"a folder", [](const fs::path& at) { fs::create_directories(at); }, OutsideOutcome::Silent},
      {"a link to nothing", [](const fs::path& at) { fs::create_symlink(at.parent_path() / "gone", at); },
       OutsideOutcome::Silent},
      {"an unreadable file",
       [](const fs::path& at) {
         if (::geteuid() == 0) {
           fs::create_symlink("/proc/self/mem", at);
         } else {
           write_file(at, "{}");
           ::chmod(at.c_str(), 0);
         }
       },
       OutsideOutcome::Silent},
      {"a file over the limit", [limit](const fs::path& at) { write_file(at, std::string(limit + 1, ' ')); },
       OutsideOutcome::TooLarge},
  };
}

// Removes whatever was planted at the path, a folder with its contents.
inline void unplant(const std::filesystem::path& at) {
  std::error_code ignored;
  std::filesystem::remove_all(at, ignored);
}

}  // namespace zevaved_testsupport
