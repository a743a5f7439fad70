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
#include "zevaved_contracts/record.h"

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
  static constexpr std::string_view json_name = "RemovedSkill";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("removedId", &RemovedSkill::removedId),
        field("name", &RemovedSkill::name),
        field("original", &RemovedSkill::original),
        field("links", &RemovedSkill::links),
        field("removedAt", &RemovedSkill::removedAt),
        field("localId", &RemovedSkill::localId),
    };
  }
  bool operator==(const RemovedSkill&) const = default;
};

}  // namespace zevaved_core::manage

// Compiled once, in removed_skill.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::manage::RemovedSkill>;
