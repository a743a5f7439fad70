// DiscoverySources.json: an array of catalogue skills, read strictly.
#include "ruroz_skill_core/saved_skill_sources.h"

#include "ruroz_skill_core/app_file.h"

namespace ruroz::SavedSkillSources {

namespace {

std::expected<std::vector<CatalogSkill>, std::string> decode(std::string_view bytes) {
  auto value = JSONValue::parse(bytes);
  if (!value) return std::unexpected(value.error());
  const auto* elements = value->asArray();
  if (!elements) return std::unexpected(std::string("not a JSON array"));
  std::vector<CatalogSkill> out;
  for (const auto& e : *elements) {
    auto skill = CatalogSkill::read(e);
    if (!skill) return std::unexpected("unexpected [" + std::to_string(out.size()) + "]." + skill.error().path);
    out.push_back(std::move(*skill));
  }
  return out;
}

AppFile file(const std::filesystem::path& support) {
  return AppFile(support, "DiscoverySources.json", [](std::string_view bytes) -> std::optional<std::string> {
    if (auto d = decode(bytes); !d) return d.error();
    return std::nullopt;
  });
}

}  // namespace

std::expected<std::vector<CatalogSkill>, LibraryError> load(const std::filesystem::path& support) {
  auto bytes = file(support).load();
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::vector<CatalogSkill>{};
  return *decode(**bytes);
}

std::expected<void, LibraryError> save(const std::vector<CatalogSkill>& skills, const std::filesystem::path& support) {
  JSONValue::Array list;
  for (const auto& s : skills) list.push_back(s.toJSONValue());
  auto text = JSONValue(std::move(list)).write();
  if (!text) return std::unexpected(LibraryError{text.error()});
  return file(support).save(*text);
}

}  // namespace ruroz::SavedSkillSources
