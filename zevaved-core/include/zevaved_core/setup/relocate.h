#pragma once
// Moving a recorded skill's folder inside a journal that the caller has
// begun: the folder is renamed into its new parent and the skill's row points
// at the new root and name, every step recorded so that the caller's rollback
// (or recovery after an interruption) puts folder and row back.
#include <expected>
#include <filesystem>
#include <string_view>

#include "zevaved_core/error.h"

namespace zevaved_core {
class Engine;
}  // namespace zevaved_core

namespace zevaved_core::manage::journal {
struct Journal;
}  // namespace zevaved_core::manage::journal

namespace zevaved_core::manage {

// Renames `from` to `to` (creating `to`'s missing parents; both must be on one
// volume and `to` must not exist), registers `to`'s parent as a library root
// when it is none yet, and records the skill there under `to`'s last name.
// The caller finishes the journal, or rolls it back on failure.
std::expected<void, Error> relocate_skill(Engine& engine, journal::Journal& journal, std::string_view local_id,
                                          const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zevaved_core::manage
