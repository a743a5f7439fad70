#pragma once
// What the reader shows of a skill besides the skill itself: its document
// without the front matter (or why there is none), a word count, where the
// copy came from, who shared it and which group it belongs to.
#include <QUrl>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/skill_records.h"

namespace ruroz {

struct SkillPresentation {
  std::string content;
  std::int64_t words = 0;  // of `content`: the front matter is not counted
  std::optional<QUrl> origin;  // a file address, or an https one
  std::optional<std::string> repository;
  std::optional<std::string> folder;
  std::optional<std::string> sharedBy;
  std::optional<std::string> groupSkillID;  // only for a copy installed from a group
  std::optional<std::string> groupID;
  // For a copy listed without its text (`readError`, the host's refusal):
  // the sentence shown in place of the document and of an editor.
  std::optional<std::string> unreadable;
  // For a copy shown while its text is still being read (a large library's
  // first listing): no document yet, and no editor, which would start empty.
  bool reading = false;

  static constexpr auto kTooLarge =
      "This SKILL.md is too large to show or edit here: it is {size}, and the limit is {limit}. Use another editor "
      "to shorten it.";
  static constexpr auto kUnread = "This SKILL.md couldn\u2019t be read, so it isn\u2019t shown or offered for editing. ";
  // For a SKILL.md the host would not hand out for editing, such as one that
  // is not UTF-8: kNotShownBefore + the host's reason + kNotShownAfter.
  static constexpr auto kNotShownBefore = "This SKILL.md can\u2019t be shown or edited here: ";
  static constexpr auto kNotShownAfter = ". Use another editor to fix it.";
  static constexpr auto kTooLargeToSave =
      "This SKILL.md would be too large to open again: it is {size}, and the limit is {limit}. Nothing was saved; "
      "your draft is kept.";

  SkillPresentation() = default;
  SkillPresentation(const Skill& skill, const std::optional<TrackedSource>& tracked,
                    const std::optional<EngineError>& readError = std::nullopt);

  // The sentence for a refused read: the too-large one when the refusal
  // carries the document's size and the limit, the host's reason for a
  // document it refused as a skill's (invalid_bundle), else kUnread and
  // the error's own user text.
  static std::string unreadText(const EngineError& error);
  // `sentence` with its {size} and {limit} filled from a host's too_large
  // refusal that carries both; nothing for any other error.
  static std::optional<std::string> tooLargeText(const EngineError& error, std::string_view sentence);

  // Words of a text: the runs between whitespace characters.
  static std::int64_t wordCount(std::string_view text);
  // Words of a whole SKILL.md text (a draft, say) counted as `words` counts
  // them, without the front matter, so that a text shows one count whether
  // it is saved or not.
  static std::int64_t documentWords(std::string_view document);
  bool operator==(const SkillPresentation&) const = default;
};

}  // namespace ruroz
