#include "ruroz_skill_core/feature_preferences.h"

namespace ruroz {

std::expected<FeaturePreferences, LibraryError> FeaturePreferences::load(const std::filesystem::path&) {
  return FeaturePreferences{};
}
std::expected<void, LibraryError> FeaturePreferences::save(const std::filesystem::path&) const { return {}; }
RecordResult<FeaturePreferences> FeaturePreferences::read(const JSONValue&) { return FeaturePreferences{}; }
std::string FeaturePreferences::toJSON() const { return "{}"; }

}  // namespace ruroz
