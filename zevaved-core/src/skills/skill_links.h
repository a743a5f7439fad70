#pragma once
// The agents' links to one skill folder, as removing and renaming a skill
// take them over from the caller's list of entry paths.
#include <filesystem>
#include <utility>
#include <vector>

namespace zevaved_core::manage {

// The entry paths that are links still leading to `folder` (through any
// chain of links), in the given order, each with the target text it stores.
// Anything else is left out: a path that is no link any more, or a link
// that has been pointed at another folder since the caller listed it, is not
// this skill's to take away or to move.
std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links_to(
    const std::filesystem::path& folder, const std::vector<std::filesystem::path>& entries);

}  // namespace zevaved_core::manage
