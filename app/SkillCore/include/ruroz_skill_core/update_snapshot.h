#pragma once
// The results of the last update check, kept in "Update Results.json" in the
// support folder so that the updates inbox survives a restart.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct SavedSkillUpdate {
  std::string skillID;  // the skill folder's path
  Date checked{};
  std::optional<std::int64_t> changedFiles;
  std::int64_t conflicts = 0;
  std::optional<std::string> error;
  static RecordResult<SavedSkillUpdate> read(const JSONValue& value);
  JSONValue toJSONValue() const;
};

struct UpdateSnapshot {
  Date checked{};
  std::vector<SavedSkillUpdate> skills;
  std::vector<PluginUpdateCheck> plugins;
  std::vector<std::string> errors;
  bool needsRecheck = false;

  // Nothing when there is no file; a damaged file is set aside and raised.
  static std::expected<std::optional<UpdateSnapshot>, LibraryError> load(const std::filesystem::path& support);
  std::expected<void, LibraryError> save(const std::filesystem::path& support) const;
  static RecordResult<UpdateSnapshot> read(const JSONValue& value);
  JSONValue toJSONValue() const;
};

}  // namespace ruroz
