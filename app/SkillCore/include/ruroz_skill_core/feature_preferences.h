#pragma once
// The app's feature switches and markers, kept in "Features.json" in the
// support folder. The three carried texts are only read and written back.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct FeaturePreferences {
  bool completedOnboarding = false;
  bool checkSkillsAutomatically = true;
  std::optional<Date> lastSkillCheck;
  std::string githubLogin;
  std::string claudeExecutable;
  std::string codexExecutable;

  // The defaults when there is no file; a file that does not decode (any key
  // but `lastSkillCheck` missing, null or mistyped) is set aside and raised.
  static std::expected<FeaturePreferences, LibraryError> load(const std::filesystem::path& support);
  std::expected<void, LibraryError> save(const std::filesystem::path& support) const;

  static RecordResult<FeaturePreferences> read(const JSONValue& value);
  // Compact JSON, keys in field order, `lastSkillCheck` left out when none.
  std::string toJSON() const;
  bool operator==(const FeaturePreferences&) const = default;
};

}  // namespace ruroz
