// Settings.json: six required keys, written compact.
#include "ruroz_skill_core/app_settings.h"

#include "ruroz_skill_core/app_file.h"

namespace ruroz {

namespace {

std::optional<std::string> settingsProblem(std::string_view bytes) {
  auto value = JSONValue::parse(bytes);
  if (!value) return value.error();
  if (auto settings = AppSettings::read(*value); !settings) return "unexpected " + settings.error().path;
  return std::nullopt;
}

AppFile settingsFile(const std::filesystem::path& support) {
  return AppFile(support, "Settings.json", settingsProblem);
}

}  // namespace

RecordResult<AppSettings> AppSettings::read(const JSONValue& value) {
  RecordReader r(value);
  AppSettings s;
  s.projects = r.textList("projects");
  s.autoRefresh = r.boolean("autoRefresh");
  s.appearance = r.text("appearance");
  s.editorSize = r.number("editorSize");
  s.showCached = r.boolean("showCached");
  s.releaseURL = r.text("releaseURL");
  return r.finish(std::move(s));
}

std::expected<std::string, std::string> AppSettings::toJSON() const {
  JSONValue::Array list(projects.begin(), projects.end());
  return JSONValue::writeObject({{"projects", JSONValue(std::move(list))},
                                 {"autoRefresh", autoRefresh},
                                 {"appearance", appearance},
                                 {"editorSize", editorSize},
                                 {"showCached", showCached},
                                 {"releaseURL", releaseURL}});
}

std::expected<AppSettings, LibraryError> AppSettings::load(const std::filesystem::path& support) {
  auto bytes = settingsFile(support).load();
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return AppSettings{};
  return *read(*JSONValue::parse(**bytes));
}

std::expected<void, LibraryError> AppSettings::save(const std::filesystem::path& support) const {
  auto text = toJSON();
  if (!text) return std::unexpected(LibraryError{*&text.error()});
  return settingsFile(support).save(*text);
}

}  // namespace ruroz
