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

// Replaces or creates the file with `bytes`. The previous bytes (a final
// link followed) are kept first as "file-<n>" in the journal folder, n being
// the number of steps before this one; the WriteFile step records the backup
// and both digests.
std::expected<void, Error> step_write_file(Engine& engine, Journal& journal, const std::filesystem::path& path,
                                           std::string_view bytes);

// Appends the step and stores the record; the caller then acts.
std::expected<void, Error> record_step(Engine& engine, Journal& journal, Step step);

}  // namespace zevaved_core::manage::journal
