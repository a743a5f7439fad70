// The group pages through the host: the account's memberships with the
// public directory and each member group's details, one group's collections,
// one collection's releases. A directory that cannot be read whole and
// consistently is never shown in part: the paged reads stop at fixed limits
// and fail instead of truncating, and nothing is published before the last
// check passed.
#include <algorithm>
#include <functional>
#include <set>

#include "group_host_reading.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

using group_reading::failure;
using group_reading::invalidResponse;
using group_reading::listOrEmpty;

constexpr std::size_t kCollectionLimit = 20;
constexpr std::size_t kItemLimit = 1000;
constexpr int kPageLimit = 100;

std::unexpected<AppFailure> directoryLimit() {
  return std::unexpected(AppFailure(AccountFailure::groupDirectoryLimit));
}

// Whether every record's id is listed once.
template <class T, class Id>
bool unique(const std::vector<T>& records, Id id) {
  std::set<std::string, std::less<>> seen;
  return std::ranges::all_of(records, [&](const T& r) { return seen.insert(std::invoke(id, r)).second; });
}

}  // namespace

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostDirectoryPages(
    EngineClient& host, std::string epoch, std::string generation, SyncAccount account, JSONValue params,
    DirectoryItem read) {
  std::set<std::string, std::less<>> cursors;
  std::size_t items = 0;
  int pages = 0;
  std::optional<std::string> cursor;
  for (;;) {
    JSONValue request = params;
    if (cursor) {
      auto members = *params.asObject();
      members["cursor"] = *cursor;
      request = JSONValue(std::move(members));
    }
    auto reply = co_await tasks::hostCall(host, "groups.directory", std::move(request));
    if (!reply) co_return std::unexpected(AppFailure(reply.error()));
    if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
    for (const auto& item : listOrEmpty((*reply)["items"])) {
      if (auto kept = read(item); !kept) co_return kept;
      ++items;
    }
    // Checked before the cursor, so also on what would be the last page.
    if (items > kItemLimit) co_return directoryLimit();
    auto next = (*reply)["nextCursor"].string();
    if (!next) co_return succeeded;
    if (!cursors.insert(*next).second) co_return invalidResponse();
    if (++pages == kPageLimit) co_return directoryLimit();
    cursor = std::move(next);
  }
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostLoadGroups(EngineClient& host,
                                                                              std::string epoch,
                                                                              std::string generation,
                                                                              SyncAccount account) {
  auto listed = co_await tasks::hostCall(host, "groups.memberships", JSONValue::object());
  if (!listed) co_return std::unexpected(AppFailure(listed.error()));
  std::vector<NativeMembership> memberships;
  for (const auto& element : listOrEmpty((*listed)["memberships"])) {
    auto json = syncJSON(element);
    if (!json) co_return std::unexpected(AppFailure(json.error()));
    auto membership = NativeMembership::strict(*json, account.accountID());
    if (!membership) co_return std::unexpected(failure("membership", membership.error()));
    memberships.push_back(std::move(*membership));
  }
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  if (memberships.size() > group_reading::membershipLimit)
    co_return std::unexpected(
        failure("membership", GroupRecordRefusal{"membership", "an account has at most 50 memberships"}));
  if (!unique(memberships, &NativeMembership::groupId))
    co_return std::unexpected(
        failure("membership", GroupRecordRefusal{"membership", "an account has one membership per group"}));

  std::vector<NativeGroup> groups;
  DirectoryItem readGroup = [&groups](const JSONValue& item) -> AppResult<void> {
    auto json = syncJSON(item);
    if (!json) return std::unexpected(AppFailure(json.error()));
    auto group = NativeGroup::strict(*json);
    if (!group) return std::unexpected(failure("group", group.error()));
    groups.push_back(std::move(*group));
    return {};
  };
  JSONValue groupPages = JSONValue::object({{"resource", "groups"}});
  auto directory =
      co_await hostDirectoryPages(host, epoch, generation, account, std::move(groupPages), std::move(readGroup));
  if (!directory) co_return directory;
  if (!unique(groups, &NativeGroup::groupId))
    co_return std::unexpected(failure("group", GroupRecordRefusal{"group", "the public directory lists it twice"}));
  // A member's private group comes through its own detail, never the
  // public directory: a directory that lists one is out of rule.
  if (auto hidden = std::ranges::find_if(groups, [](const NativeGroup& g) { return g.visibility != "public"; });
      hidden != groups.end())
    co_return std::unexpected(failure(
        "group", GroupRecordRefusal{"group", "a group of the public directory must be public; " + hidden->groupId +
                                                 " is \"" + hidden->visibility + "\""}));

  // A member's own record of a group replaces the directory's.
  for (const auto& membership : memberships) {
    JSONValue params = JSONValue::object({{"groupId", membership.groupId}});
    auto detail = co_await tasks::hostCall(host, "groups.group", std::move(params));
    if (!detail) co_return std::unexpected(AppFailure(detail.error()));
    if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
    auto json = syncJSON((*detail)["group"]);
    if (!json) co_return std::unexpected(AppFailure(json.error()));
    auto group = NativeGroup::strict(*json);
    if (!group) co_return std::unexpected(failure("group", group.error()));
    std::erase_if(groups, [&](const NativeGroup& g) { return g.groupId == group->groupId; });
    groups.push_back(std::move(*group));
  }

  auto followed = co_await tasks::hostCall(host, "groups.subscriptions", JSONValue::object());
  if (!followed) co_return std::unexpected(AppFailure(followed.error()));
  auto subscriptions = group_reading::decodeList<GroupSubscription>((*followed)["subscriptions"]);
  if (!subscriptions) co_return std::unexpected(subscriptions.error());
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;

  record_rules::stableSortBy(groups, [](const NativeGroup& g) -> const std::string& { return g.name; },
                             record_rules::finderLess);
  setGroups(std::move(groups));
  setMemberships(std::move(memberships));
  setGroupSubscriptions(std::move(*subscriptions));
  setSelectedGroupID(std::nullopt);
  setSelectedCollection(std::nullopt);
  setGroupCollections({});
  setGroupReleases({});

  auto owners = co_await hostAttributions(host);
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  setGroupAttributions(std::move(owners));
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostSelectGroup(EngineClient& host,
                                                                               std::string epoch,
                                                                               std::string generation,
                                                                               SyncAccount account,
                                                                               std::string groupID) {
  JSONValue params = JSONValue::object({{"groupId", groupID}});
  auto reply = co_await tasks::hostCall(host, "groups.group", std::move(params));
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  std::vector<GroupCollection> collections;
  for (const auto& element : listOrEmpty((*reply)["collections"])) {
    auto json = syncJSON(element);
    if (!json) co_return std::unexpected(AppFailure(json.error()));
    auto collection = GroupDirectoryValidation::collection(*json, groupID);
    if (!collection) co_return std::unexpected(failure("collection", collection.error()));
    collections.push_back(std::move(*collection));
  }
  if (collections.size() > kCollectionLimit || !unique(collections, &GroupCollection::collectionId))
    co_return std::unexpected(failure(
        "collection", GroupRecordRefusal{"collection", "a group has at most 20 collections, each listed once"}));
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  setGroupCollections(std::move(collections));
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostLoadCollectionReleases(
    EngineClient& host, std::string epoch, std::string generation, SyncAccount account, GroupCollectionKey key) {
  std::vector<GroupRelease> releases;
  DirectoryItem readRelease = [&releases, &key](const JSONValue& item) -> AppResult<void> {
    auto json = syncJSON(item);
    if (!json) return std::unexpected(AppFailure(json.error()));
    auto release = GroupDirectoryValidation::release(*json, key);
    if (!release) return std::unexpected(failure("release", release.error()));
    releases.push_back(std::move(*release));
    return {};
  };
  JSONValue releasePages =
      JSONValue::object({{"resource", "releases"}, {"groupId", key.groupID()}, {"collectionId", key.collectionID()}});
  auto read =
      co_await hostDirectoryPages(host, epoch, generation, account, std::move(releasePages), std::move(readRelease));
  if (!read) co_return read;
  // A collection listing one release twice could not be read consistently.
  if (!unique(releases, &GroupRelease::releaseId)) co_return directoryLimit();
  setGroupReleases(std::move(releases));
  co_return succeeded;
}

}  // namespace ruroz
