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

inline constexpr std::string_view kNameWithoutLetters = "enter a name containing letters or numbers";
inline constexpr std::string_view kAlreadyExists = " already exists; choose a different name";
// "<existing entry> differs from <folder name>" + this.
inline constexpr std::string_view kDiffersOnlyByCase = " only by case or accents; choose a different name";

// The first entry of `folder` (in listing order) whose folded name equals the
// folded `name`, as `folder` joined with the entry's own name. An entry with
// exactly that name matches too. Nothing when none matches or the folder
// cannot be listed.
std::optional<std::filesystem::path> existing_folded_name(const std::filesystem::path& folder,
                                                          std::string_view name);

// Refuses (NameTaken) giving an entry the place `path`, named `folder_name`,
// when something is there already (a dangling link too) or a neighbour's
// name differs from it only by case or accents. `moving` is the entry being
// renamed to `path`, if any: it never counts against itself, since on a
// volume that ignores case it is what a case-only rename finds there.
std::expected<void, Error> check_name_free(const std::filesystem::path& path, std::string_view folder_name,
                                           const std::optional<std::filesystem::path>& moving = std::nullopt);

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
