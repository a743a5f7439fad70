#include "zevaved_core/skills/removed_skill.h"

namespace zevaved_core::manage {

namespace json = zevaved_contracts::json;

std::expected<std::string, json::Error> RemovedSkill::serialize() const { return json::to_text(*this); }

std::expected<RemovedSkill, json::Error> RemovedSkill::deserialize(std::string_view text) {
  return json::read<RemovedSkill>(text);
}

}  // namespace zevaved_core::manage

// The codec of the record declared in removed_skill.h, compiled here once for the whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::manage::RemovedSkill>;
