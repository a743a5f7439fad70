#pragma once
// File routines shared by the skill operations: reading a whole skill folder,
// the atomic file write, resolving paths that may not exist yet, and clocks.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"

namespace zevaved_core::manage::ops {

// One regular file of a folder: its "/"-separated path relative to the folder
// (invalid UTF-8 replaced by U+FFFD), its size and the lowercase hexadecimal
// SHA-256 of its bytes, and whether any execute bit is set.
struct FolderFile {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  bool executable = false;
  // Why the file could not be read, when it could not (size and digest are
  // then empty); only with FolderRead::MarkUnreadable, which also names so a
  // subfolder that cannot be listed, a pipe, socket or device, and a link to
  // one or to nothing.
  std::optional<std::string> unreadable;
  // The bytes themselves, only when the reading was asked to keep them.
  std::optional<std::string> content;
  bool operator==(const FolderFile&) const = default;
};

// What a file that cannot be read does to a whole folder's reading: fails it
// (a copy must not leave a file out), or is listed with the reason (a view
// of the folder shows the other files all the same).
enum class FolderRead { Strict, MarkUnreadable };

// The most read_file reads: well past the largest file a bundle may hold.
// None of the files read this way (a skill's SKILL.md and kept versions, the
// service's own units and records, the system's release file) comes near it.
inline constexpr std::uint64_t kReadFileLimit = 16'000'000;

// The file's whole content, read as zevaved_platform::read_outside_file
// reads: a regular file of at most kReadFileLimit bytes, opened without
// blocking. Without `follow_link` a link at the path fails (ELOOP) instead of
// being read through. The error is Internal with the system's error text, or
// the refusal's, as its whole message.
std::expected<std::string, Error> read_file(const std::filesystem::path& path, bool follow_link);
// read_file of the entry `name` of the folder open at `folder_fd`.
std::expected<std::string, Error> read_file_at(int folder_fd, const std::string& name, bool follow_link);

// Every regular file below the folder, sorted by relative path (bytes).
// Links, sockets and devices are skipped (named, with MarkUnreadable, unless
// a link leads to a file or folder). The temporaries of atomic writes are no
// files of the folder and are left out, as by every walk of a tree; nothing
// else is excluded by name.
// Each file is hashed as it is read, so that the folder's size never decides
// the memory a reading takes. With `keep_contents_up_to`, every file's bytes
// are kept too, as long as all of them together hold no more than that many
// bytes; past it none is kept (every `content` is empty).
std::expected<std::vector<FolderFile>, Error> folder_files(
    const std::filesystem::path& folder, FolderRead mode = FolderRead::Strict,
    std::optional<std::uint64_t> keep_contents_up_to = std::nullopt);
// folder_files(folder, FolderRead::Strict, limit) for a caller that needs
// the bytes or nothing: none once the files hold more than `limit` bytes
// together, where the walk stops, reading no further file.
std::expected<std::optional<std::vector<FolderFile>>, Error> folder_contents_within(
    const std::filesystem::path& folder, std::uint64_t limit);

// Replaces or creates the file with exactly these bytes: missing parent
// folders are created, the bytes go to ".zevaved-<uuid>.tmp" beside the
// target, are flushed to stable storage, take the target's permission bits
// when it exists, and are renamed over it (a link there is replaced, not
// followed), and the folder is flushed. The temporary is created exclusively,
// never through a name that exists, locked while it is written and marked
// as this program's (see remove_abandoned_temporaries). On failure the
// temporary is gone.
std::expected<void, Error> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The step of write_atomic that failed, for callers that word each one.
enum class WriteStep { NoParent, CreateFolder, WriteTemporary, Replace };
struct WriteFailure {
  WriteStep step;
  std::filesystem::path where;  // the folder, the temporary or the target
  std::string system_text;      // the system's own words
  int system_error = 0;         // the errno of the failed call, 0 when no system call failed
  Error error;                  // what write_atomic answers
};
// write_atomic with the failing step kept apart. A non-empty `kill_point`
// names the crash point just before the rename.
std::expected<void, WriteFailure> write_atomic_steps(const std::filesystem::path& path, std::string_view bytes,
                                                    std::string_view kill_point);
// A last check right before the new file replaces the old one: an error
// refuses the write (returned as the failure's error, system_error 0) and
// the temporary goes.
using BeforeReplace = std::function<std::optional<Error>()>;
// write_atomic_steps in the folder open at `folder_fd` (`folder` is how
// texts name it), the file `name` directly inside it: every step is taken
// relative to that descriptor, so the write lands in the folder that was
// opened, wherever it has been moved since, and no folder is ever made.
std::expected<void, WriteFailure> write_atomic_at(int folder_fd, const std::filesystem::path& folder,
                                                  const std::string& name, std::string_view bytes,
                                                  std::string_view kill_point, const BeforeReplace& before_replace);
// The bytes of a write handed over a piece at a time, so that a file of any
// size is written without being held whole: `fill` calls `put` with each
// piece in order and answers false when a piece could not be written (errno
// tells why) or its own source failed (the caller keeps why).
using Fill = std::function<bool(const std::function<bool(std::string_view)>& put)>;
// write_atomic_at with the bytes from `fill`.
std::expected<void, WriteFailure> write_atomic_at(int folder_fd, const std::filesystem::path& folder,
                                                  const std::string& name, const Fill& fill,
                                                  std::string_view kill_point, const BeforeReplace& before_replace);

// Removes from the folder open at `folder_fd` the temporaries of atomic
// writes (zevaved_platform::is_own_temporary: named as one and marked as
// this program's) whose writer is gone (a killed save's): every writer holds
// a lock on its temporary from its creation until it is renamed or removed,
// and the lock ends with the writer. One that another process is writing
// stays, and so does every entry that is not marked (a file of the user's
// named exactly like a temporary is one of the folder's). The caller holds the
// folder's lock, so that no writer that takes it can be between creating
// its temporary and locking it. Failures leave the entry where it is.
void remove_abandoned_temporaries(int folder_fd);

// The canonical form of the path, also when its last components do not exist
// yet: the real path of the longest existing ancestor with the missing names
// appended. The input unchanged when no ancestor resolves or a missing
// component is not a plain name. Never fails.
std::filesystem::path resolve_path(const std::filesystem::path& path);

// True when the path itself is a symbolic link; false when it cannot be read.
bool is_link(const std::filesystem::path& path);

// Milliseconds since 1970; 0 for a clock set earlier.
std::int64_t now_ms();

}  // namespace zevaved_core::manage::ops
