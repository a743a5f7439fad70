// Sharing a synced skill with a group: the session's sharing actions, their
// guards and texts. A guard that fails changes nothing and says nothing; the
// host work runs as a remote group action.
#include <algorithm>

#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

std::vector<GroupShare> PersonalSyncSession::shares(std::string_view skillID) const {
  std::vector<GroupShare> out;
  for (const auto& share : myShares_)
    if (share.sourceSkillId && *share.sourceSkillId == skillID) out.push_back(share);
  return out;
}

void PersonalSyncSession::refreshSharing() {
  hostGroupPerform(true, [this](EngineClient& host, std::string epoch, std::string generation, SyncAccount account) {
    return hostRefreshSharing(host, std::move(epoch), std::move(generation), std::move(account));
  });
}

void PersonalSyncSession::reviewShare(const SyncCloudSkill& skill, const std::string& groupID) {
  // The review on screen may be the one an action is approving.
  if (busy_) return;
  if (skill.state != "active") return;
  if (std::ranges::none_of(shareTargets_, [&](const NativeShareTarget& t) { return t.id() == groupID; })) return;
  setShareReview(std::nullopt);
  hostGroupPerform(true, [this, skill, groupID](EngineClient& host, std::string epoch, std::string generation,
                                                SyncAccount account) {
    return hostReviewShare(host, std::move(epoch), std::move(generation), std::move(account), skill, groupID);
  });
}

void PersonalSyncSession::cancelShareReview(const std::string& id) {
  if (busy_) return;
  if (shareReview_ && shareReview_->id == id) setShareReview(std::nullopt);
}

void PersonalSyncSession::approveShare(const std::string& id, bool publicConsent) {
  if (busy_ || !shareReview_ || shareReview_->id != id) return;
  if (!status_ || !status_->account() || !(*status_->account() == shareReview_->account)) return;
  // Sharing with a public group makes the skill public: only with the
  // user's word. Elsewhere the flag means nothing.
  const bool isPublic = shareReview_->requiresPublicConsent();
  if (isPublic && !publicConsent) return;

  NativeShareReview review = *shareReview_;
  if (!review.request) {
    auto made = GroupShareRequest::make(review.group.groupId, review.source.skill.skillId,
                                        review.source.revision.revisionId, isPublic);
    if (!made) return;
    review.request = std::move(*made);
  }
  // Kept on the review, so approving again after a failure repeats the same
  // share and operation ids and the service makes one share at most.
  GroupShareRequest request = *review.request;
  std::string name = review.group.name;
  setShareReview(std::move(review));
  hostGroupPerform(true, [this, request = std::move(request), name = std::move(name)](
                             EngineClient& host, std::string epoch, std::string generation, SyncAccount account) {
    return hostApproveShare(host, std::move(epoch), std::move(generation), std::move(account), request, name);
  });
}

void PersonalSyncSession::withdrawShare(const std::string& shareID) {
  if (busy_) return;
  const auto found = std::ranges::find(myShares_, shareID, &GroupShare::shareId);
  if (found == myShares_.end() || found->status == "withdrawn") return;
  GroupShare share = *found;
  const auto target = std::ranges::find_if(
      shareTargets_, [&](const NativeShareTarget& t) { return t.group.groupId == share.groupId; });
  std::string name = target == shareTargets_.end() ? "the group" : target->group.name;

  // Stored before anything is sent: an unanswered withdrawal is repeated
  // under the same operation id.
  Withdrawal withdrawal = withdrawalKey(pendingWithdrawals_, share);
  pendingWithdrawals_ = std::move(withdrawal.pending);
  hostGroupPerform(true, [this, share = std::move(share), operation = std::move(withdrawal.operation),
                          key = std::move(withdrawal.key),
                          name = std::move(name)](EngineClient& host, std::string epoch, std::string generation,
                                                  SyncAccount account) {
    return hostWithdrawShare(host, std::move(epoch), std::move(generation), std::move(account), share, operation,
                             key, name);
  });
}

PersonalSyncSession::Withdrawal PersonalSyncSession::withdrawalKey(const std::map<std::string, std::string>& pending,
                                                                   const GroupShare& share) {
  Withdrawal out;
  const std::string prefix = share.shareId + "@";
  out.key = prefix + std::to_string(share.version);
  // Attempts at older versions of the share can no longer apply.
  for (const auto& [key, operation] : pending)
    if (!key.starts_with(prefix) || key == out.key) out.pending.emplace(key, operation);
  const auto kept = out.pending.find(out.key);
  out.operation = kept != out.pending.end() ? kept->second : record_rules::newID();
  out.pending[out.key] = out.operation;
  return out;
}

std::string PersonalSyncSession::shareFailure(const SyncRemoteError& error, const std::string& group) {
  std::vector<std::string> fields;
  if (const SyncJSON* listed = error.details.find("fields"); listed && listed->array())
    for (const auto& field : *listed->array())
      if (auto text = field.string()) fields.push_back(std::move(*text));
  auto names = [&](std::string_view field) { return std::ranges::find(fields, field) != fields.end(); };
  const std::string& code = error.code;
  if (code == "base_mismatch" || code == "review_stale")
    return "This skill changed since you reviewed it. Review it again to share the latest version.";
  if (code == "invalid_request" && names("/skillId")) return "This skill is already shared with " + group + ".";
  if (code == "invalid_request" && names("/publicConsent"))
    return group + " is now public. Review again and confirm that the skill will be public.";
  if (code == "not_found")
    return "You\u2019re no longer a member of " + group +
           ", or this skill isn\u2019t in your synced library. Refresh and try again.";
  if (code == "quota_exceeded")
    return group + " or your account has reached its sharing limit. Remove a shared skill first.";
  if (code == "rate_limited") return "You\u2019ve shared a lot today. Try again tomorrow.";
  return "This couldn\u2019t be completed right now. Nothing was changed; try again later.";
}

}  // namespace ruroz
