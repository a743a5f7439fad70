#pragma once
// Journaled changes of Codex's configuration file `<home>/.codex/config.toml`:
// a plugin switched on or off (Engine::set_codex_plugin, a journal of its
// own) and a skill's entry switched inside the journal of a skill operation
// (prepare_codex_config).
//
// Both find the real file behind a linked configuration path, keep a copy of
// the text they replace in the state directory's "library/config-backups",
// record their step before writing, and write only when the file still holds
// the text they read: the file belongs to Codex and is not locked.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "zevaved_core/error.h"

namespace zevaved_core {
class Engine;
}

namespace zevaved_core::manage::journal {
struct Journal;
}

namespace zevaved_core::manage {

inline constexpr std::string_view kCodexPluginTitle = "Codex plugin availability";
inline constexpr std::string_view kPluginNameUnwritable = "this plugin name cannot be written to the Codex configuration";
// "<configuration path> links to <effective file>" + this.
inline constexpr std::string_view kConfigLinkUnusable = ", which is not a file in an existing folder; repair the link first";

// The folder of configuration copies, relative to the state directory.
inline constexpr std::string_view kConfigBackupsRel = "library/config-backups";
// How many copies a skill-entry change leaves (plugin changes remove none).
inline constexpr std::size_t kConfigBackupsKept = 50;

// The file a configuration path stands for: the target of a link there (a
// relative one taken from the link's folder, the result resolved as far as
// it exists), otherwise the path itself.
std::filesystem::path codex_effective_file(const std::filesystem::path& config);

// Brings the Codex entry of the skill whose SKILL.md is `skill_md` to the
// wanted state inside the caller's journal: nothing when the file needs no
// change (a skill without an entry is already available), otherwise a backup
// copy, a recorded CodexEntry step and the new text written in place. An
// absent wanted state removes the skill's entries. A configuration link that
// leads nowhere usable is refused before anything is read; a file changed
// since it was read is Busy.
std::expected<void, Error> prepare_codex_config(Engine& engine, journal::Journal& journal,
                                                const std::filesystem::path& home,
                                                const std::filesystem::path& skill_md, std::optional<bool> wanted);

}  // namespace zevaved_core::manage
