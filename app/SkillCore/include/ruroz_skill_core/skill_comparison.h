#pragma once
// Two copies of one skill, an original and a personal copy, read whole so
// that the app can list their files and show both versions of one. Bytes
// are compared as they are; merging is no part of it.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

inline constexpr std::string_view kSameSkillLocation = "These locations point to the same skill.";
inline constexpr std::string_view kComparisonNeedsSkillDocument = "Both copies must contain SKILL.md.";

struct SkillComparison {
  std::filesystem::path originalFolder;  // links resolved
  std::filesystem::path personalFolder;  // links resolved
  std::map<std::string, std::string> original;
  std::map<std::string, std::string> personal;

  // Reads both folders with Library::folderContents and passes its errors on
  // unchanged; refuses one folder reached twice (reading neither) and a copy
  // without a top-level SKILL.md.
  static std::expected<SkillComparison, LibraryError> read(const std::filesystem::path& original,
                                                           const std::filesystem::path& personal);

  // Every relative path of either copy, ascending.
  std::vector<std::string> paths() const;
  // The paths missing on one side or holding different bytes, ascending.
  std::vector<std::string> differences() const;

  bool operator==(const SkillComparison&) const = default;
};

}  // namespace ruroz
