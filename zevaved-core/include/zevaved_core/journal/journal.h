#pragma once
// File journals: every multi-step change of the library runs as one.
//
// The rule for every step, whoever records it: append the step to the
// record, store the record (`persist`), and only then carry the action out.
// A change that succeeds calls `finish`; one that fails hands its journal and
// its error to `rollback`, which reverses the steps newest first. A journal
// left behind by an interruption blocks every new change until
// `recover_journals` has undone it (or the user has kept what changed since,
// `keep_current`).
//
// At most one journal exists at a time. Its backups and whatever undo keeps
// aside live in the journal folder "library/journals/<id>" of the state
// directory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"
#include "zevaved_core/journal/journal_record.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/root.h"

namespace zevaved_core {
class Db;
class Engine;
}  // namespace zevaved_core

namespace zevaved_core::manage {

// The path with its parent folder resolved to its real location (links and
// dot segments resolved) and the final name kept, so a link at the path is
// not followed. Unchanged when the path ends in no plain name or its parent
// cannot be resolved. Never fails.
std::filesystem::path canonical_path(const std::filesystem::path& path);

// True when something is at the path, looked at without following a final
// link (so a dangling link exists).
bool path_exists(const std::filesystem::path& path);

}  // namespace zevaved_core::manage

namespace zevaved_core::manage::journal {

// The handle of a running journal, owned by the change that began it.
struct Journal {
  JournalRecord record;
  fs::path dir;  // the journal folder
};

// The journal folder of a journal id, inside the state directory.
fs::path journal_dir(const Engine& engine, std::string_view id);

// --- Running a journal.

// Every stored journal, oldest first. One unreadable document fails the
// whole listing.
std::expected<std::vector<JournalRecord>, Error> open_journals(Engine& engine);

// Refuses while a journal or an install operation is pending; otherwise
// stores a new, empty journal and makes its folder.
std::expected<Journal, Error> begin(Engine& engine, std::string_view title);

// Stores the record as the journal's document.
std::expected<void, Error> persist(Engine& engine, const JournalRecord& record);

// Creates the directory and its missing parents, one CreateDir step each,
// outermost first. Nothing is recorded when the path exists.
std::expected<void, Error> step_create_dir(Engine& engine, Journal& journal, const fs::path& path);
// The same for a folder inside the skill folder `skill`: only the levels
// below the skill folder are made, never the skill folder itself or any
// above it. When the skill folder is missing (an outside move took it away)
// the step is refused ReviewStale "the skill moved or was removed: ..." and
// nothing is made.
std::expected<void, Error> step_create_dir_inside(Engine& engine, Journal& journal, const fs::path& skill,
                                                  const fs::path& path);
// Keeps the file's bytes as the backup "file-<n>" and removes the file (a
// link itself, not its target).
std::expected<void, Error> step_remove_file(Engine& engine, Journal& journal, const fs::path& path);
std::expected<void, Error> step_remove_link(Engine& engine, Journal& journal, const fs::path& link);
// Renames in one call and never onto an existing entry: a name that is
// taken is NameTaken "<to> already exists; choose a different name".
std::expected<void, Error> step_rename(Engine& engine, Journal& journal, const fs::path& from, const fs::path& to);

// Deletes the stored journal and removes its folder.
std::expected<void, Error> finish(Engine& engine, Journal&& journal);

// What copy_tree does with an entry that is neither a folder nor a regular
// file.
enum class OtherEntries {
  Copy,    // a link is copied as a link; anything else fails to read
  Refuse,  // the copy stops with kLinkRefused / kSpecialRefused
};
// The Unsafe refusals of OtherEntries::Refuse, decided on the entry as it is
// met during the copy (never followed), not on an earlier look at the tree.
inline constexpr std::string_view kLinkRefused = zevaved_platform::kCopyLinkRefused;
inline constexpr std::string_view kSpecialRefused = zevaved_platform::kCopySpecialRefused;

// Copies a tree (directories, links as links, files with their permission
// bits, each file flushed unless CopyFlush::Later). The first failure stops
// it; nothing copied is removed.
std::expected<void, zevaved_platform::Error> copy_tree(
    const fs::path& from, const fs::path& to, OtherEntries others = OtherEntries::Copy,
    zevaved_platform::CopyFlush flush = zevaved_platform::CopyFlush::EachFile);
// Flushes everything written to the volume `path` lies on (a copy made with
// CopyFlush::Later), and waits for it.
std::expected<void, zevaved_platform::Error> flush_volume(const fs::path& path);

// Runs the statements in order on the connection, binding each JSON
// parameter: null as NULL, booleans as 0 and 1, integers that fit 64 signed
// bits as integers, other numbers as reals, strings as text, arrays and
// objects as their compact JSON text. Opens no transaction of its own.
std::expected<void, Error> run_sql(zevaved_core::Db& db, const std::vector<Sql>& statements);

// --- Undo.

// Undoes the stored journal with the record's id (or, when none is stored,
// the record as given) newest step first, checking the disk before each
// reversal. Returns what was kept aside. A refusal stores the refused path
// and names the command that keeps what is there now. A file is replaced or
// removed only under its skill folder's lock, and only while it still holds
// what the check found right before the replace; anything else there by
// then (a save of another host that landed first) is refused as changed.
std::expected<std::vector<Kept>, Error> undo(Engine& engine, const JournalRecord& record);

// Undoes a failed change and returns the error to report: the change's own
// error, with what was kept aside appended, or, when undo stopped,
// RecoveryRequired with both errors. The change holds its skill folder's
// lock through the rollback, so the undo does not take it again.
Error rollback(Engine& engine, Journal&& journal, Error error);

// Carries out (or finishes) every recorded Kept move not yet done.
std::expected<void, Error> complete_kept(Engine& engine, JournalRecord& record);
// Settles the refused last step after its path's content was kept aside,
// and clears `refused` and `resolving`.
std::expected<void, Error> resolve_refused(Engine& engine, JournalRecord& record);
// Puts the step back, stores `refused` and returns the refusal.
Error refuse_step(Engine& engine, JournalRecord& record, Step step, const fs::path& refused);

// Removes whatever is at the path (a directory with its contents); nothing
// there is success.
std::expected<void, zevaved_platform::Error> remove_path(const fs::path& path);
// The SHA-256 of the file's bytes, a final link followed; none when nothing
// is there.
std::expected<std::optional<std::string>, zevaved_platform::Error> file_digest(const fs::path& path);
// A short text that changes whenever anything in the tree at the path
// changes: "missing", "link:<content>", "dir:<digest>" or "file:<digest>".
// Links are never followed; modes and times do not count.
std::expected<std::string, zevaved_platform::Error> tree_listing(const fs::path& path);

// --- Recovery.

// The paths the stored journals touch (their steps' and kept things' own),
// each with its parent resolved: until recovery has settled them no folder
// there is adopted, so that no record made since stands in the way of the
// undo.
std::expected<std::vector<fs::path>, Error> pending_paths(Engine& engine);
// The refusal of adopting `folder` when it is, or holds, one of the `held`
// paths (pending_paths); none when it may be adopted.
std::optional<Error> held_back(const fs::path& folder, std::span<const fs::path> held);

// Undoes every stored journal, oldest first, with one line per journal:
// "<title> (<id>) undone", and what was kept aside.
std::expected<std::vector<std::string>, Error> recover_journals(Engine& engine);

// Settles the path at which the journal's undo stopped by keeping what is
// there now aside in the journal folder; recovery then finishes the undo.
// What lies inside `library_home` (when one is given) is kept in that
// home's kept folder instead, with a note beside it, where every profile
// managing the home finds it: what changed there since may be another
// profile's save, and that profile's next listing tells of it.
// Returns the kept entries for that path.
std::expected<std::vector<Kept>, Error> keep_current(Engine& engine, std::string_view journal_id,
                                                     const fs::path& path, const fs::path& library_home = {});

// The kept folder of a library home: "<home>/.agents/zevaved-kept", beside
// the shared library, each kept thing under a fresh UUID with its note
// "<uuid>.json" ({"at", "from", "journal", "keptAt", "keptBy"}: when, what
// path, the interrupted change's title, where it is now, and the state
// folder of the profile that kept it).
fs::path home_kept_folder(const fs::path& library_home);
// Whether `folder` is a library home's kept folder, by its two last names.
bool is_home_kept_folder(const fs::path& folder);
// The notes of the home's kept folder that another profile (not the one of
// `engine`) wrote and this one has not told of yet, each as one line for a
// listing; they count as told from then on. Unreadable notes are skipped.
std::expected<std::vector<std::string>, Error> untold_kept(Engine& engine, const fs::path& library_home);

}  // namespace zevaved_core::manage::journal
