#pragma once
// Moving a library skill into the shared skills folder of a home (the
// library home or a project folder): Engine::move_skill.
#include <filesystem>
#include <vector>

namespace zevaved_core::manage {

struct MoveResult {
  std::filesystem::path folder;             // the new folder
  std::vector<std::filesystem::path> links;  // links the move made, in order: the old place first
};

}  // namespace zevaved_core::manage
