#pragma once
// The library engine over one state directory.
//
// One process at a time owns a state directory: Engine::open takes an
// exclusive lease (flock on "engine.lock") before it touches anything inside
// and holds it until the engine is dropped. Within the process an engine is
// used by one thread at a time: its SQLite connection has no mutex of its own.
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/db.h"
#include "zevaved_core/error.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/install/recovery.h"
#include "zevaved_core/install/review.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/library/skill_heads.h"
#include "zevaved_core/updates/updates.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::manage {
class Layout;
struct InstalledSkill;
struct LibraryListing;
struct NewSkill;
struct RemovedSkill;
struct Skill;
struct SkillLocation;
struct SkillMeta;
namespace journal {
struct Journal;
}
}  // namespace zevaved_core::manage
namespace zevaved_core::manage {
struct MoveResult;
}  // namespace zevaved_core::manage
namespace zevaved_core::manage::setup {
struct SetupHealth;
struct SetupPlan;
}  // namespace zevaved_core::manage::setup
namespace zevaved_core::manage::group_links {
struct Connection;
struct GroupSkill;
}  // namespace zevaved_core::manage::group_links
namespace zevaved_core::sync {
class SyncError;
namespace wire {
struct Account;
}
namespace groups {
struct CollectionKey;
}
}  // namespace zevaved_core::sync

namespace zevaved_core {

// The copier of the database's write-ahead log (src/lib/log_checkpoints.h).
class LogCheckpoints;

// An owned file descriptor; closing it releases any lock held through it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

class Engine {
 public:
  // Creates the directory (0700) with "engine.lock", "snapshots" and
  // "recovery" when missing, takes the lease (retrying for 2 seconds, then
  // Busy), opens "state.sqlite3", checks it and migrates it. Where a library
  // has lived before, a database that holds no records (emptied, cut short,
  // gone) is refused as damaged (RecoveryRequired), not made anew.
  static std::expected<Engine, Error> open(const std::filesystem::path& state_directory);

  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The state directory, opened as a Root: every file access inside it goes
  // through this.
  const zevaved_platform::Root& root() const { return root_; }
  // The state directory's canonical path, as the Root holds it.
  const std::filesystem::path& path() const { return root_.path(); }
  Db& db() { return db_; }

  // The bundle a review has just stored, kept for the apply that follows:
  // its bytes were digested as they were read, so apply need not read the
  // stored copy back. One at a time; taking it lets it go.
  void hold_bundle(zevaved_contracts::Bundle bundle) { held_bundle_ = std::move(bundle); }
  std::optional<zevaved_contracts::Bundle> take_held_bundle(std::string_view bundle_hash) {
    std::optional<zevaved_contracts::Bundle> held = std::exchange(held_bundle_, std::nullopt);
    if (held && held->hash() != bundle_hash) held.reset();
    return held;
  }

  // Settings: JSON values under dotted keys that must survive restarts.
  std::expected<std::optional<zevaved_contracts::json::Value>, Error> setting(std::string_view key);
  // With a value: insert or replace (stamping updated_at); without: delete.
  std::expected<void, Error> set_setting(std::string_view key,
                                         const std::optional<zevaved_contracts::json::Value>& value);

  // "PRAGMA quick_check": the text of its first row ("ok" when sound).
  std::expected<std::string, Error> quick_check();

  // The recorded root at exactly `path`, if any.
  struct RootRow {
    std::string root_id;
    std::string identity;
    std::string kind;
  };
  // Run on the engine's connection or inside an open transaction on it.
  static std::expected<std::optional<RootRow>, Error> root_at(Db& db, std::string_view path);
  // True when an active group-collection placement is registered at `path`.
  static std::expected<bool, Error> placement_active_at(Db& db, std::string_view path);

  // The root_id recorded at exactly `path`, if any.
  static std::expected<std::optional<std::string>, Error> root_id_at(Db& db, std::string_view path);
  // Where a recorded skill lives: its root and folder name.
  struct SkillLocation {
    std::string root_id;
    std::string name;
  };
  static std::expected<std::optional<SkillLocation>, Error> skill_location(Db& db, std::string_view local_id);

  // --- Library roots and recorded skills (src/library).
  // Registers a personal library root on a supported volume, outside the
  // state directory.
  std::expected<library::RootReport, Error> add_root(const std::filesystem::path& path);
  // The health of every recorded root, in path order; changes nothing.
  std::expected<std::vector<library::RootReport>, Error> roots();
  // Moves a recorded root to the named folder; with accept_replacement also to
  // a different folder, confirming each skill by its content. Returns the
  // summary line, then one line per skill checked.
  std::expected<std::vector<std::string>, Error> rebind_root(std::string_view root_id,
                                                             const std::filesystem::path& path,
                                                             bool accept_replacement);
  // One report per recorded skill and unrecorded skill folder of the root,
  // sorted by name; records renames and refreshes file witnesses only.
  std::expected<std::vector<library::SkillReport>, Error> scan_library(const std::filesystem::path& root);
  // Records an unrecorded skill folder of the root (binding the root first).
  std::expected<library::SkillReport, Error> adopt(const std::filesystem::path& root, std::string_view name);
  // Makes the skill folder's current content and identity its record.
  std::expected<library::SkillReport, Error> rebind_skill(std::string_view local_id);
  // Sets or clears one file's executable flag on disk and in the file records.
  std::expected<library::ExecutableChange, Error> set_executable(const std::filesystem::path& root,
                                                                 std::string_view folder, std::string_view path,
                                                                 bool executable);
  // The folder's current bundle, flags from the disk, and what the scan left out.
  std::expected<zevaved_platform::BundleReport, Error> current_bundle_reporting(const std::filesystem::path& root,
                                                                                std::string_view folder);
  // Writes the folder's current bundle to the new folder `to` as
  // "manifest.json" and "files/<i>". (`export` is a C++ keyword.)
  std::expected<zevaved_contracts::Bundle, Error> export_(const std::filesystem::path& root, std::string_view folder,
                                                          const std::filesystem::path& to);

  // Every install operation in every phase, oldest first.
  std::expected<std::vector<install::Operation>, Error> operations();

  // --- Skills by local id (skills/skill_meta.h, library/listing.h) ---------

  // The local id of the skill folder `<parent>/<name>`; a folder the database
  // does not record yet is adopted first.
  std::expected<std::string, Error> local_id_for_folder(const std::filesystem::path& folder);
  // The local ids of skill folders, in the order given; the folders the
  // database does not record yet are adopted, those of one parent in one
  // pass over it. A failure that concerns one folder is that folder's entry.
  // A folder that is, or holds, one of the `held` paths (those an interrupted
  // change touched, journal::pending_paths) is looked up but not adopted:
  // its entry is a RecoveryRequired refusal until recovery settled it.
  std::expected<std::vector<std::expected<std::string, Error>>, Error> local_ids_for_folders(
      std::span<const std::filesystem::path> folders, std::span<const std::filesystem::path> held = {});
  // The recorded root path joined with the recorded name.
  std::expected<std::filesystem::path, Error> skill_dir(std::string_view local_id);
  // The skill's metadata record; every member absent when there is no row
  // or its document does not read.
  std::expected<manage::SkillMeta, Error> skill_meta(std::string_view local_id);
  // Replaces the `source` of the folder's record (adopting the folder first
  // when needed), keeping `agents` and `baseline`.
  std::expected<void, Error> record_provenance(const std::filesystem::path& folder,
                                               const zevaved_contracts::json::Value& source);
  // Local id -> cloud skill id, over every synced account's partition.
  std::expected<std::map<std::string, std::string>, Error> cloud_bindings();
  // The first local id (in id order) bound to the cloud skill.
  std::expected<std::optional<std::string>, Error> local_id_of_cloud_skill(std::string_view cloud_skill_id);

  // Every skill the agents can see, once each, with the listing's warnings.
  // Listing adopts every user-owned skill folder it meets.
  std::expected<manage::LibraryListing, Error> list_library(const manage::Layout& layout,
                                                            const std::vector<std::filesystem::path>& projects);
  // The folders the listing looks in, links resolved: the home's agent
  // folders, the collection placements and the projects' skill folders.
  std::expected<std::vector<std::filesystem::path>, Error> library_folders(
      const manage::Layout& layout, const std::vector<std::filesystem::path>& projects);
  // The library summary in one JSON object: per agent its configuration
  // folder and visible copies; distinct skills, copies (personal, managed,
  // shared with both agents), duplicated names; the listing's warnings and
  // the agents' folder links that lead nowhere as `issues`.
  std::expected<zevaved_contracts::json::Value, Error> discovery(const std::filesystem::path& home,
                                                                 const std::vector<std::filesystem::path>& projects);
  // The listed skill whose id is `id`.
  std::expected<manage::Skill, Error> find_skill(const manage::Layout& layout,
                                                 const std::vector<std::filesystem::path>& projects,
                                                 std::string_view id);
  // find_skill's refusal of an id the listing does not hold.
  static Error no_skill(std::string_view id);
  // The folder of the user's own skill whose local id is `id`, read from the
  // state database without listing the library: none when `id` is not a
  // local id, or its folder does not lie in one of the library's own folders
  // only (a managed folder, or one reached through a link, needs the
  // listing). The work does not grow with the library.
  std::expected<std::optional<std::filesystem::path>, Error> own_skill_folder(
      const manage::Layout& layout, const std::vector<std::filesystem::path>& projects, std::string_view id);
  // own_skill_folder for many ids at once, the library's folders resolved
  // once for all of them: per id its folder or none.
  std::expected<std::vector<std::optional<std::filesystem::path>>, Error> own_skill_folders(
      const manage::Layout& layout, const std::vector<std::filesystem::path>& projects,
      const std::vector<std::string>& ids);

  // --- Setup health and repair (setup/setup.h).
  // How the library home is wired to the agents; never fails on the disk's
  // account, and changes no files.
  std::expected<manage::setup::SetupHealth, Error> setup_health(const std::filesystem::path& library_home);
  // The repairs of the chosen findings of a fresh report, each action once,
  // with the state they depend on. Changes no files.
  std::expected<manage::setup::SetupPlan, Error> setup_plan(const std::filesystem::path& library_home,
                                                            const std::vector<std::string>& ids);
  // Carries out a plan as the journaled change "Library setup", refusing
  // anything that changed since the plan was made.
  std::expected<void, Error> apply_setup(const std::filesystem::path& library_home,
                                         const manage::setup::SetupPlan& plan);
  // Moves the skill into `<destination_home>/.agents/skills/<slug of name>`
  // as the journaled change "Move skill", leaving a link at the old place.
  // `claude` and `codex` stand in when the skill records no agent choice.
  std::expected<manage::MoveResult, Error> move_skill(const std::filesystem::path& library_home,
                                                      std::string_view local_id,
                                                      const std::filesystem::path& destination_home,
                                                      std::string_view requested_name, bool claude, bool codex);

  // --- Reading and saving a skill's files (src/skills/reading.cpp) -------
  // A revision token is the lowercase hexadecimal SHA-256 of a file's exact
  // bytes. Every save names the token its text was read at and is refused
  // (ReviewStale) when the file changed on disk since, so a draft never
  // overwrites an edit made elsewhere. Bytes a save replaces are kept first:
  // SKILL.md texts in "library/history/<local id>", supporting files in
  // "library/file-history/<uuid>" of the state directory.

  // The skill view {"files", "folder", "revision", "text"} of a skill folder;
  // `files` holds {"executable", "path", "sha256", "size"} per regular file.
  // The folder's SKILL.md is read as the file it is, a link not followed: a
  // listed skill's folder is the one its SKILL.md lies in.
  std::expected<zevaved_contracts::json::Value, Error> read_skill(const std::filesystem::path& folder);
  // The SKILL.md text of a skill folder (invalid UTF-8 replaced) and its
  // revision, as read_skill gives them, without the other files. Reads the
  // disk only, so that it may run on any thread.
  struct SkillText {
    std::string text;
    std::string revision;
    bool utf8 = true;  // the bytes were valid UTF-8: `text` holds them unchanged
  };
  static std::expected<SkillText, Error> read_skill_text(const std::filesystem::path& folder);
  // Replaces the skill's SKILL.md with `text`, a valid skill document, when
  // its current bytes have the token `expected_revision`. Returns the new
  // token; the same text as on disk writes nothing.
  std::expected<std::string, Error> save_skill(std::string_view local_id, std::string_view text,
                                               std::string_view expected_revision);
  // Why a save of a recorded skill that the listing no longer holds cannot
  // be made: the link refusal when its recorded folder or SKILL.md is now a
  // link, the refusal that it moved or was removed when the SKILL.md of its
  // recorded folder cannot be read; none when the id is recorded for no
  // skill or the file is there.
  std::optional<Error> moved_or_removed(std::string_view local_id);
  // The kept SKILL.md texts of a recorded skill, newest first, as
  // {"bytes", "revisionId", "savedAt"}. Empty for an id that is not a
  // recorded skill's and for a skill never saved; never fails.
  std::vector<zevaved_contracts::json::Value> skill_revisions(std::string_view local_id);
  // One kept SKILL.md text by its revision id.
  std::expected<std::string, Error> skill_revision(std::string_view local_id, std::string_view revision_id);
  // Writes one supporting file of the skill at the "/"-separated `path`,
  // creating missing folders. An existing file needs the token of its
  // current bytes; a new one must be saved without a token.
  std::expected<std::string, Error> save_skill_file(std::string_view local_id, std::string_view path,
                                                    std::string_view bytes,
                                                    std::optional<std::string_view> expected_revision);

  // --- Removing and restoring skills (skills/removed_skill.h).
  // Moves the skill folder into the removed-skills area, removes those of
  // the entry paths that are links leading to it, and replaces its rows by
  // one removal record. `name` is the name the library shows. A folder that
  // lies outside all `library_folders` (as `library_folders()` gives them)
  // is not the library's to move: only the links to it go, the folder stays
  // where it is, and a restore makes the links again.
  std::expected<manage::RemovedSkill, Error> remove_skill(std::string_view local_id, std::string_view name,
                                                          const std::vector<std::filesystem::path>& entries,
                                                          const std::vector<std::filesystem::path>& library_folders);
  // Every readable removal record, newest first.
  std::expected<std::vector<manage::RemovedSkill>, Error> removed_skills();
  // Puts the removed skill back where it was, with its links and rows under
  // its former local id; returns its folder.
  std::expected<std::filesystem::path, Error> restore_skill(std::string_view removed_id);

  // --- Agents and Codex (agents/availability.h, agents/codex_changes.h).
  // Switches `plugins.<plugin>.enabled` of the home's Codex configuration to
  // the wanted state as a journaled change; false when it already was.
  std::expected<bool, Error> set_codex_plugin(const manage::Layout& layout, std::string_view plugin, bool enabled);
  // Makes the skill of the scope's shared library visible to Claude (a link
  // in the scope's Claude folder) and to Codex (no switched-off entry in the
  // home's configuration) as wanted, and records the choice, as one
  // journaled change.
  std::expected<void, Error> set_agents(const manage::Layout& layout, std::string_view local_id,
                                        const std::filesystem::path& scope, bool claude, bool codex);
  // Stores the skill's metadata document as a step of the caller's journal,
  // whose undo puts the previous document (or none) back.
  std::expected<void, Error> update_skill_meta(manage::journal::Journal& journal, std::string_view local_id,
                                               const manage::SkillMeta& meta);
  // The group and collection of the first placement (active or not) whose
  // folder holds the path.
  struct PlacementKey {
    std::string group_id;
    std::string collection_id;
    bool operator==(const PlacementKey&) const = default;
  };
  std::expected<std::optional<PlacementKey>, Error> placement_of(const std::filesystem::path& path);
  // True when the path, links resolved, lies inside an active placement.
  std::expected<bool, Error> inside_active_placement(const std::filesystem::path& path);

  // --- Links of group skills into the agents' folders (manage/group_links.h).
  // Brings the links and Codex entries of one placed collection to these
  // skills for these agents, as one journaled change; no skills disconnects.
  // Returns what is connected now.
  std::expected<manage::group_links::Connection, Error> connect_group_links(
      const std::filesystem::path& home, const sync::wire::Account& account, const sync::groups::CollectionKey& key,
      const std::optional<std::filesystem::path>& placement,
      const std::vector<manage::group_links::GroupSkill>& skills, bool claude, bool codex);
  // Whether the placement at exactly `path` is active for this account,
  // device and collection; a database failure reads as false.
  bool is_active_placement(std::string_view path, const sync::wire::Account& account,
                           const sync::groups::CollectionKey& key);
  // The same question with a database failure kept as the error.
  std::expected<bool, Error> placement_active_for(std::string_view path, const sync::wire::Account& account,
                                                  const sync::groups::CollectionKey& key);
  // The placement folder opens and, when a root is recorded at its path, is
  // still that managed root.
  std::expected<void, sync::SyncError> check_placement_root(const std::filesystem::path& placement);
  // Deletes parked links left in the home's agent folders that lead into a
  // recorded placement; every failure is ignored.
  void sweep_parked_links(const std::filesystem::path& home);
  // Disconnects every recorded collection whose placement is no longer
  // active here, under the home it was connected in. Goes through every
  // row; the first failure is returned.
  std::expected<void, Error> retire_group_links();

  // --- New skills (skills/install_skill.h).
  // Installs into the user scope: the home is also the scope folder.
  std::expected<manage::InstalledSkill, Error> install_skill(const std::filesystem::path& home,
                                                             manage::NewSkill skill);
  // Installs into the shared library of `scope` (the home or a project
  // folder), linked for the agents the request names, as one journal.
  std::expected<manage::InstalledSkill, Error> install_skill_in(const std::filesystem::path& home,
                                                                const std::filesystem::path& scope,
                                                                manage::NewSkill skill);

  // --- Renaming skills.
  // Gives the skill the folder name slug(new_name) in its own folder, with
  // its SKILL.md name line, the agents' links among `entries` and a Codex
  // switch-off naming it (Codex's configuration under `home`) moved along;
  // returns its folder.
  std::expected<std::filesystem::path, Error> rename_skill(const std::filesystem::path& home,
                                                           std::string_view local_id, std::string_view new_name,
                                                           const std::vector<std::filesystem::path>& entries);

  // --- Updates from a skill's tracked source (updates/updates.h).
  // Compares the skill folder with the complete upstream copy and the
  // recorded baseline; writes nothing. Both upstream arguments end up in the
  // preview.
  std::expected<manage::updates::UpdatePreview, Error> review_update(std::string_view local_id,
                                                                     manage::updates::FileMap upstream,
                                                                     manage::updates::PathSet upstream_executable);
  // Carries out the paths chosen from a review (`merged` bytes win over
  // upstream ones) as the journaled change "Update skill", recording the
  // whole upstream copy as the new baseline and updating the source: with a
  // member "replace" its value replaces the recorded source, otherwise its
  // members are set into it. Refused, with nothing written, when the folder
  // differs from the review. Returns the applied paths in byte order.
  std::expected<std::vector<std::string>, Error> apply_update(
      const manage::updates::UpdatePreview& preview, const std::optional<manage::updates::PathSet>& use_upstream,
      const std::optional<manage::updates::FileMap>& merged,
      const std::optional<zevaved_contracts::json::Value>& source);

  // --- Installs.
  // Reads the bundle, stores it, checks the destination root and folder name
  // and records an open review that expires after an hour. Changes nothing
  // at the destination. `root_kind` is "library" (the default) or "managed".
  std::expected<install::InstallReview, Error> review_install(const install::ReviewSource& source,
                                                              const std::filesystem::path& into,
                                                              std::optional<std::string> name,
                                                              std::optional<std::string_view> root_kind);
  // Carries out an open review as a recorded install operation.
  std::expected<install::InstallOutcome, Error> apply_install(std::string_view review_id);
  // Settles every interrupted install operation: finished forward, rolled
  // back, or stopped for a person. Empty when nothing was pending.
  std::expected<std::vector<install::RecoveryOutcome>, Error> recover();

 private:
  // local_ids_for_folders for a listing: the adoptions in one commit, or,
  // when that commit is refused, each on its own, so that a folder that
  // cannot be adopted fails alone.
  std::expected<std::vector<std::expected<std::string, Error>>, Error> adopted_local_ids(
      const std::vector<std::filesystem::path>& folders);
  // The places the listing looks for skill folders, in listing order.
  std::expected<std::vector<manage::SkillLocation>, Error> listed_locations(
      const manage::Layout& layout, const std::vector<std::filesystem::path>& projects);

  Engine(UniqueFd lock, zevaved_platform::Root root, Db db, std::shared_ptr<LogCheckpoints> checkpoints)
      : lock_(std::move(lock)), root_(std::move(root)), db_(std::move(db)), checkpoints_(std::move(checkpoints)) {}

  // Members are destroyed in reverse order: the log's copier stops first,
  // then the connection closes, and the lease is released last.
  UniqueFd lock_;
  zevaved_platform::Root root_;
  Db db_;
  std::shared_ptr<LogCheckpoints> checkpoints_;
  std::optional<zevaved_contracts::Bundle> held_bundle_;
  // The SKILL.md heads the last listing read, for the next one.
  manage::SkillHeads skill_heads_;
};

}  // namespace zevaved_core
