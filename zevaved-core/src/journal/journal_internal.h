#pragma once
// What the journal's steps, undo and recovery share inside the library.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"
#include "zevaved_core/journal/journal_record.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/folder_lock.h"

namespace zevaved_core {
class Engine;
}

namespace zevaved_core::manage::journal::detail {

// The journal rows' statements: ?1 the journal id, ?2 the document.
inline constexpr std::string_view kUpdateDocument = "UPDATE file_journals SET document = ?2 WHERE journal_id = ?1";
inline constexpr std::string_view kDeleteJournal = "DELETE FROM file_journals WHERE journal_id = ?1";

// Words of undo's and recovery's texts: the refused step, the journal's
// backup and the keep command.
inline constexpr std::string_view kRefusedStep = "refused step";
inline constexpr std::string_view kJournalBackup = "journal backup";
inline constexpr std::string_view kKeep = "keep";
inline constexpr std::string_view kBackupOf = "the journal backup of ";
// "<path> is not inside the skill folder <folder>": a step into a skill
// given a path outside it.
inline constexpr std::string_view kNotInsideSkill = " is not inside the skill folder ";

// A journal folder's "kept" folder, and the prefix of a backup's name
// ("file-<n>", the name journal_record's backup_name gives); undo keeps a
// backup whose folder went in "kept/file-<n>".
inline constexpr std::string_view kKeptFolder = "kept";
inline constexpr std::string_view kBackupPrefix = "file-";

// "library/journals/<id>": the journal folder relative to the state directory.
std::string journal_rel(std::string_view id);

// Creates every missing folder of a state-directory path, outermost first.
std::expected<void, zevaved_platform::Error> make_state_dirs(const Engine& engine, std::string_view rel);

// Replaces or creates a file of the state directory with exactly these bytes,
// through a flushed temporary beside it and one rename. A failure is Internal
// "<path>: <system text>" and leaves no temporary; the temporary of a writer
// that was killed is removed by the next Engine::open
// (sweep_state_temporaries).
std::expected<void, Error> write_state_file(const Engine& engine, const std::string& rel, std::string_view bytes);

// The folders of the state directory that hold the texts a save replaced:
// SKILL.md texts in "<kHistoryRel>/<local id>", supporting files in
// "<kFileHistoryRel>/<uuid>".
inline constexpr std::string_view kHistoryRel = "library/history";
inline constexpr std::string_view kFileHistoryRel = "library/file-history";

// Removes the temporaries that write_state_file's killed writers left in the
// folders it writes: the journal folders and the files kept there by
// name, the edit history and the configuration backups. Only temporaries of
// exactly the atomic writer's form whose writer is gone go, by the rule of
// a skill folder's (ops::remove_abandoned_temporaries); links are not
// followed, and folders of the user's files set aside there are not looked
// into. The caller holds the state directory's lease, which every writer of
// these files holds too, so none is writing. Failures leave entries as they
// are.
void sweep_state_temporaries(const zevaved_platform::Root& state);

// Copies the regular file `name` of the folder open at `folder_fd` (AT_FDCWD
// for an absolute path), a final link followed, into the state directory's
// file `rel` as a stream, hashing what it copies: through a flushed
// temporary beside `rel` and one rename, like write_state_file, so that a
// file of any size is never held whole. Its digest; none when no file is
// there. A read failure is Internal "<shown>: <reason>"; a write failure is
// "<path>: <system text>" with the system's number.
std::expected<std::optional<std::string>, Error> copy_into_state(const Engine& engine, const std::string& rel,
                                                                 int folder_fd, const std::filesystem::path& name,
                                                                 const std::filesystem::path& shown);

// What a file step finds at its path, a final link followed: nothing, a
// regular file with its digest, or something that is no longer a regular
// file (a folder, a FIFO, a device), which differs from whatever the step
// recorded.
struct FoundFile {
  enum class Kind { Missing, File, Other };
  Kind kind = Kind::Missing;
  std::string digest;  // of a File
  bool operator==(const FoundFile&) const = default;
};
std::expected<FoundFile, zevaved_platform::Error> found_file(const std::filesystem::path& path);

// The lock of the folder at `path` (where it is a link, of the folder it
// leads to), the one every writer of a skill takes on the skill's folder:
// none when no folder is there.
std::expected<std::optional<zevaved_platform::FolderLock>, Error> lock_folder_at(const std::filesystem::path& path);

// The lock that guards what a refused step's settling looks at and moves:
// of the skill folder holding a file step's path, of the folder a folder
// step names (for a move, the name a keep sets aside), of the folder at
// the refused path of a database step; none for other kinds, or when that
// folder is gone.
std::expected<std::optional<zevaved_platform::FolderLock>, Error> lock_refused(
    Engine& engine, const Step& step, const std::optional<std::filesystem::path>& refused);

// resolve_refused, for a caller that holds lock_refused of the refused step
// from its own look at what to keep.
std::expected<void, Error> resolve_refused_held(Engine& engine, JournalRecord& record);

// The local ids of the skills recorded at `folder` (a recorded root's path
// joined with a skill's name), compared in canonical form, other than those
// in `own`: records made there since a change began (an adoption of a new
// folder at a name the change took away), which its undo would collide with.
std::expected<std::vector<std::string>, Error> records_at(Engine& engine, const std::filesystem::path& folder,
                                                          const std::vector<std::string>& own);
// The texts among the parameters of a database step's undo statements: the
// change's own local ids among them.
std::vector<std::string> own_ids(const Db& step);

// "; what it had created was kept in <to> (was <from>), ...": what a failed
// change made and its rollback set aside.
std::string describe_kept(const std::vector<Kept>& kept);
// "; what was there was kept in <to> (was <from>), ...": what recovery found
// at the paths it undid, the user's edits among it, and set aside.
std::string describe_kept_there(const std::vector<Kept>& kept);

}  // namespace zevaved_core::manage::journal::detail
