#include "zevaved_core/skills/skill_meta.h"

namespace zevaved_core::manage {

namespace json = zevaved_contracts::json;

std::expected<SkillMeta, json::Error> SkillMeta::deserialize(std::string_view text) {
  return json::read<SkillMeta>(text);
}

SkillMeta SkillMeta::read_or_empty(std::string_view text) {
  auto meta = deserialize(text);
  return meta ? std::move(*meta) : SkillMeta{};
}

std::string skill_meta_json(const SkillMeta& meta) { return *json::to_text(meta); }

}  // namespace zevaved_core::manage

// The codec of the record declared in skill_meta.h, compiled here once for the whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::manage::SkillMeta>;
