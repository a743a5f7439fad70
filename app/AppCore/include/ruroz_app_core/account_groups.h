#pragma once
// The account's groups as the sidebar lists them: one row per membership
// whose group the session knows, in the file manager's order of names. The
// library model jumps to the first of them, so the list is made here once.
#include <string>
#include <vector>

namespace ruroz {

class PersonalSyncSession;

struct SidebarGroupItem {
  std::string id;
  std::string name;
  bool isPublic = false;  // the visibility is exactly "public"

  bool operator==(const SidebarGroupItem&) const = default;
};

namespace AccountProjection {

// The memberships' groups sorted by name (case-insensitive, digit runs by
// value); equal names keep the memberships' order, and a membership whose
// group is unknown is left out rather than shown without a name.
std::vector<SidebarGroupItem> groups(const PersonalSyncSession& session);

}  // namespace AccountProjection
}  // namespace ruroz
