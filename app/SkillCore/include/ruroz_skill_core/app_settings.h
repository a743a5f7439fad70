#pragma once
// The app's preferences, kept in "Settings.json" in the support folder.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct AppSettings {
  std::vector<std::string> projects;
  bool autoRefresh = true;
  std::string appearance = "System";
  double editorSize = 13;
  bool showCached = false;
  std::string releaseURL;

  // The defaults when there is no file; a damaged file is set aside and raised.
  static std::expected<AppSettings, LibraryError> load(const std::filesystem::path& support);
  std::expected<void, LibraryError> save(const std::filesystem::path& support) const;

  static RecordResult<AppSettings> read(const JSONValue& value);
  // Compact JSON; fails only for an editor size that is no finite number.
  std::expected<std::string, std::string> toJSON() const;
  bool operator==(const AppSettings&) const = default;
};

}  // namespace ruroz
