// The group status built from the host's status reply.
#include "ruroz_skill_core/group_sync/group_sync_status.h"

#include <algorithm>

#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

GroupSyncStatus GroupSyncStatus::presenting(std::optional<SyncAccount> account, bool available,
                                            std::vector<GroupSubscription> subscriptions,
                                            std::vector<GroupLocalCollection> collections,
                                            std::vector<GroupOperationStatus> operations) {
  const auto pending = static_cast<std::int64_t>(operations.size());
  const auto blocked = static_cast<std::int64_t>(
      std::ranges::count_if(operations, [](const GroupOperationStatus& o) { return o.blockedReason().has_value(); }));
  return {std::move(account), record_rules::newID(), {}, {}, std::move(subscriptions), false, available,
          std::move(collections), std::move(operations), pending, blocked, {}};
}

}  // namespace ruroz
