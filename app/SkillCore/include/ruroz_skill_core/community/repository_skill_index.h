#pragma once
// The skills of one public GitHub repository: every SKILL.md of its default
// branch read into a catalogue row, with the count of documents that could
// not be used; cached for a day per repository under the app's cache folder.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "ruroz_skill_core/community/public_github.h"
#include "ruroz_skill_core/community/skill_repository.h"
#include "ruroz_skill_core/skill_records.h"

namespace ruroz {

struct RepositorySkillIndex {
  static constexpr std::string_view kTruncated = "Repository is too large to index completely.";
  static constexpr std::string_view kTooManySkills = "This source has more than 500 skills. Choose a smaller repository.";
  static constexpr std::size_t kMaxSkills = 500;
  static constexpr std::int64_t kMaxDocument = 1'000'000;
  static constexpr std::size_t kParallel = 6;
  static constexpr std::chrono::seconds kFreshFor{86'400};

  Date fetchedAt{};
  std::vector<CatalogSkill> skills;  // sorted by name
  std::int64_t skipped = 0;          // too large, not UTF-8 or not a valid SKILL.md

  // Reads the tree of the default branch and every usable SKILL.md, six at a
  // time; blocks its thread. A failed download fails the whole fetch.
  static std::expected<RepositorySkillIndex, LibraryError> fetch(const SkillRepository& source,
                                                                 const PublicGitHub::Call& call = {});
  // One SKILL.md at `path` of `source` as a catalogue row.
  static std::expected<CatalogSkill, LibraryError> skill(std::string_view document, std::string_view path,
                                                         const SkillRepository& source);

  // The app's cache folder: `E`/.cache/Ruroz for an explicit library home E,
  // else $XDG_CACHE_HOME/Ruroz (when absolute) or ~/.cache/Ruroz.
  static std::filesystem::path cacheHome(const std::optional<std::filesystem::path>& explicitHome = std::nullopt);
  // "Discovery Cache/<SHA-256 of the repository text, hex>.json" in `cache`.
  static std::filesystem::path cacheFile(const SkillRepository& source, const std::filesystem::path& cache);
  // The cached index whatever its age; nothing when there is none or it does
  // not read (it is fetched again).
  static std::optional<RepositorySkillIndex> cached(const SkillRepository& source, const std::filesystem::path& cache);
  std::expected<void, LibraryError> save(const SkillRepository& source, const std::filesystem::path& cache) const;

  // Younger than a day at `now`; a time ahead of `now` counts as fresh.
  bool isFresh(Date now = std::chrono::system_clock::now()) const { return now - fetchedAt < kFreshFor; }

  bool operator==(const RepositorySkillIndex&) const = default;
};

}  // namespace ruroz
