#pragma once
// The document kept for each removed skill, so that the library can list
// recently removed skills and put one back.
//
// `original` and the `links` paths are read back unchecked; the restore must
// validate them before it moves anything.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevaved_contracts/json.h"

namespace zevaved_core::manage {

struct RemovedSkill {
  std::string removedId;
  std::string name;
  std::filesystem::path original;
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> links;
  std::int64_t removedAt = 0;  // whole seconds since the Unix epoch
  std::optional<std::string> localId;

  // Fails only with "path contains invalid UTF-8 characters".
  std::expected<std::string, zevaved_contracts::json::Error> serialize() const;
  static std::expected<RemovedSkill, zevaved_contracts::json::Error> deserialize(std::string_view text);
  bool operator==(const RemovedSkill&) const = default;
};

}  // namespace zevaved_core::manage
