#include <algorithm>

#include "ruroz_app_core/account_groups.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

std::vector<SidebarGroupItem> AccountProjection::groups(const PersonalSyncSession& session) {
  std::vector<SidebarGroupItem> items;
  for (const auto& membership : session.memberships()) {
    const auto& known = session.groups();
    const auto group =
        std::ranges::find_if(known, [&](const NativeGroup& g) { return g.groupId == membership.groupId; });
    if (group == known.end()) continue;
    items.push_back({group->groupId, group->name, group->visibility == "public"});
  }
  // The collator's own numeric mode does nothing under a C locale; this order
  // compares digit runs by value wherever the app runs.
  record_rules::stableSortBy(items, [](const SidebarGroupItem& item) -> std::string_view { return item.name; },
                             record_rules::finderLess);
  return items;
}

void LibraryModel::showGroups() {
  const auto items = AccountProjection::groups(accountSync());
  if (!items.empty()) {
    const AppPlace target = AppPlace::group(items.front().id);
    if (place_ == target) return;
    if (permitNavigation()) setPlace(target);
    return;
  }
  // Groups that failed to load are not "no groups": the sidebar says why,
  // and the load is tried again instead of leaving for Discover.
  if (accountSync().groupsLoadFailure()) {
    accountSync().loadGroups();
    return;
  }
  // The section is chosen even when the guard then keeps the window where it
  // is, so the next visit to Discover opens on the community, on its groups.
  setDiscoverSection(DiscoverSection::community);
  setCommunityGroupsRequested(true);
  if (place_.kind() == AppPlace::Kind::discover) return;
  if (permitNavigation()) setPlace(AppPlace::Kind::discover);
}

}  // namespace ruroz
