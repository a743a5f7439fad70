#pragma once
// Checks that guard every operation creating, renaming or moving a skill
// folder. They read the file system but never change it, so a caller runs
// them before its journal begins and a refusal leaves nothing to undo.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "zevaved_core/error.h"

namespace zevaved_core::manage {

// Folder names are held to 64 bytes so that they fit every supported system
// together with the paths the agents build around them.
inline constexpr std::size_t kMaxFolderNameBytes = 64;

// The first entry of `folder` (in listing order) whose folded name equals the
// folded `name`, as `folder` joined with the entry's own name. An entry with
// exactly that name matches too. Nothing when none matches or the folder
// cannot be listed.
std::optional<std::filesystem::path> existing_folded_name(const std::filesystem::path& folder,
                                                          std::string_view name);

// Refuses a Windows device name as the stem (before the first "."), then a
// name longer than 64 bytes; both InvalidInput.
std::expected<void, Error> validate_folder_name(std::string_view name);

// Refuses (InvalidInput) when one of `.agents`, `.agents/skills`, `.claude`,
// `.claude/skills` under `home` is a symbolic link that does not resolve into
// the library home; a dangling link or a loop is refused too. The library
// home itself is never refused: its agent folders are its own to arrange.
std::expected<void, Error> check_skill_folder(const std::filesystem::path& library_home,
                                              const std::filesystem::path& home);

}  // namespace zevaved_core::manage
