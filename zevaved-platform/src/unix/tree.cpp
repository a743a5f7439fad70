// Whole-tree operations: walks, skill-folder scans, bundle reading and
// fingerprints. Every folder is reached by the descriptor walk from the root
// and every file read with the guarded read, so nothing follows a link.
#include <algorithm>
#include <functional>

#include "../lib/text.h"
#include "walk.h"
#include "../lib/tree_digest.h"
#include "zevaved_contracts/manifest.h"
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

struct Folder {
  detail::Segments segments;  // from the root
  std::string prefix;         // from the walked folder, ending in "/" below it
};

// Visits every entry of every folder below `start`, a folder at a time in
// stack order: the last folder pushed is listed next. The visitor gets the
// folder, its open descriptor and the entry, and pushes subfolders it wants
// descended into.
using Visitor = std::function<Result<void>(const Folder&, int dir_fd, ListEntry& entry, std::vector<Folder>& stack)>;

Result<void> walk_tree(int root_fd, std::string_view root_path, detail::Segments start, const Visitor& visit) {
  std::vector<Folder> stack;
  stack.push_back(Folder{std::move(start), {}});
  while (!stack.empty()) {
    Folder folder = std::move(stack.back());
    stack.pop_back();
    auto dir = ZV_TRY(detail::open_dir_at(root_fd, root_path, folder.segments));
    auto entries = ZV_TRY(detail::list_dir(dir.get(), detail::join(folder.segments)));
    sys::moment(fault::Point::AfterList);
    for (auto& entry : entries) ZV_TRY(visit(folder, dir.get(), entry, stack));
  }
  return {};
}

Folder child(const Folder& folder, const std::string& name) {
  Folder sub{folder.segments, folder.prefix + name + "/"};
  sub.segments.push_back(name);
  return sub;
}

// The digest sink of a fingerprint: each file is hashed as it is read and
// never held whole. The buffer is shared by all files of one fingerprint.
class HashSink final : public detail::ReadSink {
 public:
  explicit HashSink(std::span<char> buffer) : buffer_(buffer) {}
  std::span<char> room(std::uint64_t, std::size_t want) override { return buffer_.first(std::min(buffer_.size(), want)); }
  void commit(std::size_t n) override { sha_.update(std::string_view(buffer_.data(), n)); }
  std::string finish() { return sha_.finish_hex(); }

 private:
  std::span<char> buffer_;
  zevaved_contracts::Sha256 sha_;
};

}  // namespace

Result<std::vector<WalkEntry>> Root::walk(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  std::vector<WalkEntry> out;
  ZV_TRY(walk_tree(fd_, path_.native(), std::move(segs),
                   [&](const Folder& folder, int, ListEntry& e, std::vector<Folder>& stack) -> Result<void> {
                     bool valid = zevaved_contracts::valid_utf8(e.name);
                     if (valid && zevaved_contracts::ignored_entry(e.name)) return {};
                     if (!valid)
                       return std::unexpected(
                           Error::unsafe(std::string(kNonUnicodeWalk) + zevaved_contracts::json::debug_quote(folder.prefix)));
                     if (out.size() >= kMaxWalkEntries) return std::unexpected(Error::unsupported(std::string(kWalkTooMany)));
                     std::string path = folder.prefix + e.name;
                     if (e.kind.tag == Kind::Other) return std::unexpected(special_entry(path));
                     if (e.kind.is_directory()) stack.push_back(child(folder, e.name));
                     out.push_back(WalkEntry{std::move(path), e.kind});
                     return {};
                   }));
  std::sort(out.begin(), out.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.path < b.path; });
  return out;
}

Result<ScanResult> Root::scan_all(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  ScanResult out;
  std::size_t directories = 0;
  std::uint64_t total = 0;
  ZV_TRY(walk_tree(
      fd_, path_.native(), std::move(segs),
      [&](const Folder& folder, int dir_fd, ListEntry& e, std::vector<Folder>& stack) -> Result<void> {
        if (!zevaved_contracts::valid_utf8(e.name))
          return std::unexpected(Error::unsafe(std::string(kNonUtf8Scan) + zevaved_contracts::json::debug_quote(folder.prefix)));
        std::string path = folder.prefix + e.name;
        if (zevaved_contracts::ignored_entry(e.name)) {
          out.ignored.push_back(std::move(path));
          return {};
        }
        if (auto refusal = zevaved_contracts::validate_segment(e.name))
          return std::unexpected(
              Error::admission(AdmissionError(AdmissionError::Kind::UnsupportedPath, path, *refusal)));
        switch (e.kind.tag) {
          case Kind::Directory:
            if (directories >= kMaxScanDirectories)
              return std::unexpected(Error::unsupported(std::string(kTooManyDirectories)));
            ++directories;
            stack.push_back(child(folder, e.name));
            return {};
          case Kind::Other:
            return std::unexpected(special_entry(path));
          case Kind::File:
            break;
        }
        if (out.files.size() >= zevaved_contracts::kMaxFiles)
          return std::unexpected(Error::admission(AdmissionError(AdmissionError::Kind::FileCount)));
        const std::uint64_t limit =
            path == zevaved_contracts::kSkillMd ? zevaved_contracts::kMaxSkillMdBytes : zevaved_contracts::kMaxFileBytes;
        detail::Segments file_segs = folder.segments;
        file_segs.push_back(e.name);
        detail::BufferSink sink;
        auto info = ZV_TRY(detail::guarded_read(dir_fd, e.name, detail::join(file_segs), limit, true, sink,
                                                detail::Generation::Read));
        if (total + info.size > zevaved_contracts::kMaxTotalBytes)
          return std::unexpected(Error::admission(AdmissionError(AdmissionError::Kind::TotalTooLarge)));
        total += info.size;
        out.files.push_back(ScannedFile{info.identity, std::move(path), sink.take(), info.executable});
        return {};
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
  auto all = ZV_TRY(scan_all(rel));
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

Result<std::optional<TreeFingerprint>> Root::fingerprint(std::string_view rel) const {
  auto segs = ZV_TRY(detail::split_relative(rel));
  auto k = ZV_TRY(kind(rel));
  if (!k) return std::nullopt;
  if (!k->is_directory()) return std::unexpected(Error::unsafe(display_path(rel) + std::string(kNotDirectory)));
  TreeFingerprint fp;
  fp.identity = ZV_TRY(child_identity(rel)).value_or(NodeId{});
  std::vector<TreeEntry> pairs;
  std::size_t counted = 0;
  std::vector<char> buffer(256 * 1024);
  ZV_TRY(walk_tree(
      fd_, path_.native(), std::move(segs),
      [&](const Folder& folder, int dir_fd, ListEntry& e, std::vector<Folder>& stack) -> Result<void> {
        std::string path = folder.prefix + e.name;
        // A name that is not UTF-8 is neither refused nor ignored here: it
        // takes part in the digest with its raw bytes.
        if (zevaved_contracts::valid_utf8(e.name) && zevaved_contracts::ignored_entry(e.name)) {
          fp.ignored.push_back(std::move(path));
          return {};
        }
        if (counted >= kMaxWalkEntries)
          return std::unexpected(Error::unsupported(std::string(kFingerprintTooMany)));
        ++counted;
        detail::Segments entry_segs = folder.segments;
        entry_segs.push_back(e.name);
        switch (e.kind.tag) {
          case Kind::Directory:
            pairs.push_back(TreeEntry{std::move(path), "d"});
            stack.push_back(child(folder, e.name));
            return {};
          case Kind::Other:
            return std::unexpected(special_entry(detail::join(entry_segs)));
          case Kind::File:
            break;
        }
        HashSink sink(buffer);
        auto info = ZV_TRY(detail::guarded_read(dir_fd, e.name, detail::join(entry_segs),
                                                kMaxFingerprintBytes - fp.bytes, false, sink,
                                                detail::Generation::Skip));
        pairs.push_back(TreeEntry{std::move(path), file_line(info.size, sink.finish(), info.executable)});
        ++fp.files;
        fp.bytes += info.size;
        return {};
      }));
  fp.digest = tree_digest(std::move(pairs));
  std::sort(fp.ignored.begin(), fp.ignored.end());
  return fp;
}

bool TreeFingerprint::holds_git() const {
  return std::any_of(ignored.begin(), ignored.end(), [](const std::string& path) {
    auto slash = path.rfind('/');
    return ascii_iequals(slash == std::string::npos ? path : std::string_view(path).substr(slash + 1), ".git");
  });
}

}  // namespace zevaved_platform
