// The host work of sharing: share targets and lists, the share review,
// offering and withdrawing. Every reply is read and the session checked
// before anything is published; a change the service refuses becomes a
// message, never a failure.
#include <algorithm>
#include <functional>
#include <set>

#include "../groups/group_host_reading.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

using group_reading::decodeList;
using group_reading::failure;
using group_reading::invalidResponse;
using group_reading::listOrEmpty;

// The reviewed revision: its files, verified against the hash the skill's
// history gives it.
struct ReadRevision {
  SyncRevision revision;
  SyncBundle bundle;
};

// Blocking: runs on the client's threads.
AppResult<ReadRevision> readRevision(EngineClient& client, const SyncCloudSkill& skill, const std::stop_token& stop) {
  auto bundle = group_reading::readRevision(client, skill.skillId, skill.currentRevisionId, stop);
  if (!bundle) return std::unexpected(bundle.error());

  auto history = client.call("sync.history", JSONValue::object({{"skillId", skill.skillId}}), stop);
  if (!history) return std::unexpected(AppFailure(history.error()));
  auto revisions = decodeList<SyncRevision>((*history)["revisions"]);
  if (!revisions) return std::unexpected(revisions.error());
  const auto current = std::ranges::find(*revisions, skill.currentRevisionId, &SyncRevision::revisionId);
  if (current == revisions->end() || bundle->hash() != current->bundleHash) return invalidResponse();
  return ReadRevision{std::move(*current), std::move(*bundle)};
}

// A refusal by the service: a host error that asking again will not change.
const EngineError* refusal(const EngineResult<JSONValue>& reply) {
  const EngineError& error = reply.error();
  return error.kind() == EngineError::Kind::host && !error.retryable() ? &error : nullptr;
}

}  // namespace

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostRefreshSharing(EngineClient& host,
                                                                                  std::string epoch,
                                                                                  std::string generation,
                                                                                  SyncAccount account) {
  auto listed = co_await tasks::hostCall(host, "groups.memberships", JSONValue::object());
  if (!listed) co_return std::unexpected(AppFailure(listed.error()));
  std::vector<NativeMembership> memberships;
  for (const auto& element : listOrEmpty((*listed)["memberships"])) {
    auto membership = group_reading::membership(element, account.accountID());
    if (!membership) co_return std::unexpected(failure("membership", membership.error()));
    memberships.push_back(std::move(*membership));
  }
  std::set<std::string, std::less<>> groupIDs;
  for (const auto& m : memberships) groupIDs.insert(m.groupId);
  if (memberships.size() > group_reading::membershipLimit || groupIDs.size() != memberships.size())
    co_return invalidResponse();

  std::vector<NativeShareTarget> targets;
  std::vector<GroupShare> collected;
  for (const auto& membership : memberships) {
    JSONValue groupParams = JSONValue::object({{"groupId", membership.groupId}});
    auto detail = co_await tasks::hostCall(host, "groups.group", std::move(groupParams));
    if (!detail) co_return std::unexpected(AppFailure(detail.error()));
    if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
    auto json = syncJSON((*detail)["group"]);
    if (!json) co_return std::unexpected(AppFailure(json.error()));
    auto group = NativeGroup::strict(*json);
    if (!group) co_return std::unexpected(failure("group", group.error()));
    targets.push_back(NativeShareTarget{std::move(*group), membership.role});

    JSONValue shareParams = JSONValue::object({{"groupId", membership.groupId}});
    auto shareList = co_await tasks::hostCall(host, "shares.list", std::move(shareParams));
    if (!shareList) co_return std::unexpected(AppFailure(shareList.error()));
    auto groupShares = decodeList<GroupShare>((*shareList)["shares"]);
    if (!groupShares) co_return std::unexpected(groupShares.error());
    std::ranges::move(*groupShares, std::back_inserter(collected));
    if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  }

  // The order of names in the file manager, numbers by value.
  record_rules::stableSortBy(
      targets, [](const NativeShareTarget& t) -> const std::string& { return t.group.name; },
      [](const std::string& a, const std::string& b) { return record_rules::finderLess(a, b); });
  setShareTargets(std::move(targets));

  auto owners = co_await hostAttributions(host);
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  group_reading::newestFirst(collected);
  setMyShares(std::move(collected));
  setGroupAttributions(std::move(owners));
  setSharesLoaded(true);
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReviewShare(EngineClient& host,
                                                                               std::string epoch,
                                                                               std::string generation,
                                                                               SyncAccount account,
                                                                               SyncCloudSkill skill,
                                                                               std::string groupID) {
  // The files are read window by window while the GUI thread stays free.
  std::function<AppResult<ReadRevision>(std::stop_token)> read = [client = &host, skill](std::stop_token stop) {
    return readRevision(*client, skill, stop);
  };
  auto revision = co_await tasks::onClientThread(host, std::move(read));
  if (!revision) co_return std::unexpected(revision.error());

  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  JSONValue groupParams = JSONValue::object({{"groupId", groupID}});
  auto detail = co_await tasks::hostCall(host, "groups.group", std::move(groupParams));
  if (!detail) co_return std::unexpected(AppFailure(detail.error()));
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  auto json = syncJSON((*detail)["group"]);
  if (!json) co_return std::unexpected(AppFailure(json.error()));
  auto group = NativeGroup::strict(*json);
  if (!group) co_return std::unexpected(failure("group", group.error()));
  // The review names the group that receives the share.
  if (group->groupId != groupID) co_return invalidResponse();

  auto source = HostedSourceReview::presenting(account, std::move(skill), std::move(revision->revision),
                                               std::move(revision->bundle), SyncJSON());
  setShareReview(NativeShareReview{record_rules::newID(), std::move(*group), std::move(source), std::nullopt,
                                   std::move(account)});
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostApproveShare(EngineClient& host,
                                                                                std::string epoch,
                                                                                std::string generation,
                                                                                SyncAccount account,
                                                                                GroupShareRequest request,
                                                                                std::string name) {
  JSONValue params = JSONValue::object({{"groupId", request.groupID},
                                        {"skillId", request.skillID},
                                        {"revisionId", request.revisionID},
                                        {"publicConsent", request.publicConsent},
                                        {"operationId", request.operationID},
                                        {"shareId", request.shareID}});
  auto reply = co_await tasks::hostCall(host, "shares.create", std::move(params));
  if (reply) {
    auto share = GroupShare::read((*reply)["share"]);
    if (!share) co_return std::unexpected(AppFailure(share.error()));
    if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
    setShareReview(std::nullopt);
    std::vector<GroupShare> shown = myShares_;
    std::erase_if(shown, [&](const GroupShare& s) { return s.shareId == share->shareId; });
    shown.insert(shown.begin(), std::move(*share));
    setMyShares(std::move(shown));
    setMessage("Offered to " + name + ". It\u2019s waiting for a " + name + " admin to add it.");
    co_return succeeded;
  }

  // Anything but a refusal keeps the review and its request for a retry.
  const EngineError* refused = refusal(reply);
  if (!refused) co_return std::unexpected(AppFailure(reply.error()));
  const std::string code = refused->hostCode();
  const SyncRemoteError remoteError = remote(code, refused->message(), refused->data());
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  setShareReview(std::nullopt);
  setMessage(shareFailure(remoteError, name));
  // The lists shown may be what the service disagreed with.
  if (code == "invalid_request" || code == "invalid_input" || code == "not_found") setSharesLoaded(false);
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostWithdrawShare(
    EngineClient& host, std::string epoch, std::string generation, SyncAccount account, GroupShare share,
    std::string operation, std::string pending, std::string name) {
  JSONValue params = JSONValue::object({{"groupId", share.groupId},
                                        {"shareId", share.shareId},
                                        {"expectedVersion", share.version},
                                        {"operationId", operation}});
  auto reply = co_await tasks::hostCall(host, "shares.withdraw", std::move(params));
  if (reply) {
    auto withdrawn = GroupShare::read((*reply)["share"]);
    if (!withdrawn) co_return std::unexpected(AppFailure(withdrawn.error()));
    if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
    pendingWithdrawals_.erase(pending);
    std::vector<GroupShare> shown = myShares_;
    if (auto listed = std::ranges::find(shown, withdrawn->shareId, &GroupShare::shareId); listed != shown.end()) {
      *listed = std::move(*withdrawn);
      setMyShares(std::move(shown));
    }
    setMessage("Removed from " + name + ". People who already installed it keep their copy.");
    co_return succeeded;
  }

  // Anything but a refusal keeps the pending entry: the next attempt sends
  // the same operation id.
  const EngineError* refused = refusal(reply);
  if (!refused) co_return std::unexpected(AppFailure(reply.error()));
  const std::string code = refused->hostCode();
  const SyncRemoteError remoteError = remote(code, refused->message(), refused->data());
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  pendingWithdrawals_.erase(pending);
  if (code != "base_mismatch") {
    setMessage(shareFailure(remoteError, name));
    if (code == "not_found") setSharesLoaded(false);
    co_return succeeded;
  }

  // The share moved on at the service: show that group's shares as they are.
  JSONValue listParams = JSONValue::object({{"groupId", share.groupId}});
  auto listed = co_await tasks::hostCall(host, "shares.list", std::move(listParams));
  if (!listed) co_return std::unexpected(AppFailure(listed.error()));
  auto fetched = decodeList<GroupShare>((*listed)["shares"]);
  if (!fetched) co_return std::unexpected(fetched.error());
  if (auto current = co_await checkGroup(epoch, generation, account); !current) co_return current;
  std::vector<GroupShare> shown = myShares_;
  std::erase_if(shown, [&](const GroupShare& s) { return s.groupId == share.groupId; });
  std::ranges::move(*fetched, std::back_inserter(shown));
  group_reading::newestFirst(shown);
  setMyShares(std::move(shown));
  setMessage(std::string(shareChangedText));
  co_return succeeded;
}

}  // namespace ruroz
