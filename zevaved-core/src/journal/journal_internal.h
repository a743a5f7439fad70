#pragma once
// What the journal's steps, undo and recovery share inside the library.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"
#include "zevaved_core/journal/journal_record.h"
#include "zevaved_platform/error.h"

namespace zevaved_core {
class Engine;
}

namespace zevaved_core::manage::journal::detail {

// "library/journals/<id>": the journal folder relative to the state directory.
std::string journal_rel(std::string_view id);

// Creates every missing folder of a state-directory path, outermost first.
std::expected<void, zevaved_platform::Error> make_state_dirs(const Engine& engine, std::string_view rel);

// Replaces or creates a file of the state directory with exactly these bytes,
// through a flushed temporary beside it and one rename. A failure is Internal
// "<path>: <system text>" and leaves no temporary.
std::expected<void, Error> write_state_file(const Engine& engine, const std::string& rel, std::string_view bytes);

// "; what it had created was kept in <to> (was <from>), ...".
std::string describe_kept(const std::vector<Kept>& kept);

}  // namespace zevaved_core::manage::journal::detail
