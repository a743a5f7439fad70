#pragma once
// The step writers that skill operations add to the file journal: a change of
// the state database with its undo, a symbolic link, a file write with a
// backup, and a step the caller carries out itself. Each records its step and
// stores the record before the action happens (the database step commits
// both at once), so that an interrupted change can always be undone. A
// writer never rolls back: after a failure the caller hands the journal to
// `rollback` (journal.h).
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"
#include "zevaved_core/journal/journal.h"

namespace zevaved_core::manage::journal {

// Runs `forward` and stores a Db step holding `undo` in one transaction. On
// any failure nothing changed: not the database, not the stored journal, not
// `journal` in memory.
std::expected<void, Error> step_db(Engine& engine, Journal& journal, const std::vector<Sql>& forward,
                                   const std::vector<Sql>& undo);

// Creates the link's missing parent folders (recorded), records a MakeLink
// step and creates the link with `target` as its content, unresolved. A link
// that cannot be made (something is already there) is Unsupported
// "<link>: <system text>", and its step is taken out of the journal again.
std::expected<void, Error> step_make_link(Engine& engine, Journal& journal, const std::filesystem::path& target,
                                          const std::filesystem::path& link);

// The skill folder a file write goes into: open at `fd` (the descriptor of
// the skill folder's lock, which stays with the folder wherever it is
// moved), and expected at `path`.
struct SkillFolder {
  int fd = -1;
  std::filesystem::path path;
};

// Replaces or creates the file `path`, which lies inside `skill`, with
// `bytes`. The previous bytes (a final link followed) are kept first as
// "file-<n>" in the journal folder, n being the number of steps before this
// one; the WriteFile step records the backup and both digests.
// Every step is taken relative to the skill folder's descriptor, and no
// folder is ever made: the file's own folder (the skill folder, or a
// subfolder the change made first with step_create_dir_inside) must be
// there. When the skill folder is no longer the one at its path (an outside
// move took it away; something else may stand there now), the write is
// refused ReviewStale "the skill moved or was removed: ..." with nothing
// written; that is checked before anything is recorded and again right
// before the file is replaced. A write that fails without replacing the
// file takes its step out of the journal again.
std::expected<void, Error> step_write_file(Engine& engine, Journal& journal, const SkillFolder& skill,
                                           const std::filesystem::path& path, std::string_view bytes);

// Appends the step and stores the record; the caller then acts.
std::expected<void, Error> record_step(Engine& engine, Journal& journal, Step step);

}  // namespace zevaved_core::manage::journal
