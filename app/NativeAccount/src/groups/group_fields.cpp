// The session's group, share and hosted state: the setters that announce
// each change, the resets that return the views to their empty state, and
// which collections the session knows.
#include "../session_setter.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {
using EntryOwners = std::map<std::string, GroupEntryOwner>;
}  // namespace

RUROZ_SESSION_SETTER(setHostedDraft, hostedDraft, std::optional<HostedDraft>)
RUROZ_SESSION_SETTER(setHostedReview, hostedReview, std::optional<HostedPublicationReview>)
RUROZ_SESSION_SETTER(setHostedSource, hostedSource, std::optional<HostedSourceReview>)
RUROZ_SESSION_SETTER(setHostedOperations, hostedOperations, std::vector<HostedOperation>)
RUROZ_SESSION_SETTER(setHostedCurrent, hostedCurrent, std::optional<HostedRelease>)
RUROZ_SESSION_SETTER(setPublications, publications, std::vector<HostedPublicationSummary>)
RUROZ_SESSION_SETTER(setHostedAddress, hostedAddress, std::optional<HostedAddress>)
RUROZ_SESSION_SETTER(setGroupAttributions, groupAttributions, EntryOwners)
RUROZ_SESSION_SETTER(setPublicationsLoaded, publicationsLoaded, bool)
RUROZ_SESSION_SETTER(setShareTargets, shareTargets, std::vector<NativeShareTarget>)
RUROZ_SESSION_SETTER(setMyShares, myShares, std::vector<GroupShare>)
RUROZ_SESSION_SETTER(setSharesLoaded, sharesLoaded, bool)
RUROZ_SESSION_SETTER(setShareReview, shareReview, std::optional<NativeShareReview>)
RUROZ_SESSION_SETTER(setGroupsResumeRequired, groupsResumeRequired, bool)
RUROZ_SESSION_SETTER(setGroupStatus, groupStatus, std::optional<GroupSyncStatus>)
RUROZ_SESSION_SETTER(setGroupReview, groupReview, std::optional<NativeCollectionReview>)
RUROZ_SESSION_SETTER(setGroups, groups, std::vector<NativeGroup>)
RUROZ_SESSION_SETTER(setGroupsLoadFailure, groupsLoadFailure, std::optional<std::string>)
RUROZ_SESSION_SETTER(setMemberships, memberships, std::vector<NativeMembership>)
RUROZ_SESSION_SETTER(setGroupCollections, groupCollections, std::vector<GroupCollection>)
RUROZ_SESSION_SETTER(setGroupReleases, groupReleases, std::vector<GroupRelease>)
RUROZ_SESSION_SETTER(setGroupSubscriptions, groupSubscriptions, std::vector<GroupSubscription>)
RUROZ_SESSION_SETTER(setSelectedGroupID, selectedGroupID, std::optional<std::string>)
RUROZ_SESSION_SETTER(setSelectedCollection, selectedCollection, std::optional<GroupCollectionKey>)

void PersonalSyncSession::invalidateGroupReview() {
  // Work still running for the old generation fails its next check.
  setGroupGeneration(record_rules::newID());
  setGroupReview(std::nullopt);
}

void PersonalSyncSession::clearSharingPresentation() {
  setShareTargets({});
  setMyShares({});
  setSharesLoaded(false);
  setGroupAttributions({});
  setShareReview(std::nullopt);
  pendingWithdrawals_.clear();
}

void PersonalSyncSession::clearGroupPresentation() {
  invalidateGroupReview();
  clearSharingPresentation();
  setGroups({});
  setGroupsLoadFailure(std::nullopt);
  setMemberships({});
  setGroupCollections({});
  setGroupReleases({});
  setGroupSubscriptions({});
  setSelectedGroupID(std::nullopt);
  setSelectedCollection(std::nullopt);
  setGroupStatus(std::nullopt);
  hostSnapshotMemberships_.reset();
}

void PersonalSyncSession::clearHostedPresentation() {
  hostSourceToken_.reset();
  hostPublishToken_.reset();
  setHostedDraft(std::nullopt);
  setHostedSource(std::nullopt);
  setHostedReview(std::nullopt);
  setHostedOperations({});
  setHostedCurrent(std::nullopt);
  setPublications({});
  setHostedAddress(std::nullopt);
  setPublicationsLoaded(false);
}

bool PersonalSyncSession::knowsCollection(const GroupCollectionKey& key) const {
  for (const auto& c : groupCollections_)
    if (c.groupId == key.groupID() && c.collectionId == key.collectionID()) return true;
  if (!groupStatus_) return false;
  for (const auto& local : groupStatus_->collections())
    if (local.key() == key) return true;
  return false;
}

}  // namespace ruroz
