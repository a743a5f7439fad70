#pragma once
// The steps every Root operation shares: validating a relative path, reaching
// a directory from the root's descriptor without following links, listing a
// directory and the guarded read of a file.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sys.h"
#include "zevaved_contracts/try.h"
#include "zevaved_platform/root.h"

namespace zevaved_platform::detail {

using Segments = std::vector<std::string>;

// "a/b" into {"a", "b"}; the empty text is the root itself. Refuses empty
// segments, "." and "..", and segments holding NUL, ":" or "\".
Result<Segments> split_relative(std::string_view rel);
// Segments joined with "/".
std::string join(std::span<const std::string> segments);

// What a caller does with a directory it opens.
enum class Reach : bool {
  Read,  // lists, reads through or flushes it
  Pass,  // reaches its entries alone (the *at calls), which needs only the
         // right to search it
};

// The directory named by the segments, opened one segment at a time from
// `root_fd` (whose folder is `root_path`, for messages), refusing links. The
// folders on the way are only passed through.
Result<sys::UniqueFd> open_dir_at(int root_fd, std::string_view root_path,
                                  std::span<const std::string> segments, Reach reach = Reach::Read);

struct Parent {
  sys::UniqueFd fd;
  std::string name;  // the entry, addressed relative to fd
};
// The directory holding the entry named by the segments, opened to reach
// the entry alone (Reach::Pass).
Result<Parent> open_parent(int root_fd, std::string_view root_path, const Segments& segments);

// The metadata of the entry named by non-empty segments, the entry itself
// never followed; nothing when it or a folder on the way does not exist.
// `rel` names the entry in messages.
Result<std::optional<sys::Meta>> stat_entry(int root_fd, std::string_view root_path, const Segments& segments,
                                            std::string_view rel);

Kind classify(std::uint32_t mode);

// Appends the names of an open directory's entries ("." and ".." left out)
// in the order the system lists them. Returns 0, or the failing errno; a
// directory removed while it was open has no names.
int read_names(int dir_fd, std::vector<std::string>& names);

// Entries of an open directory sorted by name bytes, with their kinds.
// `rel` names the directory in messages.
Result<std::vector<ListEntry>> list_dir(int dir_fd, std::string_view rel);

// Receives the bytes of a guarded read.
class ReadSink {
 public:
  virtual ~ReadSink() = default;
  // Room for the next read of at most `want` bytes (never empty).
  virtual std::span<char> room(std::uint64_t expected_size, std::size_t want) = 0;
  virtual void commit(std::size_t n) = 0;
};

struct ReadInfo {
  std::uint64_t size = 0;
  bool executable = false;
  NodeId identity;
};

// Whether a guarded read's identity carries the file's generation (one more
// system call per file, which a fingerprint has no use for).
enum class Generation : bool { Skip, Read };

// Reads the regular file `name` of `dir_fd` into `sink`: refuses a link, a
// special file, a file over `limit` bytes, one with other hard links when
// `refuse_links`, and one that changes while it is read. `rel` names the
// file in messages.
Result<ReadInfo> guarded_read(int dir_fd, const std::string& name, std::string_view rel,
                              std::uint64_t limit, bool refuse_links, ReadSink& sink,
                              Generation generation);

// The refusal of a file larger than a read allows.
Error over_limit(std::string_view rel);

// Collects the bytes in a string reserved at the file's size.
class BufferSink final : public ReadSink {
 public:
  std::span<char> room(std::uint64_t expected_size, std::size_t want) override;
  void commit(std::size_t n) override { used_ += n; }
  std::string take() {
    bytes_.resize(used_);
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
  std::size_t used_ = 0;
};

// Hashes the bytes as they are read, so a file is never held whole. The
// buffer may be shared by the files of one walk.
class HashSink final : public ReadSink {
 public:
  explicit HashSink(std::span<char> buffer) : buffer_(buffer) {}
  std::span<char> room(std::uint64_t, std::size_t want) override { return buffer_.first(std::min(buffer_.size(), want)); }
  void commit(std::size_t n) override { sha_.update(std::string_view(buffer_.data(), n)); }
  std::string finish() { return sha_.finish_hex(); }

 private:
  std::span<char> buffer_;
  zevaved_contracts::Sha256 sha_;
};

// Writes the bytes of a guarded read into an open file as they come, so
// that a copied file is never held whole. A piece that holds only zeros is
// passed over instead of written: the copy of a sparse file stays sparse,
// and finish() sets the size that a run of zeros at the end leaves short.
class FileSink final : public ReadSink {
 public:
  FileSink(int fd, std::string_view rel, std::span<char> buffer) : fd_(fd), rel_(rel), buffer_(buffer) {}
  std::span<char> room(std::uint64_t, std::size_t want) override { return buffer_.first(std::min(buffer_.size(), want)); }
  void commit(std::size_t n) override;
  // The first failed write, else the file's size set to `size` and, with
  // `flush`, flushed.
  Result<void> finish(std::uint64_t size, bool flush = true);

 private:
  int fd_;
  std::string rel_;
  std::span<char> buffer_;
  std::optional<Error> failed_;
  bool ends_in_gap_ = false;  // the last piece was zeros, passed over
  static constexpr std::uint64_t kStartWritebackBytes = 1 << 20;
};

// Copies the regular file `name` of `from_dir` (`from_rel` in messages) as
// the new file `to_name` of `to_dir` (never over an existing entry) with the
// mode bits `mode`, a piece at a time, and flushes it unless `flush` is
// false: the guarded read's refusals hold (a link, a special file, a file
// that changes meanwhile).
Result<void> copy_file_at(int from_dir, const std::string& name, std::string_view from_rel, int to_dir,
                          const std::string& to_name, std::string_view to_rel, std::uint32_t mode,
                          bool flush = true);

// Folders held open at once by one walk. Below that depth a walk keeps only
// the folder it is in and, when it comes back up, reaches the parent again
// through ".." and proves it is the folder it left (device and inode), so a
// deep tree never runs out of descriptors and costs no walk from the root.
inline constexpr std::size_t kHeldDepth = 256;

// The folders from a walk's top down to the one it is in, each entered
// relative to its parent with O_NOFOLLOW, so that no link is followed.
class DirStack {
 public:
  explicit DirStack(sys::UniqueFd top);
  int fd() const { return levels_.back().fd.get(); }
  std::size_t depth() const { return levels_.size() - 1; }
  // Enters the subfolder `name` of the current folder. 0 or the errno.
  int enter(const std::string& name);
  // Back to the parent. 0, the errno, or kMoved when the parent reached
  // again is not the folder that was left.
  int leave();
  static constexpr int kMoved = -1;

 private:
  struct Level {
    sys::UniqueFd fd;  // closed while deeper levels are open past kHeldDepth
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
  };
  std::vector<Level> levels_;
};

// How a walk lists a folder.
enum class Vanished : bool {
  Fail,  // an entry or folder removed meanwhile fails the walk
  Skip,  // it is passed over (removals)
};

// The one tree walk every whole-tree operation runs on: depth first from the
// open folder `top` (named `rel` from the root in messages).
// How a walk learns the kinds of the entries it lists.
enum class Types : bool {
  Stat,    // each entry's own stat: its whole mode
  Listed,  // the type the listing reports, a stat only where it reports none;
           // an entry's mode then holds its type bits alone
};

// Whether a walk meets the temporaries of atomic writes (is_own_temporary).
enum class Temporaries : bool {
  Pass,  // passed over, as no files of the tree: every scan, listing and copy
  Meet,  // met like any other entry: a removal, which must empty each folder
};

// When a walk enters the subfolders it is told to descend into.
enum class Order : bool {
  AsMet,         // each one as it is met, before the rest of its folder's
                 // entries: a copy or removal, which follows the walk step
                 // by step in another tree
  ListingFirst,  // once the folder's whole listing is taken, the one listed
                 // last first: the walks that list, scan and fingerprint a
                 // tree, so that of several refusals the one named is the
                 // first in that order
};

class TreeWalk {
 public:
  static Result<void> run(sys::UniqueFd top, std::string rel, TreeVisitor& visitor, Vanished vanished = Vanished::Fail,
                          Types types = Types::Stat, Temporaries temporaries = Temporaries::Pass,
                          Order order = Order::AsMet);
  static int fd(const VisitedFolder& folder) { return folder.fd_; }
  // An entry's path from the root, for messages.
  static std::string root_path(const VisitedFolder& folder, std::string_view name) {
    return folder.root_path(name);
  }
};

// Creates the file `name` in `dir_fd` (never over an existing entry), writes
// the bytes, sets the mode regardless of the umask and flushes it. `rel`
// names it in messages.
// With `temporary`, the file is marked as an atomic writer's temporary
// (mark_write_temporary) before any of its bytes are written.
Result<void> write_file_at(int dir_fd, const std::string& name, std::string_view rel, std::string_view bytes,
                           std::uint32_t mode, bool temporary = false);
// write_file_at without the flush: the open file, for the caller to flush.
Result<sys::UniqueFd> create_file_at(int dir_fd, const std::string& name, std::string_view rel,
                                     std::string_view bytes, std::uint32_t mode, bool temporary = false);
// The content of the symbolic link `name` of `dir_fd`.
Result<std::string> read_link_at(int dir_fd, const std::string& name, std::string_view rel);

// Opens a regular file for reading, refusing a link ("{} is a link") and any
// other kind ("{} is not a regular file").
Result<sys::UniqueFd> open_regular(int dir_fd, const std::string& name, std::string_view rel,
                                   sys::Meta& meta);

}  // namespace zevaved_platform::detail
