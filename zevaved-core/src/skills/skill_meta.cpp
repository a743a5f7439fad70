#include "zevaved_core/skills/skill_meta.h"

namespace zevaved_core::manage {
namespace {
// A member read and refused as a JSON value would be, and not kept.
struct Unkept {};
}  // namespace
}  // namespace zevaved_core::manage

template <>
struct zevaved_contracts::json::Codec<zevaved_core::manage::Unkept> {
  static std::string expected() { return Codec<Value>::expected(); }
  static Result<zevaved_core::manage::Unkept> read(Reader& r) {
    if (auto checked = r.check(); !checked) return std::unexpected(std::move(checked).error());
    return zevaved_core::manage::Unkept{};
  }
};

namespace zevaved_core::manage {

namespace json = zevaved_contracts::json;

namespace {
// SkillMeta's fields with the same keys in the same order, only `source` kept.
struct SourceOnly {
  std::optional<Unkept> agents;
  std::optional<json::Value> source;
  std::optional<Unkept> baseline;
  static constexpr std::string_view json_name = SkillMeta::json_name;
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{
        field("agents", &SourceOnly::agents),
        field("source", &SourceOnly::source),
        field("baseline", &SourceOnly::baseline),
    };
  }
};
}  // namespace

std::expected<SkillMeta, json::Error> SkillMeta::deserialize(std::string_view text) {
  return json::read<SkillMeta>(text);
}

SkillMeta SkillMeta::read_or_empty(std::string_view text) {
  auto meta = deserialize(text);
  return meta ? std::move(*meta) : SkillMeta{};
}

static_assert(json::Codec<SourceOnly>::keys == json::Codec<SkillMeta>::keys);

std::optional<json::Value> SkillMeta::read_source(std::string_view text) {
  auto meta = json::read<SourceOnly>(text);
  return meta ? std::move(meta->source) : std::nullopt;
}

std::string skill_meta_json(const SkillMeta& meta) { return *json::to_text(meta); }

}  // namespace zevaved_core::manage

// The codec of the record declared in skill_meta.h, compiled here once for the whole tree.
template struct zevaved_contracts::json::Codec<zevaved_core::manage::SkillMeta>;
