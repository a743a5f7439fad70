// The group actions as the views call them: loading the groups, the
// selection of a group and a collection, the review requests, approval and
// cancellation, and the hand-off to the service's website. Each decides
// whether host work may start and what selection and review change around
// it; the host work itself runs as a group action.
#include <algorithm>

#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

void PersonalSyncSession::loadGroups() {
  hostGroupPerform(true, [this](EngineClient& host, std::string epoch, std::string generation, SyncAccount account) {
    return loadGroupsNoting(host, std::move(epoch), std::move(generation), std::move(account));
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::loadGroupsNoting(EngineClient& host,
                                                                                std::string epoch,
                                                                                std::string generation,
                                                                                SyncAccount account) {
  AppResult<void> loaded = co_await hostLoadGroups(host, epoch, std::move(generation), std::move(account));
  // A load overtaken by a sign-out or another account says nothing of the
  // groups shown now.
  if (epoch_ != epoch || (!loaded && std::holds_alternative<TaskCancelled>(loaded.error()))) co_return loaded;
  setGroupsLoadFailure(loaded ? std::nullopt : std::optional(reportText(loaded.error())));
  co_return loaded;
}

void PersonalSyncSession::selectGroup(const std::string& id) {
  if (std::ranges::none_of(groups_, [&](const NativeGroup& g) { return g.groupId == id; })) return;
  if (busy_) return;
  setSelectedGroupID(id);
  setSelectedCollection(std::nullopt);
  setGroupCollections({});
  setGroupReleases({});
  // Starting the action invalidates the review.
  hostGroupPerform(true, [this, id](EngineClient& host, std::string epoch, std::string generation,
                                    SyncAccount account) {
    return hostSelectGroup(host, std::move(epoch), std::move(generation), std::move(account), id);
  });
}

void PersonalSyncSession::selectCollection(const GroupCollectionKey& key) {
  if (busy_) return;
  if (!knowsCollection(key)) return;
  invalidateGroupReview();
  setSelectedCollection(key);
  setGroupReleases({});
}

namespace {

bool selected(const std::optional<GroupCollectionKey>& selection, const GroupCollectionKey& key) {
  return selection && *selection == key;
}

}  // namespace

void PersonalSyncSession::loadCollectionReleases(const GroupCollectionKey& key) {
  if (!selected(selectedCollection_, key)) return;
  hostGroupPerform(true, [this, key](EngineClient& host, std::string epoch, std::string generation,
                                     SyncAccount account) {
    return hostLoadCollectionReleases(host, std::move(epoch), std::move(generation), std::move(account), key);
  });
}

void PersonalSyncSession::reviewGroupRelease(const GroupCollectionKey& key, bool subscription) {
  if (!selected(selectedCollection_, key)) return;
  hostGroupPerform(true, [this, key, subscription](EngineClient& host, std::string epoch, std::string generation,
                                                   SyncAccount account) {
    return hostReviewGroupRelease(host, std::move(epoch), std::move(generation), std::move(account), key,
                                  subscription);
  });
}

void PersonalSyncSession::reviewGroupInstallation(const GroupCollectionKey& key,
                                                  const std::filesystem::path& destination,
                                                  std::optional<std::vector<std::string>> agents) {
  if (!selected(selectedCollection_, key)) return;
  hostGroupPerform(true, [this, key, destination, agents = std::move(agents)](
                             EngineClient& host, std::string epoch, std::string generation, SyncAccount account) {
    return hostReviewGroupInstallation(host, std::move(epoch), std::move(generation), std::move(account), key,
                                       destination, agents);
  });
}

void PersonalSyncSession::reviewGroupPersonalCopy(const GroupCollectionKey& key, const std::string& skillID,
                                                  const std::string& name) {
  if (!selected(selectedCollection_, key)) return;
  hostGroupPerform(true, [this, key, skillID, name](EngineClient& host, std::string epoch, std::string generation,
                                                    SyncAccount account) {
    return hostReviewGroupPersonalCopy(host, std::move(epoch), std::move(generation), std::move(account), key,
                                       skillID, name);
  });
}

void PersonalSyncSession::compareGroupReleases(const GroupCollectionKey& key, const std::string& first,
                                               const std::string& second) {
  if (!selected(selectedCollection_, key)) return;
  auto listed = [this](const std::string& id) {
    return std::ranges::any_of(groupReleases_, [&](const GroupRelease& r) { return r.releaseId == id; });
  };
  if (first == second || !listed(first) || !listed(second)) return;
  hostGroupPerform(true, [this, key, first, second](EngineClient& host, std::string epoch, std::string generation,
                                                    SyncAccount account) {
    return hostCompareGroupReleases(host, std::move(epoch), std::move(generation), std::move(account), key, first,
                                    second);
  });
}

void PersonalSyncSession::reviewGroupStop(const GroupCollectionKey& key, bool unsubscribe) {
  if (!selected(selectedCollection_, key)) return;
  // Stopping here needs no service; leaving the subscription does.
  hostGroupPerform(unsubscribe, [this, key, unsubscribe](EngineClient&, std::string epoch, std::string generation,
                                                         SyncAccount account) {
    return groupStopReview(std::move(epoch), std::move(generation), std::move(account), key, unsubscribe);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::groupStopReview(std::string epoch,
                                                                               std::string generation,
                                                                               SyncAccount account,
                                                                               GroupCollectionKey key,
                                                                               bool unsubscribe) {
  NativeCollectionReview::Content content = NativeCollectionReview::Stop{key};
  if (unsubscribe) content = NativeCollectionReview::Unsubscribe{std::move(key)};
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  setGroupReview(NativeCollectionReview{record_rules::newID(), std::move(content), std::move(generation),
                                        std::move(account), std::nullopt, std::nullopt});
  co_return succeeded;
}

void PersonalSyncSession::reviewGroupRecovery(const std::string& journalID) {
  // The journal only decides whether to run: the host recovers every
  // pending journal.
  if (!groupStatus_) return;
  const auto& records = groupStatus_->recovery();
  if (std::ranges::none_of(records, [&](const GroupRecoveryRecord& r) { return r.journalID == journalID; })) return;
  recoverJournals();
}

void PersonalSyncSession::cancelGroupReview(const std::string& id) {
  if (busy_) return;
  if (groupReview_ && groupReview_->id == id) invalidateGroupReview();
}

void PersonalSyncSession::approveGroupReview(const std::string& id) {
  if (busy_) return;
  if (!groupReview_ || groupReview_->id != id) return;
  if (groupReview_->generation != groupGeneration_) return;
  if (!status_ || !status_->account() || !(*status_->account() == groupReview_->account)) return;
  if (auto key = groupReview_->key(); key && !selected(selectedCollection_, *key)) return;
  using R = NativeCollectionReview;
  const auto& content = groupReview_->content;
  if (std::holds_alternative<R::Release>(content) || std::holds_alternative<R::Comparison>(content)) return;
  const bool remote = !std::holds_alternative<R::Stop>(content) && !std::holds_alternative<R::Recovery>(content);
  NativeCollectionReview review = std::move(*groupReview_);
  setGroupReview(std::nullopt);
  hostGroupPerform(remote, [this, review = std::move(review)](EngineClient& host, std::string epoch,
                                                              std::string generation, SyncAccount account) {
    return hostApproveGroupReview(host, std::move(epoch), std::move(generation), std::move(account), review);
  });
}

std::optional<QUrl> PersonalSyncSession::groupWebURL(const GroupWebHandoff& handoff) const {
  if (!configuration_.enabled() || !groupsAvailable_ || !identity_) return std::nullopt;
  if (const auto* group = std::get_if<GroupWebHandoff::Group>(&handoff.value)) {
    if (std::ranges::none_of(groups_, [&](const NativeGroup& g) { return g.groupId == group->groupID; }))
      return std::nullopt;
  } else if (const auto* collection = std::get_if<GroupWebHandoff::Collection>(&handoff.value)) {
    if (!knowsCollection(collection->key)) return std::nullopt;
  }
  return configuration_.groupWebURL(handoff);
}

void PersonalSyncSession::noteGroupWebHandoff() {
  if (identity_) setMessage(std::string(groupWebHandoffText));
}

}  // namespace ruroz
