#pragma once
// The metadata document the library keeps per local skill (table
// `skill_meta`). Its three members hold whatever JSON the skill operations
// put there: the agent choice, the provenance and a personal copy's baseline.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"

namespace zevaved_core::manage {

struct SkillMeta {
  std::optional<zevaved_contracts::json::Value> agents;    // objects sorted
  std::optional<zevaved_contracts::json::Value> source;    // objects sorted
  std::optional<zevaved_contracts::json::Value> baseline;  // objects sorted

  // Strict: refusals carry the codec's message and position.
  static std::expected<SkillMeta, zevaved_contracts::json::Error> deserialize(std::string_view text);
  // How the engine reads a stored document: one that does not read gives a
  // record with every member absent.
  static SkillMeta read_or_empty(std::string_view text);
  // read_or_empty(text).source, without building the other members: they
  // are checked as strictly as reading the whole record checks them, so a
  // document that does not read still gives no source. A listing that wants
  // every skill's source then never builds the large baselines.
  static std::optional<zevaved_contracts::json::Value> read_source(std::string_view text);
  static constexpr std::string_view json_name = "SkillMeta";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("agents", &SkillMeta::agents),
        field("source", &SkillMeta::source),
        field("baseline", &SkillMeta::baseline),
    };
  }
  bool operator==(const SkillMeta&) const = default;
};

// The document text: `agents`, `source`, `baseline` in this order, none as null.
std::string skill_meta_json(const SkillMeta& meta);

// Stores a document: ?1 local id, ?2 document, ?3 time in whole seconds. The
// text is part of what journals store (as the undo of a metadata change): its
// second line begins with 13 spaces.
inline constexpr std::string_view kUpsertSkillMeta =
    "INSERT INTO skill_meta (local_id, document, updated_at) VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT (local_id) DO UPDATE SET document = excluded.document, updated_at = "
    "excluded.updated_at";

}  // namespace zevaved_core::manage

// Compiled once, in skill_meta.cpp.
extern template struct zevaved_contracts::json::Codec<zevaved_core::manage::SkillMeta>;
