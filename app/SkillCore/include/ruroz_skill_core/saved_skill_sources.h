#pragma once
// The catalogue skills the user saved to come back to, kept as one JSON array
// in "DiscoverySources.json" in the support folder.
#include <expected>
#include <filesystem>
#include <vector>

#include "ruroz_skill_core/skill_records.h"

namespace ruroz::SavedSkillSources {

// An empty list when there is no file; a damaged file is set aside and raised.
std::expected<std::vector<CatalogSkill>, LibraryError> load(const std::filesystem::path& support);
std::expected<void, LibraryError> save(const std::vector<CatalogSkill>& skills, const std::filesystem::path& support);

}  // namespace ruroz::SavedSkillSources
