#pragma once
// Small records the library model holds for later pages: a row of the
// updates inbox, a quick-access action and a supporting file being edited.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/update_review.h"

namespace ruroz {

struct InboxEntry {
  Skill skill;
  Date checked{};
  std::optional<UpdateReview> review;
  std::optional<std::string> error;
  std::optional<std::int64_t> cachedChanges;  // changed files remembered from an earlier check
  std::int64_t cachedConflicts = 0;
  bool fromHost = false;
  bool needsReconnect = false;

  // Whether there is something to apply: a review with changes, or without
  // one, a remembered count above 0.
  bool hasChanges() const;
  // The row's one-line status: the error, the review's or the remembered
  // counts, or "Not checked".
  std::string summary() const;
  bool operator==(const InboxEntry&) const = default;
};

// What the quick-access palette does with its chosen skill, in this order.
enum class QuickAction { open, edit, reveal, availability };

struct SupportingFile {
  std::filesystem::path url;  // the file
  Skill skill;
  bool operator==(const SupportingFile&) const = default;
};

}  // namespace ruroz
