// Library roots: binding a folder to its record, checking it, and the root
// operations of the engine.
#include <algorithm>

#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/uuid.h"
#include "library_detail.h"

namespace zevaved_core::library {

namespace {

using zevaved_platform::Root;

// Refusals of binding and checking.
constexpr std::string_view kOverlaps = " overlaps ";
constexpr std::string_view kThePlacement = "the collection placement ";
constexpr std::string_view kTheLibraryRoot = "the library root ";
constexpr std::string_view kIs = " is ";
constexpr std::string_view kCannotAlsoBe = " and cannot also be ";
constexpr std::string_view kRowManaged = "a managed collection placement";
constexpr std::string_view kRowLibrary = "a library root";
constexpr std::string_view kWantManaged = "a collection placement";
constexpr std::string_view kWantLibrary = "a library root";
constexpr std::string_view kReplacedBefore = " is not the folder zevaved recorded there (it was replaced or restored). "
                                             "Check it, then run `zevaved roots rebind ";
constexpr std::string_view kReplacedPath = " --path \"";
constexpr std::string_view kReplacedAfter = "\" --accept-replacement`";
constexpr std::string_view kIsTheMoved = " is the moved ";
constexpr std::string_view kMovedPlacement = "collection placement ";
constexpr std::string_view kMovedLibraryRoot = "library root ";
constexpr std::string_view kNotRecordedFolder = " is not the folder zevaved recorded there; run `zevaved roots rebind ";

// Refusals of the root operations.
constexpr std::string_view kStateNests = "a library root and the engine state directory must not contain each other";
constexpr std::string_view kUnknownRoot = "unknown root ";
constexpr std::string_view kAlreadyRecordedAsRoot = " is already recorded as root ";
constexpr std::string_view kDifferentFolder = " is a different folder from the one recorded for root ";
constexpr std::string_view kDifferentFolderAfter = " (for example a restored copy). Check it, then add --accept-replacement";

// Outcome lines of rebind_root.
constexpr std::string_view kRootPrefix = "root ";
constexpr std::string_view kMovedFrom = " moved from ";
constexpr std::string_view kMovedTo = " to ";
constexpr std::string_view kNowBound = " now bound to the folder at ";
constexpr std::string_view kOutcomeMissing = "missing";
constexpr std::string_view kOutcomeKept = "kept (content matches its record)";
constexpr std::string_view kOutcomeDiffers = "needs `library rebind` (content differs from its record)";
constexpr std::string_view kOutcomeUnreadable = "needs `library rebind` (";

// True when `inner` is `outer` or lies inside it, comparing whole path
// components: /a/b is inside /a, /a/bc is not.
bool within(std::string_view inner, std::string_view outer) {
  if (!inner.starts_with(outer)) return false;
  if (inner.size() == outer.size()) return true;
  return outer.ends_with('/') || inner[outer.size()] == '/';
}

bool nested(std::string_view a, std::string_view b) { return within(a, b) || within(b, a); }

Error replaced_at_path(std::string_view path, std::string_view root_id) {
  return Error::review_stale(std::string(path) + std::string(kReplacedBefore) + std::string(root_id) +
                             std::string(kReplacedPath) + std::string(path) + std::string(kReplacedAfter));
}

// "{} is {} and cannot also be {}".
Error kind_conflict(std::string_view path, std::string_view row_kind, std::string_view wanted) {
  return Error::review_stale(std::string(path) + std::string(kIs) +
                             std::string(row_kind == kManagedKind ? kRowManaged : kRowLibrary) +
                             std::string(kCannotAlsoBe) +
                             std::string(wanted == kManagedKind ? kWantManaged : kWantLibrary));
}

// The part of bind_root that runs inside its transaction.
std::expected<std::string, Error> bind_in(Transaction& txn, const Root& root, std::string_view path,
                                          const std::string& witness, std::optional<std::string_view> kind) {
  Db& db = txn.db();
  if (auto row = ZV_TRY(Engine::root_at(db, path))) {
    if (kind && row->kind != *kind) {
      const bool placed = ZV_TRY(Engine::placement_active_at(db, path));
      if (placed || *kind == kManagedKind) return std::unexpected(kind_conflict(path, row->kind, *kind));
      // A managed root whose placement is gone may serve as a library root.
      ZV_TRY(db.run("UPDATE roots SET kind = 'library' WHERE root_id = ?1", row->root_id));
      ZV_TRY(record_identity_event(txn, row->root_id, event::kPlacementReleased, std::nullopt, path));
    }
    if (!identity_matches(root.identity(), row->identity))
      return std::unexpected(replaced_at_path(path, row->root_id));
    if (row->identity != witness) {
      // The same node, its witness written differently (an older text form).
      ZV_TRY(db.run("UPDATE roots SET identity = ?2 WHERE root_id = ?1", row->root_id, witness));
      ZV_TRY(record_identity_event(txn, row->root_id, event::kRootWitnessRefreshed, row->identity, witness));
    }
    ZV_TRY(txn.commit());
    return row->root_id;
  }

  // Not recorded at this path: the same folder may be recorded elsewhere,
  // moved since.
  auto all = ZV_TRY(db.prepare("SELECT root_id, path, identity, kind FROM roots"));
  while (ZV_TRY(all.step())) {
    if (!identity_matches(root.identity(), all.column_text(2))) continue;
    const std::string root_id = all.column_text(0);
    const std::string old_path = all.column_text(1);
    const std::string row_kind = all.column_text(3);
    if (kind && row_kind != *kind) {
      return std::unexpected(Error::review_stale(
          std::string(path) + std::string(kIsTheMoved) +
          std::string(row_kind == kManagedKind ? kMovedPlacement : kMovedLibraryRoot) + old_path));
    }
    all.reset();
    ZV_TRY(db.run("UPDATE roots SET path = ?2, identity = ?3, bound_at = ?4 WHERE root_id = ?1", root_id, path,
                  witness, unix_seconds()));
    ZV_TRY(record_identity_event(txn, root_id, event::kRootMoved, old_path, path));
    ZV_TRY(txn.commit());
    return root_id;
  }

  std::string root_id = ZV_TRY(random_uuid());
  ZV_TRY(db.run("INSERT INTO roots (root_id, path, identity, bound_at, kind) VALUES (?1, ?2, ?3, ?4, ?5)", root_id,
                path, witness, unix_seconds(), kind.value_or(kLibraryKind)));
  ZV_TRY(txn.commit());
  return root_id;
}

// What rebind_root will write for one skill of a replaced root.
struct SkillRebinding {
  std::string local_id;
  SkillWitness witness;
};

}  // namespace

std::expected<std::optional<std::string>, Error> check_root_overlap(Engine& engine, std::string_view path,
                                                                    std::string_view kind) {
  Db& db = engine.db();
  std::vector<std::string> placements;
  {
    auto stmt = ZV_TRY(db.prepare("SELECT path FROM managed_placements WHERE active = 1 AND path <> ?1"));
    ZV_TRY(stmt.bind(1, path));
    while (ZV_TRY(stmt.step())) placements.push_back(stmt.column_text(0));
  }
  std::vector<std::string> root_paths;
  auto roots = ZV_TRY(db.prepare("SELECT path, kind FROM roots WHERE path <> ?1"));
  ZV_TRY(roots.bind(1, path));
  while (ZV_TRY(roots.step())) {
    const std::string row_path = roots.column_text(0);
    const std::string row_kind = roots.column_text(1);
    root_paths.push_back(row_path);
    if (!nested(path, row_path)) continue;
    const bool conflict =
        row_kind.size() != kLibraryKind.size() || row_kind != kind ||
        (kind == kManagedKind && std::find(placements.begin(), placements.end(), row_path) != placements.end());
    if (!conflict) continue;
    return std::string(row_kind == kManagedKind ? kThePlacement : kTheLibraryRoot) + row_path;
  }
  // An active placement gets its root row with its first install; until then
  // (an apply stopped before it, or a release with no skills) the placement
  // row alone keeps other roots and placements out of its folder.
  for (const auto& placement : placements) {
    if (std::find(root_paths.begin(), root_paths.end(), placement) != root_paths.end()) continue;
    if (nested(path, placement)) return std::string(kThePlacement) + placement;
  }
  return std::nullopt;
}

std::expected<std::string, Error> bind_root(Engine& engine, const Root& root, std::optional<std::string_view> kind) {
  const std::string path = ZV_TRY(utf8_path(root.path()));
  const std::string witness = root.identity().text();
  if (auto conflict = ZV_TRY(check_root_overlap(engine, path, kind.value_or(kLibraryKind))))
    return std::unexpected(Error::review_stale(path + std::string(kOverlaps) + *conflict));
  auto txn = ZV_TRY(Transaction::begin(engine.db()));
  return bind_in(txn, root, path, witness, kind);
}

std::expected<std::optional<std::string>, Error> check_root_binding(Engine& engine, const Root& root) {
  const std::string path = ZV_TRY(utf8_path(root.path()));
  auto stmt = ZV_TRY(engine.db().prepare("SELECT root_id, identity FROM roots WHERE path = ?1"));
  ZV_TRY(stmt.bind(1, path));
  if (!ZV_TRY(stmt.step())) return std::nullopt;
  std::string root_id = stmt.column_text(0);
  if (!identity_matches(root.identity(), stmt.column_text(1)))
    return std::unexpected(Error::review_stale(path + std::string(kNotRecordedFolder) + root_id + "`"));
  return root_id;
}

}  // namespace zevaved_core::library

namespace zevaved_core {

using library::RootReport;
using library::RootStatus;
using zevaved_platform::Root;

std::expected<RootReport, Error> Engine::add_root(const std::filesystem::path& path) {
  auto root = ZV_TRY(library::detail::open_root_as_given(path));
  auto support = ZV_TRY(root.support());
  if (!support.supported)
    return std::unexpected(Error::unsupported(zevaved_platform::display_path(root.path()) + ": " + support.text));
  if (library::nested(root.path().native(), this->path().native()))
    return std::unexpected(Error::invalid_input(std::string(library::kStateNests)));
  std::string root_id = ZV_TRY(library::bind_root(*this, root, library::kLibraryKind));
  return RootReport{std::move(root_id), root.path(), RootStatus::ok()};
}

std::expected<std::vector<RootReport>, Error> Engine::roots() {
  auto stmt = ZV_TRY(db_.prepare("SELECT root_id, path, identity FROM roots ORDER BY path"));
  std::vector<RootReport> reports;
  while (ZV_TRY(stmt.step())) {
    RootReport report{stmt.column_text(0), stmt.column_text(1), RootStatus::ok()};
    const std::string witness = stmt.column_text(2);
    auto root = Root::open(report.path);
    if (!root) {
      report.status = RootStatus::missing();
    } else if (root->path() != report.path || !library::identity_matches(root->identity(), witness)) {
      report.status = RootStatus::replaced();
    } else {
      auto support = ZV_TRY(root->support());
      if (!support.supported) report.status = RootStatus::unsupported(std::move(support.text));
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

std::expected<std::vector<std::string>, Error> Engine::rebind_root(std::string_view root_id,
                                                                   const std::filesystem::path& path,
                                                                   bool accept_replacement) {
  using namespace library;
  ZV_TRY(install::require_no_open_operations(*this));
  std::string recorded_path, recorded_witness;
  {
    auto stmt = ZV_TRY(db_.prepare("SELECT path, identity FROM roots WHERE root_id = ?1"));
    ZV_TRY(stmt.bind(1, root_id));
    if (!ZV_TRY(stmt.step())) return std::unexpected(Error::invalid_input(std::string(kUnknownRoot) + std::string(root_id)));
    recorded_path = stmt.column_text(0);
    recorded_witness = stmt.column_text(1);
  }
  auto root = ZV_TRY(detail::open_root_as_given(path));
  const std::string new_path = ZV_TRY(utf8_path(root.path()));
  {
    auto stmt = ZV_TRY(db_.prepare("SELECT root_id FROM roots WHERE path = ?1 AND root_id <> ?2"));
    ZV_TRY(stmt.bind_all(new_path, root_id));
    if (ZV_TRY(stmt.step()))
      return std::unexpected(Error::review_stale(new_path + std::string(kAlreadyRecordedAsRoot) + stmt.column_text(0)));
  }
  const bool same = identity_matches(root.identity(), recorded_witness);
  if (!same && !accept_replacement) {
    return std::unexpected(Error::review_stale(new_path + std::string(kDifferentFolder) + std::string(root_id) +
                                               std::string(kDifferentFolderAfter)));
  }
  const std::string new_witness = root.identity().text();
  const auto skills = ZV_TRY(recorded_skills(*this, root_id));

  std::vector<std::string> lines;
  if (same) {
    lines.push_back(std::string(kRootPrefix) + std::string(root_id) + std::string(kMovedFrom) + recorded_path +
                    std::string(kMovedTo) + new_path);
  } else {
    lines.push_back(std::string(kRootPrefix) + std::string(root_id) + std::string(kNowBound) + new_path);
  }

  // A replacement was accepted: every skill is confirmed against its record
  // before anything is written. Only content that still hashes to the
  // record keeps a real witness; the rest waits for `library rebind`.
  std::vector<SkillRebinding> rebinding;
  if (!same) {
    for (const auto& skill : skills) {
      auto live = ZV_TRY(root.child_identity(skill.name));
      if (!live) {
        lines.push_back(skill.name + ": " + std::string(kOutcomeMissing));
        continue;
      }
      auto files = ZV_TRY(recorded_files(*this, skill.local_id));
      SkillRebinding next{skill.local_id, {std::string(kUnknownWitness), std::move(files)}};
      std::string outcome;
      auto scanned = root.scan(skill.name);
      if (!scanned) {
        outcome = std::string(kOutcomeUnreadable) + scanned.error().text() + ")";
      } else {
        const auto flags = disk_executable_flags(*scanned);
        const auto bundle = ZV_TRY(scanned_bundle(*scanned, flags));
        if (skill.bundle_hash && bundle.hash() == *skill.bundle_hash) {
          next.witness = file_records(*live, *scanned, flags);
          outcome = kOutcomeKept;
        } else {
          outcome = kOutcomeDiffers;
        }
      }
      lines.push_back(skill.name + ": " + outcome);
      rebinding.push_back(std::move(next));
    }
  }

  auto txn = ZV_TRY(Transaction::begin(db_));
  ZV_TRY(db_.run("UPDATE roots SET path = ?2, identity = ?3, bound_at = ?4 WHERE root_id = ?1", root_id, new_path,
                 new_witness, unix_seconds()));
  if (same) {
    ZV_TRY(record_identity_event(txn, root_id, event::kRootMoved, recorded_path, new_path));
  } else {
    ZV_TRY(record_identity_event(txn, root_id, event::kRootReplacementAccepted, recorded_witness, new_witness));
  }
  for (const auto& skill : rebinding) {
    ZV_TRY(db_.run("UPDATE skills SET identity = ?2, updated_at = ?3 WHERE local_id = ?1", skill.local_id,
                   skill.witness.folder, unix_seconds()));
    ZV_TRY(record_files(txn, skill.local_id, skill.witness.files));
    ZV_TRY(record_identity_event(txn, skill.local_id, event::kSkillRootReplaced, std::nullopt, skill.witness.folder));
  }
  ZV_TRY(txn.commit());
  return lines;
}

}  // namespace zevaved_core
