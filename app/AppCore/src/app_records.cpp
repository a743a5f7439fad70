#include "ruroz_app_core/app_records.h"

#include <algorithm>

#include "zevaved_contracts/text.h"

namespace ruroz {

bool InboxEntry::hasChanges() const {
  if (review) return !review->changes.empty();
  return cachedChanges && *cachedChanges > 0;
}

std::string InboxEntry::summary() const {
  if (error) return *error;
  using zevaved_contracts::counted;
  auto changed = [](std::int64_t changes) {
    return counted(static_cast<std::uint64_t>(changes), "changed file", "changed files");
  };
  auto counts = [&](std::int64_t changes, std::int64_t conflicts) {
    return changed(changes) + " \u00b7 " + counted(static_cast<std::uint64_t>(conflicts), "conflict", "conflicts");
  };
  if (review) {
    if (review->changes.empty()) return "Up to date";
    const auto conflicts = std::ranges::count_if(review->changes, [](const FileChange& c) { return c.conflict; });
    return counts(static_cast<std::int64_t>(review->changes.size()), conflicts);
  }
  if (!cachedChanges) return "Not checked";
  if (fromHost) return *cachedChanges == 0 ? "Up to date" : counts(*cachedChanges, cachedConflicts);
  if (*cachedChanges == 0) return "Up to date at last check";
  return changed(*cachedChanges) + " \u00b7 saved result; review again before applying";
}

}  // namespace ruroz
