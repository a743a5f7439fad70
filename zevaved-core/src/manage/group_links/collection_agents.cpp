// A subscribed collection's agent choice: connecting its placed entries,
// storing the choice, and the check that its placement is still the one
// placed here.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/names/text.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace fs = std::filesystem;
using manage::group_links::Connection;
using manage::group_links::GroupSkill;
using zevaved_contracts::fill;

std::expected<Connection, Error> SyncEngine::link_collection_skills(const groups::LocalCollection& collection,
                                                                    const std::optional<manage::Agents>& choice) {
  if (!library_home_) return collection.connection;
  const std::optional<manage::Agents> agents = choice ? choice : collection.connect;
  std::vector<GroupSkill> skills;
  if (collection.approved && collection.status != "stopped" && agents)
    for (const auto& entry : collection.entries) skills.push_back({entry.installName, fs::path(entry.path)});
  if (!skills.empty()) {
    if (auto unchanged = check_placement_unchanged(collection, nullptr); !unchanged)
      return std::unexpected(Error::review_stale(unchanged.error().text()));
  }
  if (!account_) return std::unexpected(Error::review_stale(SyncError::account_required().text()));
  std::optional<fs::path> placement;
  if (collection.destination) placement = fs::path(*collection.destination);
  return engine_.connect_group_links(*library_home_, *account_, collection.key, placement, skills,
                                     agents ? agents->claude : true, agents ? agents->codex : true);
}

std::expected<void, SyncError> SyncEngine::set_collection_agents(const groups::CollectionKey& key, bool claude,
                                                                 bool codex) {
  ZV_TRY(group_preamble());
  auto& collections = partition_->groups.collections;
  auto found = collections.find(key.map_key());
  if (found == collections.end())
    return std::unexpected(SyncError::local_conflict(std::string(NOT_SUBSCRIBED_HERE_TEXT)));
  groups::LocalCollection& collection = found->second;
  if (!collection.approved || collection.status == "stopped")
    return std::unexpected(SyncError::local_conflict(std::string(APPROVE_PLACEMENT_FIRST_TEXT)));
  if (library_home_) ZV_TRY(manage::group_links::check_choice(*library_home_, claude, codex));
  const manage::Agents choice{claude, codex};
  Connection connection = ZV_TRY(link_collection_skills(collection, choice));
  collection.connect = choice;
  collection.connection = std::move(connection);
  return persist();
}

std::expected<std::optional<std::string>, SyncError> SyncEngine::current_bundle_hash(const fs::path& placement,
                                                                                     std::string_view name) {
  const fs::path joined = placement / name;
  struct stat st{};
  if (::lstat(joined.c_str(), &st) != 0) return std::nullopt;
  auto report = engine_.current_bundle_reporting(placement, name);
  if (!report)
    return std::unexpected(SyncError::local_conflict(
        fill(ENTRY_UNREADABLE_TEXT, {zevaved_platform::display_path(joined), report.error().message()})));
  return report->bundle.hash();
}

std::expected<void, SyncError> SyncEngine::check_placement_unchanged(const groups::LocalCollection& collection,
                                                                     const std::set<std::string>* skip) {
  if (!account_) return std::unexpected(SyncError::account_required());
  const fs::path placement(collection.destination.value_or(std::string()));
  const std::string placement_text = ZV_TRY(library::utf8_path(placement));
  if (!collection.approved || !engine_.is_active_placement(placement_text, *account_, collection.key))
    return std::unexpected(SyncError::local_conflict(std::string(PLACEMENT_NOT_MANAGED_TEXT)));
  ZV_TRY(engine_.check_placement_root(placement));
  for (const auto& entry : collection.entries) {
    const std::string lowered = manage::text::lower(entry.installName);
    if (skip && skip->contains(lowered)) continue;
    const std::optional<std::string> hash = ZV_TRY(current_bundle_hash(placement, entry.installName));
    const std::string* target = nullptr;
    if (collection.pendingApply) {
      auto t = collection.pendingApply->targets.find(lowered);
      if (t != collection.pendingApply->targets.end()) target = &t->second;
    }
    const bool accepted = hash ? (*hash == entry.bundleHash || (target && *target == *hash)) : !target;
    if (!accepted)
      return std::unexpected(SyncError::local_conflict(fill(EDITED_OR_REMOVED_TEXT, {entry.installName})));
  }
  return {};
}

}  // namespace zevaved_core::sync
