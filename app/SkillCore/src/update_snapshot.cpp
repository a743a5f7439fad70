// Update Results.json: dates as seconds since 2001, absent optionals omitted.
#include "ruroz_skill_core/update_snapshot.h"

#include "ruroz_skill_core/app_file.h"

namespace ruroz {

namespace {

AppFile resultsFile(const std::filesystem::path& support) {
  return AppFile(support, "Update Results.json", [](std::string_view bytes) -> std::optional<std::string> {
    auto value = JSONValue::parse(bytes);
    if (!value) return value.error();
    if (auto s = UpdateSnapshot::read(*value); !s) return "unexpected " + s.error().path;
    return std::nullopt;
  });
}

}  // namespace

RecordResult<SavedSkillUpdate> SavedSkillUpdate::read(const JSONValue& value) {
  RecordReader r(value);
  SavedSkillUpdate u;
  u.skillID = r.text("skillID");
  u.checked = fromReferenceSeconds(r.number("checked"));
  u.changedFiles = r.optionalInteger("changedFiles");
  u.conflicts = r.integer("conflicts");
  u.error = r.optionalText("error");
  return r.finish(std::move(u));
}

JSONValue SavedSkillUpdate::toJSONValue() const {
  JSONValue::Object o{{"skillID", skillID}, {"checked", referenceSeconds(checked)}, {"conflicts", conflicts}};
  if (changedFiles) o.emplace("changedFiles", *changedFiles);
  if (error) o.emplace("error", *error);
  return JSONValue(std::move(o));
}

RecordResult<UpdateSnapshot> UpdateSnapshot::read(const JSONValue& value) {
  RecordReader r(value);
  UpdateSnapshot s;
  s.checked = fromReferenceSeconds(r.number("checked"));
  s.skills = r.list<SavedSkillUpdate>("skills", SavedSkillUpdate::read);
  s.plugins = r.list<PluginUpdateCheck>("plugins", PluginUpdateCheck::read);
  s.errors = r.textList("errors");
  s.needsRecheck = r.boolean("needsRecheck");
  return r.finish(std::move(s));
}

JSONValue UpdateSnapshot::toJSONValue() const {
  JSONValue::Array skillList, pluginList, errorList(errors.begin(), errors.end());
  for (const auto& u : skills) skillList.push_back(u.toJSONValue());
  for (const auto& p : plugins) pluginList.push_back(p.toJSONValue());
  return JSONValue::object({{"checked", referenceSeconds(checked)},
                            {"skills", JSONValue(std::move(skillList))},
                            {"plugins", JSONValue(std::move(pluginList))},
                            {"errors", JSONValue(std::move(errorList))},
                            {"needsRecheck", needsRecheck}});
}

std::expected<std::optional<UpdateSnapshot>, LibraryError> UpdateSnapshot::load(const std::filesystem::path& support) {
  auto bytes = resultsFile(support).load();
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::optional<UpdateSnapshot>();
  return std::optional(*read(*JSONValue::parse(**bytes)));
}

std::expected<void, LibraryError> UpdateSnapshot::save(const std::filesystem::path& support) const {
  auto text = toJSONValue().write();
  if (!text) return std::unexpected(LibraryError{text.error()});
  return resultsFile(support).save(*text);
}

}  // namespace ruroz
