// Features.json: five required keys and an optional date, written compact.
#include "ruroz_skill_core/feature_preferences.h"

#include <cmath>

#include "ruroz_skill_core/app_file.h"

namespace ruroz {

namespace {

// Seconds from 2001 that the system clock can hold (its nanoseconds reach
// 1678 to 2262); a date beyond them cannot be a check this app made.
constexpr double kLatestSeconds = 8e9;
constexpr double kEarliestSeconds = -1e10;

std::optional<std::string> featuresProblem(std::string_view bytes) {
  auto value = JSONValue::parse(bytes);
  if (!value) return value.error();
  if (auto features = FeaturePreferences::read(*value); !features) return "unexpected " + features.error().path;
  return std::nullopt;
}

AppFile featuresFile(const std::filesystem::path& support) {
  return AppFile(support, "Features.json", featuresProblem);
}

}  // namespace

RecordResult<FeaturePreferences> FeaturePreferences::read(const JSONValue& value) {
  RecordReader r(value);
  FeaturePreferences f;
  f.completedOnboarding = r.boolean("completedOnboarding");
  f.checkSkillsAutomatically = r.boolean("checkSkillsAutomatically");
  f.githubLogin = r.text("githubLogin");
  f.claudeExecutable = r.text("claudeExecutable");
  f.codexExecutable = r.text("codexExecutable");
  auto record = r.finish(std::move(f));
  if (!record) return record;

  const JSONValue& date = value["lastSkillCheck"];
  if (date.isNull()) return record;
  const auto seconds = date.number();
  if (!seconds || !std::isfinite(*seconds) || *seconds > kLatestSeconds || *seconds < kEarliestSeconds)
    return std::unexpected(RecordError{"lastSkillCheck"});
  record->lastSkillCheck = fromReferenceSeconds(*seconds);
  return record;
}

std::string FeaturePreferences::toJSON() const {
  std::vector<std::pair<std::string, JSONValue>> members{{"completedOnboarding", completedOnboarding},
                                                         {"checkSkillsAutomatically", checkSkillsAutomatically}};
  if (lastSkillCheck) members.emplace_back("lastSkillCheck", referenceSeconds(*lastSkillCheck));
  members.emplace_back("githubLogin", githubLogin);
  members.emplace_back("claudeExecutable", claudeExecutable);
  members.emplace_back("codexExecutable", codexExecutable);
  // Every value is a flag, a text or a finite number, so the writer cannot refuse it.
  return *JSONValue::writeObject(members);
}

std::expected<FeaturePreferences, LibraryError> FeaturePreferences::load(const std::filesystem::path& support) {
  auto bytes = featuresFile(support).load();
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return FeaturePreferences{};
  return *read(*JSONValue::parse(**bytes));
}

std::expected<void, LibraryError> FeaturePreferences::save(const std::filesystem::path& support) const {
  return featuresFile(support).save(toJSON());
}

}  // namespace ruroz
