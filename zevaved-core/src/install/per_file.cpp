#include "zevaved_core/install/per_file.h"

#include <algorithm>
#include <set>

#include "install_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/engine.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::install {

namespace {

using zevaved_platform::Kind;
using zevaved_platform::Root;

constexpr std::string_view kNotRegular = " is not a regular file";
constexpr std::string_view kCopyFailed = "copying the prior version failed: ";
constexpr std::string_view kChangedWhileCopying = "the destination changed while it was being copied";
constexpr std::string_view kStopped = "per-file replacement stopped: ";
constexpr std::string_view kRestoredMismatch = "the restored folder does not match the prior version";
constexpr std::string_view kReplacedFileByFile = "replaced file by file";
constexpr std::string_view kFinishedMismatch =
    "per-file replacement finished but the folder does not match the bundle; nothing removed";

// "per-file replacement stopped ({}) and restoring the prior files failed
// ({}); the prior version is kept in {}"
std::string restore_failed_message(const Error& stopped, const Error& restore, const std::string& kept) {
  return "per-file replacement stopped (" + stopped.text() + ") and restoring the prior files failed (" +
         restore.text() + "); the prior version is kept in " + kept;
}

// Every proper prefix of a "/"-separated path: "a", "a/b" for "a/b/c".
std::vector<std::string> proper_prefixes(std::string_view path) {
  std::vector<std::string> out;
  for (std::size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1))
    out.emplace_back(path.substr(0, i));
  return out;
}

// Copies the destination into "<txn>/old" and returns its fingerprint.
std::expected<std::optional<zevaved_platform::TreeFingerprint>, Error> copy_prior(const Root& root,
                                                                                  const OpRecord& record) {
  const std::string old = old_path(record);
  ZV_TRY(root.create_dir(old));
  auto entries = ZV_TRY(root.walk(record.name));
  for (const auto& entry : entries) {
    const std::string copy = join(old, entry.path);
    if (entry.kind.is_directory()) {
      ZV_TRY(root.create_dir(copy));
    } else if (entry.kind.is_file()) {
      auto content = ZV_TRY(root.read_file(join(record.name, entry.path), kPriorFileLimit));
      ZV_TRY(root.write_file(copy, content.bytes, content.executable));
      zevaved_platform::fault::crash_point("per-file-copying");
    } else {
      return std::unexpected(Error::unsupported(join(record.name, entry.path) + std::string(kNotRegular)));
    }
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->kind.is_directory()) ZV_TRY(root.sync_dir(join(old, it->path)));
  ZV_TRY(root.sync_dir(old));
  return ZV_TRY(root.fingerprint(old));
}

}  // namespace

std::vector<Want> bundle_wants(const zevaved_contracts::Bundle& bundle) {
  std::vector<Want> wants;
  const auto& entries = bundle.manifest().entries();
  wants.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    wants.push_back(Want{entries[i].path, bundle.contents()[i], entries[i].executable});
  return wants;
}

std::expected<std::vector<Want>, Error> read_wants(const Root& root, std::string_view dir) {
  std::vector<Want> wants;
  for (const auto& entry : ZV_TRY(root.walk(dir))) {
    if (!entry.kind.is_file()) continue;
    auto content = ZV_TRY(root.read_file(join(dir, entry.path), kPriorFileLimit));
    wants.push_back(Want{entry.path, std::move(content.bytes), content.executable});
  }
  return wants;
}

std::expected<bool, Error> file_matches(const Root& root, std::string_view path, const Want& want) {
  auto kind = ZV_TRY(root.kind(path));
  if (!kind || !kind->is_file()) return false;
  auto content = root.read_file(path, want.contents.size());
  if (!content) {
    // Larger than the wanted contents: different, not a failure.
    if (content.error().kind() == zevaved_platform::Error::Kind::Unsupported) return false;
    return std::unexpected(Error(content.error()));
  }
  return content->bytes == want.contents && content->executable == want.executable;
}

std::expected<void, Error> replace_files(const Root& root, std::string_view dir, std::string_view txn,
                                         std::span<const Want> wants) {
  std::set<std::string, std::less<>> wanted;  // W
  std::set<std::string, std::less<>> needed;  // S: the folders the wanted files need
  for (const auto& want : wants) {
    wanted.insert(want.path);
    for (auto& prefix : proper_prefixes(want.path)) needed.insert(std::move(prefix));
  }
  const auto existing = ZV_TRY(root.walk(dir));

  // Clearing: make room for every wanted file and folder.
  std::vector<std::string> removed;
  auto inside_removed = [&](const std::string& path) {
    return std::any_of(removed.begin(), removed.end(), [&](const std::string& r) {
      return path.size() > r.size() && path.compare(0, r.size(), r) == 0 && path[r.size()] == '/';
    });
  };
  for (const auto& entry : existing) {
    if (inside_removed(entry.path)) continue;
    if (entry.kind.is_directory() && wanted.contains(entry.path)) {
      ZV_TRY(root.remove_tree(join(dir, entry.path)));
      removed.push_back(entry.path);
    } else if (entry.kind.is_file() && (!wanted.contains(entry.path) || needed.contains(entry.path))) {
      ZV_TRY(root.remove_file(join(dir, entry.path)));
    }
  }
  zevaved_platform::fault::crash_point("per-file-cleared");

  // Writing: each file that differs goes in by one rename over the old one.
  for (std::size_t i = 0; i < wants.size(); ++i) {
    const Want& want = wants[i];
    for (const auto& prefix : proper_prefixes(want.path)) {
      const std::string folder = join(dir, prefix);
      if (!ZV_TRY(root.kind(folder))) ZV_TRY(root.create_dir(folder));
    }
    const std::string target = join(dir, want.path);
    if (ZV_TRY(file_matches(root, target, want))) continue;
    const std::string temp = std::string(txn) + "/put-" + std::to_string(i);
    if (ZV_TRY(root.kind(temp))) ZV_TRY(root.remove_file(temp));
    ZV_TRY(root.write_file(temp, want.contents, want.executable));
    ZV_TRY(root.replace_file(temp, target));
    zevaved_platform::fault::crash_point("per-file-put");
  }

  // Pruning: folders nothing wants any more, when empty or holding only
  // entries that never belong to a bundle (ignored names, and the
  // temporaries of writes, which the walk above does not see).
  // A folder inside one the clearing removed is gone with it (and its old
  // path may now run through a wanted file).
  for (auto it = existing.rbegin(); it != existing.rend(); ++it) {
    if (!it->kind.is_directory() || needed.contains(it->path) || inside_removed(it->path)) continue;
    const std::string folder = join(dir, it->path);
    auto kind = ZV_TRY(root.kind(folder));
    if (!kind || !kind->is_directory()) continue;
    auto listing = ZV_TRY(root.list(folder));
    if (listing.empty()) {
      ZV_TRY(root.remove_dir(folder));
    } else if (std::all_of(listing.begin(), listing.end(), [](const zevaved_platform::ListEntry& e) {
                 return (zevaved_contracts::valid_utf8(e.name) && zevaved_contracts::ignored_entry(e.name)) ||
                        (e.kind.is_file() && zevaved_platform::is_write_temporary(e.name));
               })) {
      ZV_TRY(root.remove_tree(folder));
    }
  }

  // Flush inner folders before the folders that hold them.
  for (auto it = needed.rbegin(); it != needed.rend(); ++it) ZV_TRY(root.sync_dir(join(dir, *it)));
  ZV_TRY(root.sync_dir(dir));
  return {};
}

std::expected<void, Error> restore_prior_files(const Root& root, const OpRecord& record) {
  auto prior = ZV_TRY(read_wants(root, old_path(record)));
  ZV_TRY(replace_files(root, record.name, record.txn, prior));
  auto restored = ZV_TRY(root.fingerprint(record.name));
  const bool matches = restored ? (record.prior_digest && restored->digest == *record.prior_digest)
                                : !record.prior_digest;
  if (!matches) return std::unexpected(Error::internal(std::string(kRestoredMismatch)));
  return {};
}

std::expected<void, Error> replace_per_file(Engine& engine, const Root& destination, OpRecord& record,
                                            const zevaved_contracts::Bundle& bundle) {
  ZV_TRY(set_strategy(engine, record, strategy::kPerFilePrepare));
  zevaved_platform::fault::crash_point("per-file-prepare-chosen");

  auto copy = copy_prior(destination, record);
  if (!copy) {
    Error error = copy.error();
    return std::unexpected(abandoned(engine, destination, record, std::string(kCopyFailed) + error.text(),
                                         explain_busy(destination, record, error)));
  }
  if (!*copy || !record.prior_digest || (*copy)->digest != *record.prior_digest)
    return std::unexpected(abandoned(engine, destination, record, kChangedWhileCopying,
                                         Error::review_stale(std::string(kChangedAfterReview))));

  ZV_TRY(set_strategy(engine, record, strategy::kPerFile));
  zevaved_platform::fault::crash_point("per-file-chosen");

  auto replaced = replace_files(destination, record.name, record.txn, bundle_wants(bundle));
  if (replaced) return finish_per_file(engine, destination, record, bundle);

  Error stopped = explain_busy(destination, record, replaced.error());
  auto restored = restore_prior_files(destination, record);
  if (restored)
    return std::unexpected(
        abandoned(engine, destination, record, std::string(kStopped) + stopped.text(), stopped));
  const std::string text = restore_failed_message(stopped, restored.error(), zevaved_platform::display_path(destination.path() / old_path(record)));
  ZV_TRY(set_phase(engine, record, Phase::RecoveryRequired, std::string_view(text)));
  return std::unexpected(Error::recovery_required(text));
}

std::expected<void, Error> finish_per_file(Engine& engine, const Root& destination, OpRecord& record,
                                           const zevaved_contracts::Bundle& bundle) {
  auto result = ZV_TRY(destination.fingerprint(record.name));
  if (result && result->digest == zevaved_platform::bundle_tree_digest(bundle.manifest().entries())) {
    ZV_TRY(destination.sync_dir(record.txn));
    return set_phase(engine, record, Phase::Swapped, kReplacedFileByFile);
  }
  ZV_TRY(set_phase(engine, record, Phase::RecoveryRequired, kFinishedMismatch));
  return std::unexpected(Error::recovery_required(std::string(kFinishedMismatch)));
}

}  // namespace zevaved_core::install
