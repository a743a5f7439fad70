// The update review: the skill folder, the upstream copy and the baseline
// compared three ways. Reads the folder and the state database; writes
// nothing.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/names/fold.h"
#include "zevaved_core/skills/revisions.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_core/updates/updates.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::manage::updates {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_platform::Root;

namespace {

Error io_failure(const zevaved_platform::Error& e) { return Error::internal(e.text()); }

Error too_large() { return Error::invalid_input(std::string(kTooLarge), Reason::TooLarge); }

}  // namespace

std::expected<FolderContents, Error> folder_contents_with_modes(const fs::path& folder) {
  auto opened = Root::open(folder);
  if (!opened) return std::unexpected(io_failure(opened.error()));
  const Root& root = *opened;

  FolderContents out;
  std::uint64_t total = 0;
  // The visitor's own refusal; the walk stops at it.
  std::optional<Error> refused;
  auto refuse = [&](Error e) {
    refused = std::move(e);
    return zevaved_platform::Visit::Stop;
  };
  zevaved_platform::EntryVisitor visitor(
      [&](const zevaved_platform::VisitedFolder& at,
          const zevaved_platform::ListEntry& entry) -> zevaved_platform::Result<zevaved_platform::Visit> {
        using zevaved_platform::Visit;
        if (!zevaved_contracts::valid_utf8(entry.name))
          return refuse(Error::invalid_input(std::string(kNameNotText), Reason::NonPortableName));
        if (zevaved_contracts::ignored_entry(entry.name)) return Visit::Skip;
        std::string rel = at.path(entry.name);
        if (auto portable = require_portable(rel); !portable) return refuse(std::move(portable).error());
        if (entry.kind.is_directory()) return Visit::Descend;
        if (!entry.kind.is_file()) {
          // Links, sockets, devices and pipes all list as "other"; only a
          // link refuses the folder.
          if (S_ISLNK(entry.mode)) return refuse(Error::invalid_input(std::string(kFolderHasLinks), Reason::Link));
          return Visit::Skip;
        }
        // Read at most what is left of the byte budget: a larger file is
        // refused without holding it.
        auto content = at.read_file(entry.name, kMaxPreviewBytes - total);
        if (!content) {
          if (content.error().kind() == zevaved_platform::Error::Kind::Unsupported) return refuse(too_large());
          return refuse(io_failure(content.error()));
        }
        if (out.files.size() >= kMaxPreviewFiles) return refuse(too_large());
        total += content->bytes.size();
        if (content->executable) out.executable.insert(rel);
        out.files.emplace(std::move(rel), std::move(content->bytes));
        return Visit::Skip;
      });
  if (auto walked = root.visit("", visitor); !walked) return std::unexpected(io_failure(walked.error()));
  if (refused) return std::unexpected(std::move(*refused));
  return out;
}

std::expected<FileMap, Error> folder_contents(const fs::path& folder) {
  return std::move(ZV_TRY(folder_contents_with_modes(folder)).files);
}

namespace {

// The key of the first path (byte order) under each fold, and of the last.
std::map<std::string, std::string> first_by_fold(const FileMap& map) {
  std::map<std::string, std::string> index;
  for (const auto& [path, bytes] : map) index.emplace(fold(path), path);
  return index;
}

std::map<std::string, std::string> last_by_fold(const FileMap& map) {
  std::map<std::string, std::string> index;
  for (const auto& [path, bytes] : map) index.insert_or_assign(fold(path), path);
  return index;
}

std::vector<std::string> keys(const FileMap& map) {
  std::vector<std::string> out;
  out.reserve(map.size());
  for (const auto& [path, bytes] : map) out.push_back(path);
  return out;
}

// The first path of `a` that names a folder of some path of `b`.
std::optional<std::string> file_over_folder(const FileMap& a, const FileMap& b) {
  const std::vector<std::string> b_paths = keys(b);
  std::set<std::string> folders;
  auto parents = folded_parent_paths(b_paths);
  while (auto key = parents.next()) folders.insert(std::move(*key));
  if (folders.empty()) return std::nullopt;
  for (const auto& [path, bytes] : a)
    if (folders.contains(fold(path))) return path;
  return std::nullopt;
}

std::string_view last_segment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Two spellings of one folded path name the same file when the file's own
// names are the same bytes and both reach one node: on a file system that
// ignores case, Docs/a.md and docs/a.md are one file, Guide.md and guide.md
// never count as one.
bool same_file_on_disk(const Root& root, std::string_view local, std::string_view upstream) {
  if (last_segment(local) != last_segment(upstream)) return false;
  auto a = root.child_identity(local);
  auto b = root.child_identity(upstream);
  if (!a || !b || !*a || !*b) return false;
  return (*a)->device == (*b)->device && (*a)->inode == (*b)->inode;
}

bool differs(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a != b; }

// A personal copy's SKILL.md keeps its folder's name: the upstream document
// is compared with its name line rewritten to that name. Any condition that
// fails leaves upstream as it is, without a word.
void keep_personal_name(const SkillMeta& meta, const fs::path& folder, FileMap& upstream) {
  if (!meta.source || !meta.source->is_object()) return;
  const json::Value* personal = meta.source->find("personalCopy");
  const bool is_copy = (personal != nullptr && personal->is_string() && personal->as_string() == "true") ||
                       meta.source->find("duplicateOf") != nullptr;
  if (!is_copy) return;
  auto doc = upstream.find(std::string(zevaved_contracts::kSkillMd));
  if (doc == upstream.end() || !zevaved_contracts::valid_utf8(doc->second)) return;
  const std::string name = folder.filename().native();
  if (!zevaved_contracts::valid_utf8(name)) return;
  auto renamed = rename_document(doc->second, name);
  if (renamed) doc->second = std::move(*renamed);
}

std::expected<void, Error> check_upstream_document(const FileMap& upstream) {
  auto doc = upstream.find(std::string(zevaved_contracts::kSkillMd));
  if (doc == upstream.end() || !zevaved_contracts::valid_utf8(doc->second))
    return std::unexpected(Error::invalid_input(std::string(kUpstreamLacksSkillMd), Reason::MissingSkillMd));
  auto parsed = parse_document(doc->second);
  if (parsed) return {};
  if (parsed.error().kind() == ErrorKind::InvalidInput && !parsed.error().reason())
    return std::unexpected(Error::invalid_input(parsed.error().message(), Reason::InvalidFrontMatter));
  return std::unexpected(parsed.error());
}

std::expected<void, Error> check_upstream_names(const FileMap& upstream) {
  std::set<std::string> seen;
  for (const auto& [path, bytes] : upstream)
    if (!seen.insert(fold(path)).second)
      return std::unexpected(Error::invalid_input(std::string(kUpstreamCaseTwinsPrefix) + path + ")",
                                                  Reason::NonPortableName));
  return {};
}

// A member that is not Base64 text is left out; a path that is not portable
// refuses the review.
std::expected<std::optional<FileMap>, Error> read_baseline(const SkillMeta& meta) {
  if (!meta.baseline || !meta.baseline->is_object()) return std::optional<FileMap>();
  FileMap baseline;
  for (const auto& member : meta.baseline->as_object()) {
    ZV_TRY(require_portable(member.key));
    if (!member.value.is_string()) continue;
    auto bytes = sync::base64::decode(member.value.as_string());
    if (bytes) baseline.insert_or_assign(member.key, std::move(*bytes));
  }
  return std::optional<FileMap>(std::move(baseline));
}

// The three-way comparison itself, over what has been read and checked.
class Comparison {
 public:
  Comparison(const Root& root, const FileMap& local, const FileMap& upstream, const std::optional<FileMap>& baseline)
      : root_(root), local_(local), upstream_(upstream), baseline_(baseline), local_index_(last_by_fold(local)) {
    if (baseline_) base_index_ = first_by_fold(*baseline_);
  }

  std::vector<Change> changes() {
    std::vector<Change> out;
    std::set<std::string> matched;
    for (const auto& [k, u] : upstream_) {
      // The local spelling and its bytes, looked at in place: only a change
      // copies them.
      const std::string* l = nullptr;
      const std::string* lc = nullptr;
      if (auto it = local_index_.find(fold(k)); it != local_index_.end()) {
        l = &it->second;
        matched.insert(*l);
        lc = &local_.at(*l);
      }
      const bool respelled = l && *l != k && !same_file_on_disk(root_, *l, k);
      if (!respelled && lc && *lc == u) continue;
      const auto base_spelling = spelling_in_base(k);
      const std::string* base = base_entry(base_spelling);
      // Upstream did not move since the baseline: a local edit or removal stays.
      if (!respelled && baseline_ && base && *base == u) continue;
      Change c;
      c.path = k;
      if (respelled) c.local_path = *l;
      if (base_spelling && *base_spelling != k) c.base_path = base_spelling;
      if (lc) c.local = *lc;
      c.upstream = u;
      if (base) c.base = *base;
      c.conflict = !baseline_ || differs(c.local, c.base);
      out.push_back(std::move(c));
    }
    for (const auto& [l, lc] : local_) {
      if (matched.contains(l)) continue;
      const auto base_spelling = spelling_in_base(l);
      const std::string* base = base_entry(base_spelling);
      // A file the user added after the baseline stays.
      if (baseline_ && !base) continue;
      Change c;
      c.path = l;
      if (base_spelling && *base_spelling != l) c.base_path = base_spelling;
      c.local = lc;
      if (base) c.base = *base;
      c.conflict = !baseline_ || differs(c.local, c.base);
      out.push_back(std::move(c));
    }
    std::stable_sort(out.begin(), out.end(), [](const Change& a, const Change& b) { return a.path < b.path; });
    return out;
  }

 private:
  // The baseline's spelling of a path: the path itself, else the first key
  // that folds alike.
  std::optional<std::string> spelling_in_base(const std::string& path) const {
    if (!baseline_) return std::nullopt;
    if (baseline_->contains(path)) return path;
    if (auto it = base_index_.find(fold(path)); it != base_index_.end()) return it->second;
    return std::nullopt;
  }
  const std::string* base_entry(const std::optional<std::string>& spelling) const {
    if (!spelling) return nullptr;
    return &baseline_->at(*spelling);
  }

  const Root& root_;
  const FileMap& local_;
  const FileMap& upstream_;
  const std::optional<FileMap>& baseline_;
  std::map<std::string, std::string> local_index_;
  std::map<std::string, std::string> base_index_;
};

}  // namespace

}  // namespace zevaved_core::manage::updates

namespace zevaved_core {

using manage::updates::Change;
using manage::updates::FileMap;
using manage::updates::PathSet;
using manage::updates::UpdatePreview;

std::expected<UpdatePreview, Error> Engine::review_update(std::string_view local_id, FileMap upstream,
                                                          PathSet upstream_executable) {
  namespace updates = manage::updates;
  ZV_TRY(manage::journal::require_no_pending_journal(*this));
  const std::filesystem::path folder = ZV_TRY(skill_dir(local_id));
  FileMap local = ZV_TRY(updates::folder_contents(folder));
  for (const auto& [path, bytes] : upstream) ZV_TRY(updates::require_portable(path));
  const manage::SkillMeta meta = ZV_TRY(skill_meta(local_id));
  updates::keep_personal_name(meta, folder, upstream);
  ZV_TRY(updates::check_upstream_document(upstream));
  ZV_TRY(updates::check_upstream_names(upstream));
  // File against folder, both ways: a local file where upstream has a
  // folder, then an upstream file where the skill has a folder.
  auto swapped = updates::file_over_folder(local, upstream);
  if (!swapped) swapped = updates::file_over_folder(upstream, local);
  if (swapped)
    return std::unexpected(
        Error::invalid_input(*swapped + std::string(updates::kFileFolderSwapSuffix), Reason::FileFolderSwap));
  std::optional<FileMap> baseline = ZV_TRY(updates::read_baseline(meta));

  auto root = zevaved_platform::Root::open(folder);
  if (!root) return std::unexpected(Error::internal(root.error().text()));
  std::vector<Change> changes = updates::Comparison(*root, local, upstream, baseline).changes();

  UpdatePreview preview;
  preview.baseline = std::move(baseline);
  preview.local_id = std::string(local_id);
  preview.changes = std::move(changes);
  preview.local = std::move(local);
  preview.upstream = std::move(upstream);
  preview.upstream_executable = std::move(upstream_executable);
  return preview;
}

}  // namespace zevaved_core
