// Scanning a library root into per-skill reports, and adopting unrecorded
// skill folders.
#include <algorithm>
#include <unordered_set>

#include "library_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/library/library.h"

namespace zevaved_core::library {

namespace {

using zevaved_platform::NodeId;
using zevaved_platform::Root;
using zevaved_platform::ScannedFile;

constexpr std::string_view kNotPortable = "not portable: ";
constexpr std::string_view kNotSkillFolder = " is not a skill folder (no SKILL.md)";
constexpr std::string_view kAlreadyHasIdentity = " already has a local identity; see `library scan`";
using detail::kDisappeared;

// The skill folders of the root, in listing (byte) order: directories with a
// UTF-8 name that is_skill_folder accepts.
std::expected<std::vector<std::string>, Error> skill_folders(const Root& root) {
  std::vector<std::string> names;
  for (auto& entry : ZV_TRY(root.list(""))) {
    if (!entry.kind.is_directory()) continue;
    if (zevaved_platform::display_path(entry.name) != entry.name) continue;
    if (ZV_TRY(is_skill_folder(root, entry.name))) names.push_back(std::move(entry.name));
  }
  return names;
}

using Claimed = std::unordered_set<std::string>;

// The recorded folder under another name: the first unclaimed candidate
// whose witness is the recorded one.
std::expected<std::optional<std::pair<std::string, NodeId>>, Error> find_renamed(
    const Root& root, std::span<const std::string> candidates, const Claimed& claimed, std::string_view witness) {
  for (const auto& candidate : candidates) {
    if (claimed.contains(candidate)) continue;
    auto id = ZV_TRY(root.child_identity(candidate));
    if (id && identity_matches(*id, witness)) return std::pair{candidate, *id};
  }
  return std::nullopt;
}

std::expected<void, Error> record_rename(Engine& engine, const RecordedSkill& skill, const std::string& name) {
  auto txn = ZV_TRY(Transaction::begin(engine.db()));
  ZV_TRY(engine.db().run("UPDATE skills SET name = ?2, updated_at = ?3 WHERE local_id = ?1", skill.local_id, name,
                         unix_seconds()));
  ZV_TRY(record_identity_event(txn, skill.local_id, event::kSkillRenamed, skill.name, name));
  return txn.commit();
}

// Reads a recorded skill's folder into its report and refreshes its file
// witnesses; the folder witness and recorded hash stay as they are.
std::expected<void, Error> scan_recorded(Engine& engine, const Root& root, const NodeId& folder, SkillReport& report) {
  auto scanned = root.scan(report.name);
  if (!scanned) {
    report.detail = std::string(kNotPortable) + scanned.error().text();
    return {};
  }
  const auto flags = disk_executable_flags(*scanned);
  const auto bundle = ZV_TRY(scanned_bundle(*scanned, flags));
  report.bundle_hash = bundle.hash();
  if (report.state == ReportState::Present && report.recorded_hash != report.bundle_hash)
    report.state = ReportState::Modified;
  auto txn = ZV_TRY(Transaction::begin(engine.db()));
  ZV_TRY(record_files(txn, *report.local_id, file_records(folder, *scanned, flags).files));
  ZV_TRY(txn.commit());
  report.files = detail::file_reports(*scanned, flags);
  return {};
}

// The reports of one scan; its writes go into the caller's transaction.
std::expected<std::vector<SkillReport>, Error> scan_reports(Engine& engine, const std::filesystem::path& path) {
  auto root = ZV_TRY(detail::open_root_as_given(path));
  const auto root_id = ZV_TRY(check_root_binding(engine, root));
  const auto candidates = ZV_TRY(skill_folders(root));
  std::vector<RecordedSkill> skills;
  if (root_id) skills = ZV_TRY(recorded_skills(engine, *root_id));

  std::vector<SkillReport> reports;
  reports.reserve(skills.size() + candidates.size());
  Claimed claimed;
  for (const auto& skill : skills) {
    SkillReport report;
    report.local_id = skill.local_id;
    report.name = skill.name;
    report.recorded_hash = skill.bundle_hash;
    const auto live = ZV_TRY(root.child_identity(skill.name));
    std::optional<zevaved_platform::NodeId> folder;
    if (skill.identity == kUnknownWitness) {
      report.state = live ? ReportState::NeedsRebind : ReportState::Missing;
    } else if (live && identity_matches(*live, skill.identity)) {
      report.state = ReportState::Present;
      folder = live;
    } else if (auto renamed = ZV_TRY(find_renamed(root, candidates, claimed, skill.identity))) {
      ZV_TRY(record_rename(engine, skill, renamed->first));
      report.state = ReportState::Renamed;
      report.renamed_from = skill.name;
      report.name = renamed->first;
      folder = renamed->second;
    } else {
      report.state = live ? ReportState::Replaced : ReportState::Missing;
    }
    if (report.state != ReportState::Missing) claimed.insert(report.name);
    if (folder) ZV_TRY(scan_recorded(engine, root, *folder, report));
    reports.push_back(std::move(report));
  }

  for (const auto& name : candidates) {
    if (claimed.contains(name)) continue;
    SkillReport report;
    report.name = name;
    report.state = ReportState::Unadopted;
    auto scanned = root.scan(name);
    if (!scanned) {
      report.detail = std::string(kNotPortable) + scanned.error().text();
    } else {
      const auto bundle = ZV_TRY(scanned_bundle(*scanned, disk_executable_flags(*scanned)));
      report.bundle_hash = bundle.hash();
    }
    reports.push_back(std::move(report));
  }

  std::stable_sort(reports.begin(), reports.end(),
                   [](const SkillReport& a, const SkillReport& b) { return a.name < b.name; });
  return reports;
}

}  // namespace

namespace detail {

std::expected<Adoption, Error> Adoption::begin(Engine& engine, const std::filesystem::path& path) {
  return Adoption(engine, ZV_TRY(open_root_as_given(path)));
}

std::expected<SkillReport, Error> Adoption::adopt(std::string_view name) { return record(look(name)); }

Adoption::Look Adoption::look(std::string_view name) const {
  Look out;
  out.name = std::string(name);
  if (auto plain = require_plain_folder(name); !plain) {
    out.refused = std::move(plain).error();
    return out;
  }
  auto skill_folder = is_skill_folder(root_, name);
  if (!skill_folder || !*skill_folder) {
    out.refused = !skill_folder ? std::move(skill_folder).error()
                                : Error::invalid_input(zevaved_platform::display_path(root_.path() / out.name) +
                                                       std::string(kNotSkillFolder));
    return out;
  }
  auto live = root_.child_identity(name);
  if (!live || !*live) {
    out.failed = !live ? std::move(live).error() : Error::invalid_input(out.name + std::string(kDisappeared));
    return out;
  }

  SkillReport& report = out.report;
  report.name = out.name;
  report.state = ReportState::Present;
  out.witness = SkillWitness{(*live)->text(), {}};
  auto scanned = root_.scan(name);
  if (!scanned) {
    report.detail = std::string(kNotPortable) + scanned.error().text();
  } else {
    const auto flags = disk_executable_flags(*scanned);
    auto bundle = scanned_bundle(*scanned, flags);
    if (!bundle) {
      out.failed = std::move(bundle).error();
      return out;
    }
    report.bundle_hash = bundle->hash();
    out.witness = file_records(**live, *scanned, flags);
    report.files = file_reports(*scanned, flags);
  }
  report.recorded_hash = report.bundle_hash;
  return out;
}

std::expected<SkillReport, Error> Adoption::record(Look look) {
  if (look.refused) return std::unexpected(std::move(*look.refused));
  // Bound when the first folder proves to be a skill folder, then kept for
  // the batch: the root is the same opened folder throughout.
  if (!root_id_) root_id_ = ZV_TRY(bind_root(*engine_, root_, kLibraryKind));
  const std::string& root_id = *root_id_;
  if (ZV_TRY(is_recorded(*engine_, root_id, look.name)))
    return std::unexpected(Error::review_stale(look.name + std::string(kAlreadyHasIdentity)));
  if (look.failed) return std::unexpected(std::move(*look.failed));

  SkillReport& report = look.report;
  const SkillWitness& witness = look.witness;
  auto txn = ZV_TRY(Transaction::begin(engine_->db()));
  report.local_id = ZV_TRY(record_skill(txn, root_id, look.name, witness, report.bundle_hash, kOriginAdopted));
  ZV_TRY(record_identity_event(txn, *report.local_id, event::kSkillAdopted, std::nullopt, witness.folder));
  ZV_TRY(txn.commit());
  return std::move(report);
}

}  // namespace detail

}  // namespace zevaved_core::library

namespace zevaved_core {

using library::ReportState;
using library::SkillReport;

std::expected<std::vector<SkillReport>, Error> Engine::scan_library(const std::filesystem::path& path) {
  // One commit for the whole scan: each rename and file refresh is its own
  // savepoint inside it, and what a failing scan recorded before the failure
  // is still committed.
  auto batch = ZV_TRY(Transaction::begin(db_));
  auto reports = library::scan_reports(*this, path);
  auto committed = batch.commit();
  if (!reports) return reports;  // the failure that ended the scan comes first
  ZV_TRY(committed);
  return reports;
}

std::expected<SkillReport, Error> Engine::adopt(const std::filesystem::path& path, std::string_view name) {
  ZV_TRY(install::require_no_open_operations(*this));
  ZV_TRY(library::detail::require_plain_folder(name));
  auto adoption = ZV_TRY(library::detail::Adoption::begin(*this, path));
  const auto held = ZV_TRY(manage::journal::pending_paths(*this));
  if (auto refused = manage::journal::held_back(path / std::string(name), held)) return std::unexpected(std::move(*refused));
  return adoption.adopt(name);
}

}  // namespace zevaved_core

