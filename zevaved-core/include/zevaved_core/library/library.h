#pragma once
// Library roots and recorded skills: the folders the engine has approved to
// hold skill folders, each bound to a local id and to the identity witness of
// the folder (the text form of its NodeId), and the skills recorded in them
// with a witness for the skill folder and for every file.
//
// Paths alone are never trusted. A folder that was moved keeps its witness and
// is found again by it; a folder that was replaced (a restored copy, a
// re-created folder) has another witness at the same path and is refused
// until a person confirms it.
//
// The engine operations over these records (Engine::add_root, roots,
// rebind_root, scan_library, adopt, rebind_skill, set_executable,
// current_bundle_reporting, export_) are declared in engine.h; the shared
// steps they and the install and skill operations use are here.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/error.h"
#include "zevaved_platform/node_id.h"
#include "zevaved_platform/root.h"

namespace zevaved_core {
class Db;
class Engine;
class Transaction;
}  // namespace zevaved_core

namespace zevaved_core::library {

// The witness written when a skill folder could not be confirmed; it never
// matches any node, so the skill waits for an explicit rebind.
inline constexpr std::string_view kUnknownWitness = "-";

// Root kinds: every kind text is exactly 7 bytes.
inline constexpr std::string_view kLibraryKind = "library";
inline constexpr std::string_view kManagedKind = "managed";

// Skill origins.
inline constexpr std::string_view kOriginInstalled = "installed";
inline constexpr std::string_view kOriginAdopted = "adopted";

// Identity-event kinds (rows of identity_events are only ever inserted).
namespace event {
inline constexpr std::string_view kRootMoved = "root_moved";
inline constexpr std::string_view kRootWitnessRefreshed = "root_witness_refreshed";
inline constexpr std::string_view kPlacementReleased = "placement_released_to_library";
inline constexpr std::string_view kRootReplacementAccepted = "root_replacement_accepted";
inline constexpr std::string_view kSkillRootReplaced = "skill_root_replaced";
inline constexpr std::string_view kSkillRenamed = "skill_renamed";
inline constexpr std::string_view kSkillAdopted = "skill_adopted";
inline constexpr std::string_view kSkillRebound = "skill_rebound";
inline constexpr std::string_view kExecutableSet = "executable_set";
}  // namespace event

// Where a file's logical executable flag came from. Every flag the library
// operations make is Disk: the bit as the scan read it.
enum class ExecutableSource { Disk, Identity, Path, Default };
// "disk", "identity", "path", "default".
std::string_view source_text(ExecutableSource source);

struct ExecutableFlag {
  bool executable = false;
  ExecutableSource source = ExecutableSource::Disk;
  bool operator==(const ExecutableFlag&) const = default;
};

// One row of skill_files.
struct FileRecord {
  std::string path;      // relative to the skill folder, "/"-separated
  std::string identity;  // the file's witness
  bool executable = false;
  bool operator==(const FileRecord&) const = default;
};

// What recording a skill writes: the folder's witness and its files' records
// in scan order.
struct SkillWitness {
  std::string folder;
  std::vector<FileRecord> files;
};

// One row of skills, as the library operations read it.
struct RecordedSkill {
  std::string local_id;
  std::string name;
  std::string identity;
  std::optional<std::string> bundle_hash;
  bool operator==(const RecordedSkill&) const = default;
};

// The health of a recorded root.
struct RootStatus {
  enum Tag { Ok, Missing, Replaced, Unsupported };
  Tag tag = Ok;
  std::string reason;  // Unsupported: the volume verdict's text

  static RootStatus ok() { return {Ok, {}}; }
  static RootStatus missing() { return {Missing, {}}; }
  static RootStatus replaced() { return {Replaced, {}}; }
  static RootStatus unsupported(std::string reason) { return {Unsupported, std::move(reason)}; }
  bool operator==(const RootStatus&) const = default;
};

struct RootReport {
  std::string root_id;
  std::filesystem::path path;
  RootStatus status;
};

// The state of one skill folder as a scan sees it.
enum class ReportState { Present, Modified, Renamed, Replaced, NeedsRebind, Missing, Unadopted };
// "present", "modified", "renamed", "replaced", "needs_rebind", "missing",
// "unadopted".
std::string_view state_text(ReportState state);

struct FileReport {
  std::string path;
  bool executable = false;
  ExecutableSource source = ExecutableSource::Disk;
  bool operator==(const FileReport&) const = default;
};

struct SkillReport {
  std::optional<std::string> local_id;  // absent for a folder that is not recorded
  std::string name;                     // the folder's current name
  ReportState state = ReportState::Present;
  std::optional<std::string> renamed_from;  // Renamed: the recorded name
  std::optional<std::string> bundle_hash;   // of the current content, when scanned
  std::optional<std::string> recorded_hash;
  std::optional<std::string> detail;  // "not portable: {}" when the folder cannot be scanned
  std::vector<FileReport> files;      // in scan order; empty unless scanned
};

// The folder's bundle hash before and after an executable-flag change.
struct ExecutableChange {
  std::string before;
  std::string after;
};

// --- Witnesses and scanned folders ----------------------------------------

// True only when `stored` parses as a witness of `live` by the rule of
// zevaved_platform::witness_matches (a stored witness without an extra field
// matches on the other three); "-" and malformed text never match.
bool identity_matches(const zevaved_platform::NodeId& live, std::string_view stored);

// The path's bytes as owned UTF-8 text; Unsupported "non-Unicode path {}"
// otherwise.
std::expected<std::string, Error> utf8_path(const std::filesystem::path& path);

// One Disk flag per scanned file: the executable bit the scan read.
std::vector<ExecutableFlag> disk_executable_flags(std::span<const zevaved_platform::ScannedFile> files);

// The folder's witness and one FileRecord per (file, flag) pair, running to
// the shorter list.
SkillWitness file_records(const zevaved_platform::NodeId& folder,
                          std::span<const zevaved_platform::ScannedFile> files,
                          std::span<const ExecutableFlag> flags);

// The bundle of the scanned files with the given flags; an inadmissible
// folder is InvalidInput with the admission text alone.
std::expected<zevaved_contracts::Bundle, Error> scanned_bundle(std::span<const zevaved_platform::ScannedFile> files,
                                                               std::span<const ExecutableFlag> flags);

// A skill folder is an entry of the root itself whose name does not begin
// with "." and whose "SKILL.md" is a regular file.
std::expected<bool, Error> is_skill_folder(const zevaved_platform::Root& root, std::string_view name);

// --- Roots -----------------------------------------------------------------

// The first recorded root or active placement that a root of `kind` at `path`
// may not nest with: "the collection placement {}" or "the library root {}";
// nothing when there is none.
std::expected<std::optional<std::string>, Error> check_root_overlap(Engine& engine, std::string_view path,
                                                                    std::string_view kind);

// Records the opened root, or confirms, moves or refreshes its record, in one
// transaction; returns its root_id. Without a kind an existing row keeps its
// kind and a new row is "library".
std::expected<std::string, Error> bind_root(Engine& engine, const zevaved_platform::Root& root,
                                            std::optional<std::string_view> kind);

// The root_id recorded at the root's path (nothing when none is), after
// checking that the folder there is the recorded one. Changes nothing.
std::expected<std::optional<std::string>, Error> check_root_binding(Engine& engine,
                                                                    const zevaved_platform::Root& root);

// --- Recorded skills ------------------------------------------------------

// The skills of a root in name (byte) order.
std::expected<std::vector<RecordedSkill>, Error> recorded_skills(Engine& engine, std::string_view root_id);
// Whether a skill is recorded under (root_id, name): one indexed lookup.
std::expected<bool, Error> is_recorded(Engine& engine, std::string_view root_id, std::string_view name);
// A skill's file rows, in the order SQLite returns them.
std::expected<std::vector<FileRecord>, Error> recorded_files(Engine& engine, std::string_view local_id);

// The next three only run statements inside the caller's open transaction.

// Inserts the skill, or updates the one recorded under (root_id, name), which
// keeps its local_id, created_at and cloud_skill_id; then replaces its files.
// Returns the effective local_id.
std::expected<std::string, Error> record_skill(Transaction& txn, std::string_view root_id, std::string_view name,
                                               const SkillWitness& witness,
                                               const std::optional<std::string>& bundle_hash,
                                               std::string_view origin);
// Replaces every skill_files row of the skill.
std::expected<void, Error> record_files(Transaction& txn, std::string_view local_id,
                                        std::span<const FileRecord> files);
std::expected<void, Error> record_identity_event(Transaction& txn, std::string_view subject, std::string_view kind,
                                                 std::optional<std::string_view> old_value,
                                                 std::optional<std::string_view> new_value);

}  // namespace zevaved_core::library
