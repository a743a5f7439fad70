// Whole-tree operations: walks, skill-folder scans, bundle reading and
// fingerprints. Every folder is reached by the descriptor walk from the root
// and every file read with the guarded read, so nothing follows a link.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "../lib/text.h"
#include "walk.h"
#include "../lib/tree_digest.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/spread.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_platform {

namespace {

using zevaved_contracts::AdmissionError;
using zevaved_contracts::ascii_iequals;

constexpr std::string_view kNonUnicodeWalk = "non-Unicode name in ";
constexpr std::string_view kNonUtf8Scan = "non-UTF-8 name in ";
constexpr std::string_view kSpecial = " is a link, reparse point or special file";
constexpr std::string_view kWalkTooMany = "folder has too many entries";
constexpr std::string_view kFingerprintTooMany = "destination has too many entries to review";
constexpr std::string_view kTooManyDirectories = "too many directories";
constexpr std::string_view kNotDirectory = " is not a directory";

Error special_entry(std::string_view path) { return Error::unsafe(display_path(path) + std::string(kSpecial)); }

// Runs a walk of the folder `rel` names, reached once from the root.
Result<void> walk_folder(int root_fd, std::string_view root_path, const detail::Segments& segments,
                         TreeVisitor& visitor) {
  auto top = ZV_TRY(detail::open_dir_at(root_fd, root_path, segments));
  return detail::TreeWalk::run(std::move(top), detail::join(segments), visitor);
}

template <class F>
Result<void> walk_entries(int root_fd, std::string_view root_path, const detail::Segments& segments, F f) {
  EntryVisitor<F> visitor(std::move(f));
  return walk_folder(root_fd, root_path, segments, visitor);
}

}  // namespace

Result<std::vector<WalkEntry>> Root::walk(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  std::vector<WalkEntry> out;
  ZV_TRY(walk_entries(fd_, path_.native(), segs, [&](const VisitedFolder& folder, const ListEntry& e) -> Result<Visit> {
    bool valid = zevaved_contracts::valid_utf8(e.name);
    if (valid && zevaved_contracts::ignored_entry(e.name)) return Visit::Skip;
    if (!valid)
      return std::unexpected(Error::unsafe(std::string(kNonUnicodeWalk) + zevaved_contracts::json::debug_quote(folder.prefix())));
    if (out.size() >= kMaxWalkEntries) return std::unexpected(Error::unsupported(std::string(kWalkTooMany)));
    std::string path = folder.path(e.name);
    if (e.kind.tag == Kind::Other) return std::unexpected(special_entry(path));
    out.push_back(WalkEntry{std::move(path), e.kind});
    return e.kind.is_directory() ? Visit::Descend : Visit::Skip;
  }));
  std::sort(out.begin(), out.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.path < b.path; });
  return out;
}

Result<ScanResult> Root::scan_all(std::string_view rel) const { return scan_folder(rel, false); }

Result<ScanResult> Root::scan_folder(std::string_view rel, bool bundle_paths) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  ScanResult out;
  std::size_t directories = 0;
  std::uint64_t total = 0;
  // A bundle keeps no file identities, so its read skips the generation.
  const auto generation = bundle_paths ? detail::Generation::Skip : detail::Generation::Read;
  ZV_TRY(walk_entries(
      fd_, path_.native(), segs, [&](const VisitedFolder& folder, const ListEntry& e) -> Result<Visit> {
        if (!zevaved_contracts::valid_utf8(e.name))
          return std::unexpected(Error::unsafe(std::string(kNonUtf8Scan) + zevaved_contracts::json::debug_quote(folder.prefix())));
        std::string path = folder.path(e.name);
        if (zevaved_contracts::ignored_entry(e.name)) {
          out.ignored.push_back(std::move(path));
          return Visit::Skip;
        }
        if (auto refusal = zevaved_contracts::validate_segment(e.name))
          return std::unexpected(
              Error::admission(AdmissionError(AdmissionError::Kind::UnsupportedPath, path, *refusal)));
        switch (e.kind.tag) {
          case Kind::Directory:
            if (directories >= kMaxScanDirectories)
              return std::unexpected(Error::unsupported(std::string(kTooManyDirectories)));
            ++directories;
            return Visit::Descend;
          case Kind::Other:
            return std::unexpected(special_entry(path));
          case Kind::File:
            break;
        }
        // A bundle refuses a file too deep or a path too long the moment the
        // walk meets it, not after reading the whole tree.
        if (bundle_paths) {
          if (auto refusal = zevaved_contracts::validate_path(path))
            return std::unexpected(
                Error::admission(AdmissionError(AdmissionError::Kind::UnsupportedPath, path, *refusal)));
        }
        if (out.files.size() >= zevaved_contracts::kMaxFiles)
          return std::unexpected(Error::admission(AdmissionError(AdmissionError::Kind::FileCount)));
        const std::uint64_t limit =
            path == zevaved_contracts::kSkillMd ? zevaved_contracts::kMaxSkillMdBytes : zevaved_contracts::kMaxFileBytes;
        detail::BufferSink sink;
        auto info = ZV_TRY(detail::guarded_read(detail::TreeWalk::fd(folder), e.name,
                                                detail::TreeWalk::root_path(folder, e.name), limit, true, sink,
                                                generation));
        if (total + info.size > zevaved_contracts::kMaxTotalBytes)
          return std::unexpected(Error::admission(AdmissionError(AdmissionError::Kind::TotalTooLarge)));
        total += info.size;
        out.files.push_back(ScannedFile{info.identity, std::move(path), sink.take(), info.executable});
        return Visit::Skip;
      }));
  std::sort(out.files.begin(), out.files.end(),
            [](const ScannedFile& a, const ScannedFile& b) { return a.path < b.path; });
  std::sort(out.ignored.begin(), out.ignored.end());
  return out;
}

Result<std::vector<ScannedFile>> Root::scan(std::string_view rel) const {
  auto all = ZV_TRY(scan_all(rel));
  return std::move(all.files);
}

Result<BundleReport> Root::read_bundle_reporting(std::string_view rel) const {
  auto all = ZV_TRY(scan_folder(rel, true));
  std::vector<zevaved_contracts::BundleFile> files;
  files.reserve(all.files.size());
  for (auto& f : all.files)
    files.push_back(zevaved_contracts::BundleFile{std::move(f.path), std::move(f.contents), f.executable});
  auto bundle = zevaved_contracts::Bundle::from_files(std::move(files));
  if (!bundle) return std::unexpected(Error::admission(std::move(bundle).error()));
  return BundleReport{std::move(*bundle), std::move(all.ignored)};
}

Result<zevaved_contracts::Bundle> read_bundle_dir(const std::filesystem::path& path) {
  auto report = ZV_TRY(read_bundle_dir_reporting(path));
  return std::move(report.bundle);
}

Result<BundleReport> read_bundle_dir_reporting(const std::filesystem::path& path) {
  auto root = ZV_TRY(Root::open(path));
  return root.read_bundle_reporting("");
}

namespace {

// The files of one folder that a fingerprint walk meets, read and hashed
// together once the walk is about to leave them: many files are read by a
// few threads side by side, through a copy of the folder's descriptor, so
// that the walk may have closed its own meanwhile. The outcome is the one a
// walk reading each file as it meets it would have: results are taken in the
// order the files were met, and the first failure or the file that crosses
// the size limit ends the fingerprint.
class FolderHashes {
 public:
  FolderHashes(std::vector<TreeEntry>& pairs, TreeFingerprint& fp) : pairs_(pairs), fp_(fp) {}

  Result<void> add(const VisitedFolder& folder, const std::string& name, std::string path) {
    if (!files_.empty() && prefix_ != folder.prefix()) ZV_TRY(finish());
    if (files_.empty()) {
      prefix_ = folder.prefix();
      folder_ = sys::UniqueFd(::fcntl(detail::TreeWalk::fd(folder), F_DUPFD_CLOEXEC, 0));
      // Without a spare descriptor the file is read at once, as it is met.
      if (!folder_.valid()) return read_now(detail::TreeWalk::fd(folder), name, detail::TreeWalk::root_path(folder, name), std::move(path));
    }
    files_.push_back({name, detail::TreeWalk::root_path(folder, name), std::move(path)});
    return {};
  }

  // Reads and hashes the files held, then records them in order.
  Result<void> finish() {
    if (files_.empty()) return {};
    // What the files read together may hold: the first to cross it is refused.
    const std::uint64_t limit = kMaxFingerprintBytes - fp_.bytes;
    std::vector<std::optional<Result<Hashed>>> results(files_.size());
    const std::size_t threads = files_.size() < kSpreadFiles ? 1 : zevaved_contracts::spread_threads(kReaders);
    zevaved_contracts::spread(files_.size(), threads,
                              [&](std::size_t i) { results[i] = hash(folder_.get(), files_[i].name, files_[i].rel, limit); });
    std::vector<Pending> files = std::move(files_);
    files_.clear();
    folder_.reset();
    for (std::size_t i = 0; i < files.size(); ++i) {
      auto& result = *results[i];
      if (!result) return std::unexpected(std::move(result).error());
      if (result->size > kMaxFingerprintBytes - fp_.bytes) return std::unexpected(detail::over_limit(files[i].rel));
      record(std::move(files[i].path), *result);
    }
    return {};
  }

 private:
  // Fewer files than this are read by the walking thread alone.
  static constexpr std::size_t kSpreadFiles = 16;
  static constexpr std::size_t kReaders = 8;
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  struct Pending {
    std::string name;
    std::string rel;   // from the root, for messages
    std::string path;  // from the fingerprinted folder
  };
  struct Hashed {
    std::uint64_t size = 0;
    std::string sha256;
    bool executable = false;
  };

  static Result<Hashed> hash(int folder, const std::string& name, std::string_view rel, std::uint64_t limit) {
    auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    detail::HashSink sink(std::span<char>(buffer.get(), kBufferBytes));
    auto info = ZV_TRY(detail::guarded_read(folder, name, rel, limit, false, sink, detail::Generation::Skip));
    return Hashed{info.size, sink.finish(), info.executable};
  }

  Result<void> read_now(int folder, const std::string& name, const std::string& rel, std::string path) {
    auto hashed = ZV_TRY(hash(folder, name, rel, kMaxFingerprintBytes - fp_.bytes));
    record(std::move(path), hashed);
    return {};
  }

  void record(std::string path, const Hashed& file) {
    pairs_.push_back(TreeEntry{std::move(path), file_line(file.size, file.sha256, file.executable)});
    ++fp_.files;
    fp_.bytes += file.size;
  }

  std::vector<TreeEntry>& pairs_;
  TreeFingerprint& fp_;
  std::string prefix_;
  sys::UniqueFd folder_;
  std::vector<Pending> files_;
};

}  // namespace

Result<std::optional<TreeFingerprint>> Root::fingerprint(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto k = ZV_TRY(kind(rel));
  if (!k) return std::nullopt;
  if (!k->is_directory()) return std::unexpected(Error::unsafe(display_path(rel) + std::string(kNotDirectory)));
  TreeFingerprint fp;
  fp.identity = ZV_TRY(child_identity(rel)).value_or(NodeId{});
  std::vector<TreeEntry> pairs;
  std::size_t counted = 0;
  FolderHashes files(pairs, fp);
  // A refusal met by the walk comes after whatever the files met before it
  // would have said.
  auto refuse = [&](Error error) -> Result<Visit> {
    ZV_TRY(files.finish());
    return std::unexpected(std::move(error));
  };
  ZV_TRY(walk_entries(
      fd_, path_.native(), segs, [&](const VisitedFolder& folder, const ListEntry& e) -> Result<Visit> {
        std::string path = folder.path(e.name);
        // A name that is not UTF-8 is neither refused nor ignored here: it
        // takes part in the digest with its raw bytes.
        if (zevaved_contracts::valid_utf8(e.name) && zevaved_contracts::ignored_entry(e.name)) {
          fp.ignored.push_back(std::move(path));
          return Visit::Skip;
        }
        if (counted >= kMaxWalkEntries) return refuse(Error::unsupported(std::string(kFingerprintTooMany)));
        ++counted;
        switch (e.kind.tag) {
          case Kind::Directory:
            ZV_TRY(files.finish());
            pairs.push_back(TreeEntry{std::move(path), "d"});
            return Visit::Descend;
          case Kind::Other:
            return refuse(special_entry(detail::TreeWalk::root_path(folder, e.name)));
          case Kind::File:
            break;
        }
        ZV_TRY(files.add(folder, e.name, std::move(path)));
        return Visit::Skip;
      }));
  ZV_TRY(files.finish());
  fp.digest = tree_digest(std::move(pairs));
  std::sort(fp.ignored.begin(), fp.ignored.end());
  return fp;
}

Result<void> Root::visit(std::string_view rel, TreeVisitor& visitor) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  return walk_folder(fd_, path_.native(), segs, visitor);
}

namespace {

// Copies what the source walk meets into the destination, entering and
// leaving the destination's folders in step with the walk.
class CopyVisitor final : public TreeVisitor {
 public:
  CopyVisitor(sys::UniqueFd top, std::string to_rel, CopyOthers others)
      : to_(std::move(top)), to_rel_(std::move(to_rel)), others_(others) {}

  Result<Visit> entry(const VisitedFolder& folder, const ListEntry& e) override {
    const std::string to = to_rel_ + "/" + folder.path(e.name);
    const int from_fd = detail::TreeWalk::fd(folder);
    if (e.kind.is_directory()) {
      if (sys::mkdirat(to_.fd(), e.name.c_str(), 0755) != 0)
        return std::unexpected(Error::io(op::kCreateDirectory, to, errno));
      if (int err = to_.enter(e.name)) return std::unexpected(Error::io(op::kOpen, to, err));
      modes_.push_back(e.mode);
      return Visit::Descend;
    }
    if (others_ == CopyOthers::Refuse && !S_ISREG(e.mode))
      return std::unexpected(Error::unsafe(std::string(S_ISLNK(e.mode) ? kCopyLinkRefused : kCopySpecialRefused)));
    const std::string from = detail::TreeWalk::root_path(folder, e.name);
    if (S_ISLNK(e.mode)) {
      auto target = ZV_TRY(detail::read_link_at(from_fd, e.name, from));
      if (target.empty() || target.find('\0') != std::string::npos)
        return std::unexpected(Error::io(op::kCreateLink, to, EINVAL));
      if (sys::symlinkat(target.c_str(), to_.fd(), e.name.c_str()) != 0)
        return std::unexpected(Error::io(op::kCreateLink, to, errno));
      return Visit::Skip;
    }
    detail::BufferSink sink;
    auto info = ZV_TRY(detail::guarded_read(from_fd, e.name, from, UINT64_MAX, false, sink, detail::Generation::Skip));
    // Written exclusively and flushed with the source's exact bits.
    ZV_TRY(detail::write_file_at(to_.fd(), e.name, to, sink.take(), e.mode & 07777));
    (void)info;
    return Visit::Skip;
  }

  Result<Visit> leave(const VisitedFolder& parent, const std::string& name) override {
    const std::string to = to_rel_ + "/" + parent.path(name);
    if (int err = to_.leave()) return std::unexpected(Error::io(op::kOpen, to, err == detail::DirStack::kMoved ? ESTALE : err));
    // The bits come last: a folder without write permission must still take
    // its entries first.
    if (sys::fchmodat_nofollow(to_.fd(), name.c_str(), modes_.back() & 07777) != 0)
      return std::unexpected(Error::io(op::kChmod, to, errno));
    modes_.pop_back();
    return Visit::Skip;
  }

 private:
  detail::DirStack to_;
  std::string to_rel_;
  CopyOthers others_;
  std::vector<std::uint32_t> modes_;  // of the destination folders entered
};

}  // namespace

Result<void> Root::copy_tree(std::string_view from, const Root& destination, std::string_view to,
                             CopyOthers others) const {
  auto from_segs = ZV_TRY(detail::split_relative(from));
  auto to_segs = ZV_TRY(detail::split_relative(to));
  auto mode = ZV_TRY(this->mode(from));
  if (!mode) return std::unexpected(Error::io(op::kStat, from, ENOENT));
  if (!S_ISDIR(*mode)) {
    // A single entry: a file or, when allowed, a link.
    if (others == CopyOthers::Refuse && !S_ISREG(*mode))
      return std::unexpected(Error::unsafe(std::string(S_ISLNK(*mode) ? kCopyLinkRefused : kCopySpecialRefused)));
    if (S_ISLNK(*mode)) return destination.create_link(to, ZV_TRY(read_link(from)));
    auto content = ZV_TRY(read_file(from, UINT64_MAX));
    ZV_TRY(destination.write_file(to, content.bytes, content.executable));
    return destination.set_mode(to, *mode);
  }
  ZV_TRY(destination.create_dir(to));
  auto top = ZV_TRY(detail::open_dir_at(destination.fd_, destination.path_.native(), to_segs));
  CopyVisitor visitor(std::move(top), detail::join(to_segs), others);
  ZV_TRY(walk_folder(fd_, path_.native(), from_segs, visitor));
  return destination.set_mode(to, *mode);
}

bool TreeFingerprint::holds_git() const {
  return std::any_of(ignored.begin(), ignored.end(), [](const std::string& path) {
    auto slash = path.rfind('/');
    return ascii_iequals(slash == std::string::npos ? path : std::string_view(path).substr(slash + 1), ".git");
  });
}

}  // namespace zevaved_platform
