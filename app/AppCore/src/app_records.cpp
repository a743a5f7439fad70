#include "ruroz_app_core/app_records.h"

namespace ruroz {

bool InboxEntry::hasChanges() const {
  if (review) return !review->changes.empty();
  return cachedChanges && *cachedChanges > 0;
}

}  // namespace ruroz
