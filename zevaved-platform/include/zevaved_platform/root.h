#pragma once
// Root: an opened directory through which every read, listing, change and
// removal below a skill root or state folder runs. Entries are named by
// relative paths that are validated and walked one component at a time from
// the root's descriptor, never following a symbolic link, so no relative path
// can leave the folder and no link planted inside it can redirect an
// operation.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/manifest.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/node_id.h"

namespace zevaved_platform {

template <class T>
using Result = std::expected<T, Error>;

// The kind of an entry seen without following links.
struct Kind {
  enum Tag : std::uint8_t { Directory, File, Other };
  Tag tag = Other;
  bool executable = false;  // File only: any of the mode bits 0o111

  static constexpr Kind directory() { return {Directory, false}; }
  static constexpr Kind file(bool executable) { return {File, executable}; }
  // A symbolic link, FIFO, socket or device.
  static constexpr Kind other() { return {Other, false}; }
  bool is_directory() const { return tag == Directory; }
  bool is_file() const { return tag == File; }
  bool operator==(const Kind&) const = default;
};

// Whether a folder's volume may hold skills. A value, not an error: callers
// turn a refusal into their own message with the reason.
struct Support {
  bool supported = false;
  // The file-system type name when supported, the reason otherwise.
  std::string text;
  bool operator==(const Support&) const = default;
};

enum class RenameMode {
  NoReplace,  // the destination must not exist
  Exchange,   // both exist and trade places atomically
};

struct FileContent {
  std::string bytes;
  bool executable = false;  // any of 0o111 when the file was opened
  NodeId identity;
};

// A file for Root::write_files.
struct NewFile {
  std::string_view path;      // below the written folder, "/"-separated; its folders exist
  std::string_view contents;  // must outlive the call
  bool executable = false;
};

struct ListEntry {
  std::string name;  // raw bytes
  Kind kind;
  std::uint32_t mode = 0;  // the whole mode (type and permission bits), a link not followed
};

// The name an atomic write gives the temporary it writes beside the file it
// replaces: the prefix, a lowercase hyphenated UUID and the suffix.
inline constexpr std::string_view kWriteTemporaryPrefix = ".zevaved-";
inline constexpr std::string_view kWriteTemporarySuffix = ".tmp";
// Whether a folder entry's name is exactly such a temporary's. The name
// alone does not make it one: a file of the user's may bear it too.
bool is_write_temporary(std::string_view name);
// The extended attribute an atomic writer sets on its temporary right after
// it has created and locked it: the mark that tells a temporary of this
// program's from a file that only bears such a name.
inline constexpr const char* kWriteTemporaryMark = "user.zevaved.temporary";
// Marks the open file as an atomic writer's temporary. False when the file
// system keeps no such attribute: that temporary is then never told from a
// file of the user's, so a killed writer's stays as a file of its folder.
bool mark_write_temporary(int fd);
// Whether the open file carries that mark.
bool is_marked_write_temporary(int fd);
// Whether the entry `name` of the open folder is a temporary of this
// program's: named as one, a regular file and marked. It is a write under way
// or the leftover of a killed one, never a file of its folder: every walk of
// a tree but a removal passes over it, so that no scan counts, hashes,
// copies or sends it. A file that is not marked is the user's, whatever its
// name, and is met like any other.
bool is_own_temporary(int dir_fd, std::string_view name);

struct WalkEntry {
  std::string path;  // relative to the walked folder, "/"-separated
  Kind kind;
};

struct ScannedFile {
  NodeId identity;
  std::string path;  // relative to the scanned folder
  std::string contents;
  bool executable = false;
};

struct ScanResult {
  std::vector<ScannedFile> files;     // sorted by path bytes
  std::vector<std::string> ignored;  // ignored entries' paths, sorted by bytes
};

struct BundleReport {
  zevaved_contracts::Bundle bundle;
  std::vector<std::string> ignored;  // the entries left out, sorted by bytes
};

// The condensed state of a folder tree: its digest changes whenever any
// file's bytes, size or executable bit, or the set of files and folders,
// changes. Ignored entries (.git and the like) take no part in it.
struct TreeFingerprint {
  NodeId identity;
  std::string digest;  // 64 lowercase hexadecimal digits
  std::vector<std::string> ignored;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  // True when a ".git" entry (any letter case) lies anywhere in the tree.
  bool holds_git() const;
};

// The SHA-256 of a file read in pieces.
struct FileDigest {
  std::string sha256;  // 64 lowercase hexadecimal digits
  std::uint64_t size = 0;
  bool executable = false;  // any of 0o111 when the file was opened
};

// What an entry's own metadata says, a link not followed.
struct EntryStat {
  std::uint32_t mode = 0;  // type and permission bits
  std::uint64_t size = 0;
};

class Root;
namespace detail {
class TreeWalk;
}

// A folder below a Root, reached through entry names exactly as the system
// lists them (any bytes but '/' and NUL, so names a relative path refuses
// are reachable too) and held open while it is read. Walks that must see
// every entry of a tree, and go on past one that fails, read through it.
class OpenFolder {
 public:
  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  // The entry names ("." and ".." left out) in the order the system lists them.
  Result<std::vector<std::string>> names() const;
  Result<EntryStat> stat(const std::string& name) const;
  // The guarded read of a regular file (as Root::read_file).
  Result<FileContent> read_file(const std::string& name, std::uint64_t limit) const;
  // The same checks as read_file, but the bytes only pass through the hash:
  // a large file is never held whole.
  Result<FileDigest> hash_file(const std::string& name, std::uint64_t limit) const;
  Result<std::string> read_link(const std::string& name) const;
  // The folder's descriptor, for changes made relative to it; valid while
  // this object lives.
  int fd() const { return fd_; }
  // Whether the entry is a temporary of this program's (is_own_temporary).
  bool holds_own_temporary(const std::string& name) const;

 private:
  friend class Root;
  OpenFolder(int fd, std::string rel) : fd_(fd), rel_(std::move(rel)) {}
  std::string entry_path(std::string_view name) const;

  int fd_ = -1;
  std::string rel_;  // from the root, for messages
};

// A folder met by Root::visit, open while its entries are visited: its files
// are read through the folder's own descriptor.
class VisitedFolder {
 public:
  // From the visited folder: empty at its top, "a/b/" below it.
  std::string_view prefix() const { return prefix_; }
  // Segments below the visited folder (0 at its top).
  std::size_t depth() const { return depth_; }
  // An entry's path from the visited folder.
  std::string path(std::string_view name) const;
  // The guarded read of the regular file `name` (as Root::read_file).
  Result<FileContent> read_file(const std::string& name, std::uint64_t limit) const;
  // The same checks as read_file, but the bytes only pass through the hash:
  // a large file is never held whole.
  Result<FileDigest> hash_file(const std::string& name, std::uint64_t limit) const;
  // The content of the symbolic link `name`.
  Result<std::string> read_link(const std::string& name) const;

 private:
  friend class detail::TreeWalk;
  VisitedFolder(int fd, std::string_view rel, std::string_view prefix, std::size_t depth)
      : fd_(fd), rel_(rel), prefix_(prefix), depth_(depth) {}
  std::string root_path(std::string_view name) const;

  int fd_;
  std::string_view rel_;     // from the root, for messages
  std::string_view prefix_;
  std::size_t depth_;
};

// What a visitor asks of a walk after an entry.
enum class Visit {
  Skip,     // go on with the next entry
  Descend,  // enter this directory now, then go on
  Stop,     // end the walk at once (the visitor keeps its reason)
};

// Receives a depth-first walk of a folder tree: each folder's entries in
// name byte order, a subfolder's whole tree right after its entry when the
// visitor descends into it.
class TreeVisitor {
 public:
  virtual ~TreeVisitor() = default;
  virtual Result<Visit> entry(const VisitedFolder& folder, const ListEntry& entry) = 0;
  // After the last entry of the subfolder `name`, back in its parent.
  virtual Result<Visit> leave(const VisitedFolder& parent, const std::string& name) {
    (void)parent;
    (void)name;
    return Visit::Skip;
  }
};

// A visitor made of one function per entry, for walks that need no leave step.
template <class F>
class EntryVisitor final : public TreeVisitor {
 public:
  explicit EntryVisitor(F f) : f_(std::move(f)) {}
  Result<Visit> entry(const VisitedFolder& folder, const ListEntry& e) override { return f_(folder, e); }

 private:
  F f_;
};

// What Root::copy_tree does with an entry that is neither a folder nor a
// regular file.
enum class CopyOthers {
  Copy,    // a link is copied as a link; anything else fails to read
  Refuse,  // the copy stops with kCopyLinkRefused / kCopySpecialRefused
};
// Whether Root::copy_tree flushes each file it writes, or leaves the whole
// copy to one Root::flush_volume afterwards: a copy of many files is then on
// the disk after one flush instead of one per file.
enum class CopyFlush {
  EachFile,
  Later,
};
inline constexpr std::string_view kCopyLinkRefused = "a symbolic link in the copied folder";
inline constexpr std::string_view kCopySpecialRefused = "a special file in the copied folder";

// Limits of tree operations (the bundle limits apply on top of them).
inline constexpr std::size_t kMaxWalkEntries = 20'000;
inline constexpr std::size_t kMaxScanDirectories = 2'048;
inline constexpr std::uint64_t kMaxFingerprintBytes = 268'435'456;

class Root {
 public:
  // Opens a folder (absolute, or relative to the working directory). Links
  // are resolved once and every component of the canonical path is then
  // opened refusing links, so a link created between the two steps fails the
  // open instead of being followed. Checks no volume; see support().
  static Result<Root> open(const std::filesystem::path& path);

  Root(Root&& other) noexcept;
  Root& operator=(Root&& other) noexcept;
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;
  ~Root();

  // The directory's witness, taken when it was opened; never refreshed.
  const NodeId& identity() const { return identity_; }
  // The canonical absolute path the root was opened at.
  const std::filesystem::path& path() const { return path_; }

  // Succeeds while the folder at path() is still the one that was opened.
  Result<void> revalidate() const;
  // The volume verdict for the folder.
  Result<Support> support() const;

  // --- Lookups. The empty relative path names the root itself.
  Result<std::optional<Kind>> kind(std::string_view rel) const;
  // Sorted by name bytes.
  Result<std::vector<ListEntry>> list(std::string_view rel) const;
  Result<std::optional<NodeId>> child_identity(std::string_view rel) const;
  // How the root's listing spells the entry reached by `name`.
  Result<std::optional<std::string>> existing_spelling(std::string_view name) const;
  // The entry's whole mode (type and permission bits), a final link not
  // followed; none when nothing is there.
  Result<std::optional<std::uint32_t>> mode(std::string_view rel) const;
  // A directory's entry names sorted by bytes, without looking at the
  // entries: one may vanish before the caller looks at it.
  Result<std::vector<std::string>> names(std::string_view rel) const;
  // The content of the symbolic link `rel`; Io with EINVAL when the entry is
  // something else.
  Result<std::string> read_link(std::string_view rel) const;

  // --- Changes. None flushes the parent directory: callers that need a
  // change to survive a crash call sync_dir afterwards.
  Result<void> create_dir(std::string_view rel) const;
  Result<void> remove_dir(std::string_view rel) const;
  // Creates a new file (never overwrites), mode 0755 or 0644, flushed.
  Result<void> write_file(std::string_view rel, std::string_view bytes, bool executable) const;
  // write_file for an atomic writer's temporary (mode 0644): marked as this
  // program's own (mark_write_temporary) before its bytes are written.
  Result<void> write_temporary(std::string_view rel, std::string_view bytes) const;
  // Creates many new files below the existing folder `rel` (never over an
  // entry), mode 0755 or 0644, and flushes them: all are written first and
  // then flushed one after another, so that the system writes their data
  // back together and each flush finds it mostly done. `after_each` runs
  // after each file's bytes are written. With `identities`, it receives the
  // identity of each file, in the order given. `while_flushing` runs on the
  // calling thread once every file is written, while their flushes wait on
  // the disk; it must not change the files. On failure the error of the
  // first failing file is returned and the files created stay.
  Result<void> write_files(std::string_view rel, std::span<const NewFile> files,
                           const std::function<void()>& after_each = {}, std::vector<NodeId>* identities = nullptr,
                           const std::function<void()>& while_flushing = {}) const;
  // Puts the regular file `from` in the place of `to` in one rename.
  Result<void> replace_file(std::string_view from, std::string_view to) const;
  Result<void> rename(std::string_view from, std::string_view to, RenameMode mode) const;
  // Moves an entry into another root on the same volume; never replaces.
  Result<void> move_to(std::string_view from, const Root& destination, std::string_view to) const;
  // Removes a file, a link (not its target) or another non-directory.
  Result<void> remove_file(std::string_view rel) const;
  // Removes a directory tree or a single link; succeeds when nothing is there.
  Result<void> remove_tree(std::string_view rel) const;
  // Sets the whole permission set to 0755 or 0644 and flushes the file.
  Result<void> set_executable(std::string_view rel, bool executable) const;
  // Sets the permission bits (the low 12 mode bits, set-id and sticky bits
  // included) of a file or directory; a link is refused, never followed.
  Result<void> set_mode(std::string_view rel, std::uint32_t mode) const;
  // Creates the symbolic link `rel` holding `target`; never replaces.
  Result<void> create_link(std::string_view rel, std::string_view target) const;
  Result<void> sync_dir(std::string_view rel) const;
  // Reads a regular file of at most `limit` bytes, refusing links, special
  // files and contents that change while being read.
  Result<FileContent> read_file(std::string_view rel, std::uint64_t limit) const;
  // Programs that hold any of the paths open; this platform cannot tell, so
  // the list is always empty and callers speak of "another program".
  std::vector<std::string> holders(std::span<const std::string> paths) const;

  // --- Trees. Every walk but remove_tree passes over the temporaries of
  // atomic writes (is_own_temporary).
  // Every directory and file below the folder, sorted by path bytes.
  Result<std::vector<WalkEntry>> walk(std::string_view rel) const;
  // Reads every file of a skill folder under the bundle limits.
  Result<ScanResult> scan_all(std::string_view rel) const;
  Result<std::vector<ScannedFile>> scan(std::string_view rel) const;
  Result<BundleReport> read_bundle_reporting(std::string_view rel) const;
  // Empty when nothing exists at the path.
  Result<std::optional<TreeFingerprint>> fingerprint(std::string_view rel) const;
  // The folder reached from the root through these entry names, one at a
  // time, never through a link.
  Result<OpenFolder> open_folder(std::span<const std::string> names) const;
  // Walks the folder's tree depth first, every folder opened relative to its
  // parent without following links; a failure to list or enter a folder
  // ends the walk with its error.
  Result<void> visit(std::string_view rel, TreeVisitor& visitor) const;
  // Copies a tree into `to` of the destination root (which must not exist):
  // folders, files with their permission bits (each flushed, unless
  // CopyFlush::Later) and, with CopyOthers::Copy, links as links. The first
  // failure stops it; nothing copied is removed.
  Result<void> copy_tree(std::string_view from, const Root& destination, std::string_view to,
                         CopyOthers others, CopyFlush flush = CopyFlush::EachFile) const;
  // Flushes everything written to the volume this root lies on, and waits
  // for it: the data and the folder entries of a copy made with
  // CopyFlush::Later. (Where the system has no such flush, such a copy has
  // flushed each file already.)
  Result<void> flush_volume() const;

 private:
  Root(int fd, std::filesystem::path path, NodeId identity)
      : fd_(fd), path_(std::move(path)), identity_(identity) {}

  Result<ScanResult> scan_folder(std::string_view rel, bool bundle_paths) const;

  int fd_ = -1;
  std::filesystem::path path_;
  NodeId identity_;
};

// A folder read as a skill bundle (Root::open, then read_bundle_reporting).
Result<zevaved_contracts::Bundle> read_bundle_dir(const std::filesystem::path& path);
Result<BundleReport> read_bundle_dir_reporting(const std::filesystem::path& path);

// The tree digest a folder holding exactly this manifest's files would have.
std::string bundle_tree_digest(std::span<const zevaved_contracts::FileEntry> entries);

// Diagnostics for `zevaved doctor <path>`.
// The permission bits of the path itself (a final link is not followed), in octal.
Result<std::string> describe_access(const std::filesystem::path& path);
// "<type> (local=<true|false>)" for the volume holding the path.
Result<std::string> describe_volume(const std::filesystem::path& path);

}  // namespace zevaved_platform
