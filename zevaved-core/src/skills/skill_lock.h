#pragma once
// The one lock every writer of a skill's folder takes: a save of SKILL.md or
// of a supporting file, a rename, a removal, a restore, a repair that moves
// the folder, an update applied to it and an install over it. Two hosts
// managing one library home have separate state locks and records, but meet
// here, so that no change of one works on a folder the other is changing.
#include <expected>
#include <filesystem>

#include "zevaved_core/error.h"
#include "zevaved_platform/folder_lock.h"

namespace zevaved_core::manage {

// The lock on the skill folder `folder`, waiting a few seconds while another
// holds it (then Busy). Once taken, the temporaries that a killed writer
// left in the folder are removed (ops::remove_abandoned_temporaries). A folder that went is "the skill moved or was
// removed", one swapped for a link is refused as a link.
std::expected<zevaved_platform::FolderLock, Error> lock_skill_folder(const std::filesystem::path& folder);

}  // namespace zevaved_core::manage
