#pragma once
// A file that the user or another program owns, read by its path: an agent's
// settings or plugin record, a manifest, a catalogue cache, a file handed in
// to import, the app's own stores under the home. Such a file may be anything
// by the time it is read, so it is read only as a regular file of bounded
// size: opened without blocking (a pipe in its place would hold the reader
// until some writer came) and checked on the open descriptor, never read past
// its limit (a link to /dev/zero would never end, a huge file would take the
// memory). The one way to read such a file; the listing, the command line and
// the app all go through it.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zevaved_platform {

// Why an outside file was not read.
struct OutsideReadError {
  enum class Kind {
    Missing,     // nothing there, or a link to nothing
    Unreadable,  // the system refused the open or a read (a folder among them)
    Special,     // a pipe, socket or device, or a link to one
    TooLarge,    // a regular file larger than the limit given
  };
  Kind kind = Kind::Unreadable;
  int os_error = 0;         // Missing and Unreadable: the system's number
  std::uint64_t limit = 0;  // TooLarge: the limit the file exceeded
  // What was not done with a special file: "read", or "written" and
  // "opened" for a file opened by open_outside_file to write or lock.
  std::string_view use = "read";

  // Special: "a special file (a pipe, socket or device), not {use}";
  // TooLarge: "larger than {limit}, not read"; Unreadable with ELOOP (a
  // final link refused): "a symbolic link, not followed"; otherwise the
  // system's text.
  std::string reason() const;
  // "{file}: " and the reason, with the path shown as display_path does.
  std::string text(const std::filesystem::path& file) const;
  bool operator==(const OutsideReadError&) const = default;
};

// Whether a final link is followed (the target is checked as the file
// itself) or refused (Unreadable with ELOOP).
enum class FinalLink { Follow, Refuse };

// The whole file, when it is a regular file of at most `limit` bytes. At most
// limit + 1 bytes are ever read, so a file that grows while it is read is
// refused as too large rather than read on.
std::expected<std::string, OutsideReadError> read_outside_file(const std::filesystem::path& path, std::uint64_t limit,
                                                               FinalLink link = FinalLink::Follow);
// The same read of `path` taken relative to the folder open at `folder_fd`:
// the file of that folder, wherever the folder has been moved meanwhile.
std::expected<std::string, OutsideReadError> read_outside_file_at(int folder_fd, const std::filesystem::path& path,
                                                                  std::uint64_t limit,
                                                                  FinalLink link = FinalLink::Follow);

// The same open and checks as read_outside_file_at, without a limit, the
// bytes handed to `piece` as they are read instead of gathered, so that a
// file of any size is never held whole. `piece` answers false to stop the
// read there (its caller then knows why); that stop is no failure here.
std::expected<void, OutsideReadError> stream_outside_file_at(int folder_fd, const std::filesystem::path& path,
                                                             FinalLink link,
                                                             const std::function<bool(std::string_view)>& piece);

// The first bytes of such a file, for a reader that needs only its head:
// read as read_outside_file reads, but without the whole file's size checked
// against the limit, and only until `enough` (asked after each read with
// the bytes so far) says they suffice, or the file ends. Bytes that pass
// `limit` before they suffice are TooLarge. `status`, when given, receives
// the status of the file opened.
std::expected<std::string, OutsideReadError> read_outside_head(const std::filesystem::path& path,
                                                               std::uint64_t limit,
                                                               const std::function<bool(std::string_view)>& enough,
                                                               struct ::stat* status = nullptr);

// Opens such a file to write, append or lock it: a file of the program's
// own (a log, a lock, a marker) in a folder the user owns, where anything
// may have been put since. `flags` are the access and creation flags
// (O_WRONLY | O_APPEND | O_CREAT, O_RDWR | O_CREAT, ...). The open never
// blocks (a pipe in a log's place would hold the writer until a reader
// came) and never follows a final link (Unreadable with ELOOP; with O_CREAT
// a link would have the file made elsewhere); what it opened must be a
// regular file, or it is closed and refused as Special. The descriptor is
// returned in blocking mode, close-on-exec, and is the caller's to close.
[[nodiscard]] std::expected<int, OutsideReadError> open_outside_file(const std::filesystem::path& path, int flags,
                                                                     unsigned mode = 0666);

// The end of such a file from byte `offset` on, at most `limit` bytes of it:
// the last `limit` bytes when more were written after `offset`. For a log,
// whose latest lines tell the most; read as read_outside_file reads, with
// the final link followed. Nothing when the file ends before `offset`.
std::expected<std::string, OutsideReadError> read_outside_tail(const std::filesystem::path& path,
                                                               std::uint64_t offset, std::uint64_t limit);

// A limit as the refusals say it: "2 MB", "64 KB", or "{n} bytes" for one
// that is no whole number of either (decimal units).
std::string size_text(std::uint64_t bytes);

}  // namespace zevaved_platform
