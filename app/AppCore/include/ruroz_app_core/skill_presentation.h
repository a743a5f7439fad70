#pragma once
// What the reader shows of a skill besides the skill itself: its document
// without the front matter, a word count, where the copy came from, who
// shared it and which group it belongs to.
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/skill_records.h"

namespace ruroz {

struct SkillPresentation {
  std::string content;
  std::int64_t words = 0;  // of the whole SKILL.md text, front matter included
  std::optional<QUrl> origin;  // a file address, or an https one
  std::optional<std::string> repository;
  std::optional<std::string> folder;
  std::optional<std::string> sharedBy;
  std::optional<std::string> groupSkillID;  // only for a copy installed from a group
  std::optional<std::string> groupID;

  SkillPresentation() = default;
  SkillPresentation(const Skill& skill, const std::optional<TrackedSource>& tracked);

  // Words of a text: the runs between whitespace characters.
  static std::int64_t wordCount(std::string_view text);
  bool operator==(const SkillPresentation&) const = default;
};

}  // namespace ruroz
