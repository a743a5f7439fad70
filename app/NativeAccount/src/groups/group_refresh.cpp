// The group side of the session over the host: the currency check every
// piece of group work makes before it changes anything, the group status
// refresh, the runner of group actions, the membership reconciliation and
// the quiet refresh of what the group views show.
#include <algorithm>

#include "group_host_reading.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

using group_reading::listOrEmpty;
using group_reading::membership;

// One pending group operation of the host's status; its key must be a
// collection's.
AppResult<GroupOperationStatus> pendingOperation(const JSONValue& e) {
  auto key = GroupCollectionKey::create(e["groupId"].string().value_or(""), e["collectionId"].string().value_or(""));
  if (!key) return std::unexpected(AppFailure(key.error()));
  return GroupOperationStatus::presenting(e["operationId"].string().value_or(""), std::move(*key),
                                          e["kind"].string().value_or(""), e["requestedReleaseId"].string(),
                                          e["uncertain"].boolean().value_or(false),
                                          PersonalSyncSession::blockedText(e["blocked"].string()));
}

}  // namespace

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::checkGroup(std::string epoch, std::string generation,
                                                                           SyncAccount account) {
  const bool cancelled = co_await tasks::cancelled();
  const bool current = !cancelled && epoch_ == epoch && groupGeneration_ == generation && identity_ &&
                       identity_->accountId == account.accountID() && status_ && status_->account() &&
                       status_->account()->accountID() == account.accountID() &&
                       status_->account()->deviceID() == account.deviceID();
  // One result object per outcome: g++ 12 mishandles temporaries returned
  // from several points of a coroutine.
  static const AppResult<void> moved = std::unexpected(AppFailure(TaskCancelled{}));
  co_return current ? succeeded : moved;
}

// --- Group status ------------------------------------------------------------------

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::refreshHostGroups() {
  if (!available_ || !identity_ || !host_ || !status_ || !status_->account()) co_return succeeded;
  const SyncAccount account = *status_->account();
  const std::string epoch = epoch_;
  // The groups state comes in pages of collections; read whole.
  auto reply = co_await tasks::onClientThread(*host_, [client = host_.get()](std::stop_token stop) {
    static const std::vector<std::string_view> lists[] = {{"collections"}, {"subscriptions"}};
    return client->callEveryPage("groups.status", JSONValue::object(), lists, stop);
  });
  if (!reply) co_return std::unexpected(AppFailure(reply.error()));
  if (epoch_ != epoch) co_return succeeded;

  const bool available = (*reply)["available"].boolean().value_or(false);
  if (available != groupsAvailable_) invalidateGroupReview();
  setGroupsAvailable(available);
  // Unavailable groups keep what was shown until the state is cleared.
  if (!available) co_return succeeded;

  auto subscriptions = group_reading::decodeList<GroupSubscription>((*reply)["subscriptions"]);
  if (!subscriptions) co_return std::unexpected(subscriptions.error());
  std::vector<GroupLocalCollection> collections;
  for (const auto& c : listOrEmpty((*reply)["collections"])) {
    auto read = collection(c);
    if (!read) co_return std::unexpected(AppFailure(read.error()));
    collections.push_back(std::move(*read));
  }
  std::vector<GroupOperationStatus> operations;
  for (const auto& o : listOrEmpty((*reply)["operations"])) {
    auto read = pendingOperation(o);
    if (!read) co_return std::unexpected(read.error());
    operations.push_back(std::move(*read));
  }
  if (const auto* listed = (*reply)["memberships"].asArray()) {
    // A membership that does not read is left out, so the next comparison
    // counts its group as changed.
    std::vector<NativeMembership> current;
    for (const auto& m : *listed) {
      auto read = membership(m, account.accountID());
      if (read) current.push_back(std::move(*read));
      else group_reading::logRefusal("membership", read.error());
    }
    if (hostSnapshotMemberships_) reconcileHostMemberships(*hostSnapshotMemberships_, current);
    hostSnapshotMemberships_ = std::move(current);
  }
  setGroupStatus(
      GroupSyncStatus::presenting(account, available, *subscriptions, std::move(collections), std::move(operations)));
  setGroupSubscriptions(std::move(*subscriptions));
  setGroupsResumeRequired(false);
  co_return succeeded;
}

// --- Group actions -------------------------------------------------------------------

void PersonalSyncSession::hostGroupPerform(bool remote, GroupWork work) {
  if (!configuration_.enabled() || !identity_ || deviceRecovery_ || !host_ || !status_ || !status_->account() || busy_)
    return;
  if (remote && (!groupsAvailable_ || status_->paused())) return;
  SyncAccount account = *status_->account();
  std::string epoch = epoch_;
  perform([this, epoch = std::move(epoch), account = std::move(account), work = std::move(work)] {
    return groupAction(epoch, account, work);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::groupAction(std::string epoch, SyncAccount account,
                                                                            GroupWork work) {
  // Read after perform renewed it.
  const std::string generation = groupGeneration_;
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  AppResult<void> outcome = co_await work(*host_, epoch, generation, account);
  if (outcome) outcome = co_await checkGroup(epoch, generation, account);
  if (outcome) co_return succeeded;
  const auto* host = std::get_if<EngineError>(&outcome.error());
  if (!host) co_return outcome;
  // Lost access resets only the account state it was found in.
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  std::string code = host->code();
  if (!groupAccessCodes().contains(code)) co_return outcome;
  clearGroupPresentation();
  co_return std::unexpected(AppFailure(GroupAccessChanged{std::move(code)}));
}

// --- Memberships -----------------------------------------------------------------------

void PersonalSyncSession::reconcileHostMemberships(const std::vector<NativeMembership>& previous,
                                                   const std::vector<NativeMembership>& current) {
  std::set<std::string, std::less<>> changed;
  for (const auto& p : previous) {
    auto c = std::ranges::find(current, p.groupId, &NativeMembership::groupId);
    if (c == current.end() || c->role != p.role || c->version != p.version) changed.insert(p.groupId);
  }
  if (changed.empty()) return;
  // Nothing of a group is on screen without a membership or a share target.
  if (memberships_.empty() && shareTargets_.empty()) return;
  auto gone = [&](const std::string& groupID) { return changed.contains(groupID); };
  auto without = [](auto list, auto drop) {
    std::erase_if(list, drop);
    return list;
  };
  setMemberships(without(memberships_, [&](const NativeMembership& m) { return gone(m.groupId); }));
  // A public group stays visible without a membership.
  setGroups(without(groups_, [&](const NativeGroup& g) { return gone(g.groupId) && g.visibility != "public"; }));
  setGroupCollections(without(groupCollections_, [&](const GroupCollection& c) { return gone(c.groupId); }));
  setGroupReleases(without(groupReleases_, [&](const GroupRelease& r) { return gone(r.groupId); }));
  setShareTargets(without(shareTargets_, [&](const NativeShareTarget& t) { return gone(t.group.groupId); }));
  if (selectedGroupID_ && gone(*selectedGroupID_)) setSelectedGroupID(std::nullopt);
  if (selectedCollection_ && gone(selectedCollection_->groupID())) setSelectedCollection(std::nullopt);
  if (groupReview_) {
    if (auto key = groupReview_->key(); key && gone(key->groupID())) invalidateGroupReview();
  }
  if (shareReview_ && gone(shareReview_->group.groupId)) setShareReview(std::nullopt);
  setMessage(std::string(groupAccessNotice));
}

// --- Group views -------------------------------------------------------------------------

PersonalSyncSession::Task<void> PersonalSyncSession::refreshHostGroupViews() {
  // A user action owns the session: it refreshes what it changes itself.
  if (!groupsAvailable_ || !identity_ || !host_ || !status_ || !status_->account() || operationOwner_) co_return;
  const SyncAccount account = *status_->account();
  const std::string epoch = epoch_;
  const std::string generation = groupGeneration_;
  EngineClient& host = *host_;

  if (!memberships_.empty()) {
    auto reply = co_await tasks::hostCall(host, "groups.memberships", JSONValue::object());
    if (!reply) co_return;
    if (!co_await checkGroup(epoch, generation, account)) co_return;
    std::vector<NativeMembership> current;
    for (const auto& m : listOrEmpty((*reply)["memberships"])) {
      auto read = membership(m, account.accountID());
      if (!read) {
        group_reading::logRefusal("membership", read.error());
        co_return;
      }
      current.push_back(std::move(*read));
    }
    // The views only lose groups here; joined ones come with the next load.
    const std::vector<NativeMembership> previous = memberships_;
    reconcileHostMemberships(previous, current);
  }

  if (sharesLoaded_) {
    std::vector<GroupShare> collected;
    const std::vector<NativeShareTarget> targets = shareTargets_;
    for (const auto& target : targets) {
      // Built before the wait: g++ 12 cannot keep a braced list across one.
      JSONValue params = JSONValue::object({{"groupId", target.group.groupId}});
      auto reply = co_await tasks::hostCall(host, "shares.list", std::move(params));
      if (!reply) co_return;
      auto shares = group_reading::decodeList<GroupShare>((*reply)["shares"]);
      if (!shares) co_return;
      std::ranges::move(*shares, std::back_inserter(collected));
      if (!co_await checkGroup(epoch, generation, account)) co_return;
    }
    group_reading::newestFirst(collected);
    setMyShares(std::move(collected));
  }

  auto owners = co_await hostAttributions(host);
  if (!co_await checkGroup(epoch, generation, account)) co_return;
  setGroupAttributions(std::move(owners));
}

PersonalSyncSession::Task<std::map<std::string, GroupEntryOwner>> PersonalSyncSession::hostAttributions(
    EngineClient& host) {
  std::map<std::string, GroupEntryOwner> result;
  if (!groupStatus_) co_return result;
  const std::vector<GroupLocalCollection> collections = groupStatus_->collections();
  for (const auto& local : collections) {
    if (local.status == "stopped") continue;
    const std::string release = local.appliedReleaseID.value_or(local.subscription.desiredReleaseId);
    // Built before the wait: g++ 12 cannot keep a braced list across one.
    JSONValue params = JSONValue::object(
        {{"groupId", local.key().groupID()}, {"collectionId", local.key().collectionID()}, {"releaseId", release}});
    auto reply = co_await tasks::hostCall(host, "groups.attribution", std::move(params));
    if (!reply) continue;
    const auto* owners = (*reply)["owners"].asObject();
    if (!owners) continue;
    for (const auto& [skill, owner] : *owners) {
      if (result.contains(skill)) continue;
      const auto share = owner["shareId"].string();
      if (owner["kind"].string() != std::optional<std::string>("share") || !share) {
        result.emplace(skill, GroupEntryOwner::group());
        continue;
      }
      std::optional<HostedAttribution> sharedBy;
      if (auto read = HostedAttribution::read(owner["sharedBy"])) sharedBy = std::move(*read);
      result.emplace(skill, GroupEntryOwner::share(*share, std::move(sharedBy)));
    }
  }
  co_return result;
}

}  // namespace ruroz
