// Whole-tree operations: walks, skill-folder scans, bundle reading and
// fingerprints. Every folder is reached by the descriptor walk from the root
// and every file read with the guarded read, so nothing follows a link.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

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

// The refusal of a name that is not UTF-8: the folder it is in and the name
// itself, each quoted with its bytes that are no UTF-8 replaced, so that the
// user can find the file.
std::string not_unicode(std::string_view text, const VisitedFolder& folder, std::string_view name) {
  return std::string(text) + zevaved_contracts::json::debug_quote(folder.prefix()) + ": " +
         zevaved_contracts::json::debug_quote(name);
}

Error special_entry(std::string_view path) { return Error::unsafe(display_path(path) + std::string(kSpecial)); }

// Runs a walk of the folder `rel` names, reached once from the root.
Result<void> walk_folder(int root_fd, std::string_view root_path, const detail::Segments& segments,
                         TreeVisitor& visitor, detail::Types types = detail::Types::Stat,
                         detail::Order order = detail::Order::AsMet) {
  auto top = ZV_TRY(detail::open_dir_at(root_fd, root_path, segments));
  return detail::TreeWalk::run(std::move(top), detail::join(segments), visitor, detail::Vanished::Fail, types,
                               detail::Temporaries::Pass, order);
}

// The walk of walk, scan_all and fingerprint: every folder's listing whole
// before any of its subfolders.
template <class F>
Result<void> walk_entries(int root_fd, std::string_view root_path, const detail::Segments& segments, F f,
                          detail::Types types = detail::Types::Stat) {
  EntryVisitor<F> visitor(std::move(f));
  return walk_folder(root_fd, root_path, segments, visitor, types, detail::Order::ListingFirst);
}

}  // namespace

Result<std::vector<WalkEntry>> Root::walk(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  std::vector<WalkEntry> out;
  ZV_TRY(walk_entries(fd_, path_.native(), segs, [&](const VisitedFolder& folder, const ListEntry& e) -> Result<Visit> {
    bool valid = zevaved_contracts::valid_utf8(e.name);
    if (valid && zevaved_contracts::ignored_entry(e.name)) return Visit::Skip;
    if (!valid)
      return std::unexpected(Error::unsafe(not_unicode(kNonUnicodeWalk, folder, e.name)));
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
          return std::unexpected(Error::unsafe(not_unicode(kNonUtf8Scan, folder, e.name)));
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

// The files a fingerprint walk meets, read and hashed by one pool of threads
// started once for the whole walk, while the walk goes on listing folders.
// Files are handed to the pool in runs of a folder's files met one after
// another, so that a thread is woken and the results are taken once per run
// rather than once per file. Each run reads through a copy of its folder's
// descriptor, shared by the folder's runs, so that the walk may have left
// the folder meanwhile. The outcome is the one a walk reading each file as it
// meets it would have: results are taken in the order the files were met, and
// the first failure or the file that crosses the size limit ends the
// fingerprint.
class FileHashes {
 public:
  FileHashes(std::vector<TreeEntry>& pairs, TreeFingerprint& fp)
      : pairs_(pairs),
        fp_(fp),
        pool_(zevaved_contracts::spread_threads(kReaders), kAlone, [](Run& run) { return hash_run(run); }) {}

  Result<void> add(const VisitedFolder& folder, const std::string& name, std::string path) {
    if (failed_) return std::unexpected(*failed_);
    std::string rel = detail::TreeWalk::root_path(folder, name);
    if (!folder_ || prefix_ != folder.prefix()) {
      ZV_TRY(hand_on());
      ZV_TRY(share_folder(folder));
      if (!folder_) {
        // Without a spare descriptor the file is read at once, as it is met,
        // once every file met before it is recorded.
        ZV_TRY(finish());
        return take(hash(detail::TreeWalk::fd(folder), name, rel, kMaxFingerprintBytes - fp_.bytes), path, rel);
      }
    }
    met_.push_back(Met{std::move(path), rel});
    run_.files.push_back(File{name, std::move(rel)});
    if (run_.files.size() >= kRunFiles) ZV_TRY(hand_on());
    while (auto ready = pool_.try_take()) ZV_TRY(take_ready(std::move(*ready)));
    return {};
  }

  // Takes every result still to come, in order; the first failure met.
  Result<void> finish() {
    if (failed_) return std::unexpected(*failed_);
    ZV_TRY(hand_on());
    while (!failed_ && pool_.waiting() > 0) ZV_TRY(take_next());
    if (failed_) return std::unexpected(*failed_);
    return {};
  }

 private:
  static constexpr std::size_t kReaders = 8;
  // Files handed on together: enough that waking a thread costs little
  // beside reading them, few enough that a folder's files still spread.
  static constexpr std::size_t kRunFiles = 16;
  // Runs that may wait before any thread starts: a small skill folder is
  // read by the walking thread alone.
  static constexpr std::size_t kAlone = 1;
  // Runs handed to the pool and not yet taken, and folders they hold open.
  static constexpr std::size_t kMaxWaiting = 64;
  static constexpr std::size_t kMaxHeldFolders = 64;
  static constexpr std::size_t kBufferBytes = 64 * 1024;

  struct File {
    std::string name;
    std::string rel;  // from the root, for messages
  };
  struct Run {
    std::shared_ptr<const sys::UniqueFd> folder;
    std::vector<File> files;
    std::uint64_t limit = 0;
  };
  struct Hashed {
    std::uint64_t size = 0;
    std::string sha256;
    bool executable = false;
  };
  // A run's results in its order, ending at its first failure.
  using Results = std::vector<Result<Hashed>>;
  struct Met {
    std::string path;  // from the fingerprinted folder
    std::string rel;   // from the root
  };

  static Result<Hashed> hash(int folder, const std::string& name, std::string_view rel, std::uint64_t limit,
                             std::span<char> buffer) {
    detail::HashSink sink(buffer);
    auto info = ZV_TRY(detail::guarded_read(folder, name, rel, limit, false, sink, detail::Generation::Skip));
    return Hashed{info.size, sink.finish(), info.executable};
  }

  static Result<Hashed> hash(int folder, const std::string& name, std::string_view rel, std::uint64_t limit) {
    auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    return hash(folder, name, rel, limit, std::span<char>(buffer.get(), kBufferBytes));
  }

  // Each file of a run may use what the run's limit leaves after the files
  // before it, so a run never reads far past the limit.
  static Results hash_run(const Run& run) {
    auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    Results out;
    out.reserve(run.files.size());
    std::uint64_t left = run.limit;
    for (const File& file : run.files) {
      out.push_back(hash(run.folder->get(), file.name, file.rel, left, std::span<char>(buffer.get(), kBufferBytes)));
      if (!out.back()) break;
      left -= std::min(left, out.back()->size);
    }
    return out;
  }

  // Hands the files gathered so far to the pool as one run. Its limit is
  // what is left after the files recorded so far, so never less than a walk
  // reading one at a time allows; the first file to cross the true limit is
  // refused when it is taken.
  Result<void> hand_on() {
    if (run_.files.empty()) return {};
    if (pool_.waiting() >= kMaxWaiting) ZV_TRY(take_next());
    run_.folder = folder_;
    run_.limit = kMaxFingerprintBytes - fp_.bytes;
    folders_.back() = handed_++;
    pool_.push(std::move(run_));
    run_ = Run{};
    return {};
  }

  // A copy of the descriptor of the folder the walk is in, for the files
  // read after the walk left it; none when the process has no descriptor to
  // spare. The folders still read from are bounded: the oldest are waited
  // for first.
  Result<void> share_folder(const VisitedFolder& folder) {
    folder_.reset();
    auto release = [&] {
      while (!folders_.empty() && folders_.front() < taken_) folders_.pop_front();
    };
    release();
    while (folders_.size() >= kMaxHeldFolders) {
      ZV_TRY(take_next());
      release();
    }
    sys::UniqueFd copy(::fcntl(detail::TreeWalk::fd(folder), F_DUPFD_CLOEXEC, 0));
    if (!copy.valid()) return {};
    folder_ = std::make_shared<const sys::UniqueFd>(std::move(copy));
    prefix_ = folder.prefix();
    folders_.push_back(handed_);
    return {};
  }

  Result<void> take_next() { return take_ready(pool_.take()); }

  Result<void> take_ready(Results results) {
    ++taken_;
    for (auto& result : results) {
      Met met = std::move(met_.front());
      met_.pop_front();
      ZV_TRY(take(std::move(result), met.path, met.rel));
    }
    return {};
  }

  Result<void> take(Result<Hashed> result, std::string& path, std::string_view rel) {
    if (!result) return fail(std::move(result).error());
    if (result->size > kMaxFingerprintBytes - fp_.bytes) return fail(detail::over_limit(rel));
    pairs_.push_back(TreeEntry{std::move(path), file_line(result->size, result->sha256, result->executable)});
    ++fp_.files;
    fp_.bytes += result->size;
    return {};
  }

  Result<void> fail(Error error) {
    failed_ = error;
    return std::unexpected(std::move(error));
  }

  std::vector<TreeEntry>& pairs_;
  TreeFingerprint& fp_;
  std::shared_ptr<const sys::UniqueFd> folder_;  // of the folder the walk is in
  std::string prefix_;                           // of that folder
  Run run_;                                      // files met, not yet handed on
  std::deque<std::uint64_t> folders_;            // per shared folder, its last run handed on
  std::deque<Met> met_;                          // the files met, not yet taken
  std::uint64_t handed_ = 0;
  std::uint64_t taken_ = 0;
  std::optional<Error> failed_;
  // Last: destroyed first, so no thread reads a file once the rest is gone.
  zevaved_contracts::OrderedSpread<Run, Results> pool_;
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
  FileHashes files(pairs, fp);
  auto walked = walk_entries(
      fd_, path_.native(), segs,
      [&](const VisitedFolder& folder, const ListEntry& e) -> Result<Visit> {
        std::string path = folder.path(e.name);
        // A name that is not UTF-8 is neither refused nor ignored here: it
        // takes part in the digest with its raw bytes.
        if (zevaved_contracts::valid_utf8(e.name) && zevaved_contracts::ignored_entry(e.name)) {
          fp.ignored.push_back(std::move(path));
          return Visit::Skip;
        }
        if (counted >= kMaxWalkEntries) return std::unexpected(Error::unsupported(std::string(kFingerprintTooMany)));
        ++counted;
        switch (e.kind.tag) {
          case Kind::Directory:
            pairs.push_back(TreeEntry{std::move(path), "d"});
            return Visit::Descend;
          case Kind::Other:
            return std::unexpected(special_entry(detail::TreeWalk::root_path(folder, e.name)));
          case Kind::File:
            break;
        }
        ZV_TRY(files.add(folder, e.name, std::move(path)));
        return Visit::Skip;
      },
      // Only the kinds matter here: a file's read stats it anyway and refuses
      // whatever is not a regular file by then.
      detail::Types::Listed);
  // Every file handed on was met before whatever stopped the walk, so its
  // failure comes first.
  ZV_TRY(files.finish());
  ZV_TRY(std::move(walked));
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
  CopyVisitor(sys::UniqueFd top, std::string to_rel, CopyOthers others, bool flush)
      : to_(std::move(top)), to_rel_(std::move(to_rel)), others_(others), flush_(flush) {}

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
    // Written exclusively, a piece at a time, with the source's exact bits,
    // and flushed unless the whole copy is flushed later.
    ZV_TRY(detail::copy_file_at(from_fd, e.name, from, to_.fd(), e.name, to, e.mode & 07777, flush_));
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
  bool flush_;
  std::vector<std::uint32_t> modes_;  // of the destination folders entered
};

}  // namespace

Result<void> Root::copy_tree(std::string_view from, const Root& destination, std::string_view to,
                             CopyOthers others, CopyFlush flush) const {
#ifdef __linux__
  const bool each_file = flush == CopyFlush::EachFile;
#else
  // No flush of a whole volume here (flush_volume does nothing): every file
  // is flushed as it is written.
  const bool each_file = true;
  (void)flush;
#endif
  auto from_segs = ZV_TRY(detail::split_relative(from));
  auto to_segs = ZV_TRY(detail::split_relative(to));
  auto mode = ZV_TRY(this->mode(from));
  if (!mode) return std::unexpected(Error::io(op::kStat, from, ENOENT));
  if (!S_ISDIR(*mode)) {
    // A single entry: a file or, when allowed, a link.
    if (others == CopyOthers::Refuse && !S_ISREG(*mode))
      return std::unexpected(Error::unsafe(std::string(S_ISLNK(*mode) ? kCopyLinkRefused : kCopySpecialRefused)));
    if (S_ISLNK(*mode)) return destination.create_link(to, ZV_TRY(read_link(from)));
    auto source = ZV_TRY(detail::open_parent(fd_, path_.native(), from_segs));
    auto target = ZV_TRY(detail::open_parent(destination.fd_, destination.path_.native(), to_segs));
    return detail::copy_file_at(source.fd.get(), source.name, from, target.fd.get(), target.name, to, *mode & 07777,
                                each_file);
  }
  ZV_TRY(destination.create_dir(to));
  auto top = ZV_TRY(detail::open_dir_at(destination.fd_, destination.path_.native(), to_segs));
  CopyVisitor visitor(std::move(top), detail::join(to_segs), others, each_file);
  ZV_TRY(walk_folder(fd_, path_.native(), from_segs, visitor));
  return destination.set_mode(to, *mode);
}

Result<void> Root::flush_volume() const {
#ifdef __linux__
  if (sys::syncfs(fd_) != 0) return std::unexpected(Error::io(op::kFlush, path_.native(), errno));
#endif
  return {};
}

bool TreeFingerprint::holds_git() const {
  return std::any_of(ignored.begin(), ignored.end(), [](const std::string& path) {
    auto slash = path.rfind('/');
    return ascii_iequals(slash == std::string::npos ? path : std::string_view(path).substr(slash + 1), ".git");
  });
}

}  // namespace zevaved_platform
