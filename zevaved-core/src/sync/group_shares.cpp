// Sharing a skill with a group, listing the member's shares there and
// withdrawing one. Every reply is read by the share reader before it is
// believed.
#include <algorithm>
#include <set>

#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/shares.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync {

namespace json = zevaved_contracts::json;

namespace {

using detail::protocol;
using hosted::member_or_null;

bool is_text(const json::Value& v, std::string_view text) { return v.is_string() && v.as_string() == text; }

std::string shares_path(std::string_view group_id) { return "/groups/" + std::string(group_id) + "/shares"; }

// The reply to a create call is the share that was asked for.
bool answers_request(const json::Value& share, const shares::ShareRequest& request) {
  const json::Value& consent = member_or_null(share, "publicConsent");
  return is_text(member_or_null(share, "shareId"), request.shareId) &&
         !is_text(member_or_null(share, "status"), "withdrawn") &&
         is_text(member_or_null(share, "sourceSkillId"), request.skillId) && consent.is_bool() &&
         consent.as_bool() == request.publicConsent &&
         is_text(member_or_null(member_or_null(share, "copied"), "sourceRevisionId"), request.revisionId);
}

}  // namespace

std::expected<shares::SharedSkill, SyncError> SyncEngine::share_skill(const shares::ShareRequest& request) {
  ZV_TRY(group_preamble());
  const std::uint64_t seen = generation();

  auto& pending = partition_->groups.pendingShares;
  shares::ShareRequest sent = request;
  const auto same = std::ranges::find_if(pending, [&](const auto& p) { return p.same_request(request); });
  if (same != pending.end()) {
    sent.shareId = same->shareId;
    sent.operationId = same->operationId;
  } else {
    if (pending.size() >= shares::MAX_PENDING_SHARES) return std::unexpected(SyncError::busy());
    pending.push_back(request);
  }
  ZV_TRY(persist());
  zevaved_platform::fault::crash_point(shares::SHARE_PENDING_STORED_POINT);

  json::Value body = json::Value::object();
  body.add("publicConsent", sent.publicConsent)
      .add("revisionId", sent.revisionId)
      .add("shareId", sent.shareId)
      .add("skillId", sent.skillId);
  net::HttpRequest post;
  post.method = "POST";
  post.path = shares_path(sent.groupId);
  post.body = json::write(body);
  post.idempotency_key = sent.operationId;

  const auto outcome = [&]() -> std::expected<json::Value, SyncError> {
    const net::HttpResponse reply = ZV_TRY(send_checked(post, false));
    zevaved_platform::fault::crash_point(shares::SHARE_REPLIED_POINT);
    if (reply.status != 201) return std::unexpected(protocol(shares::SHARE_STATUS_TEXT));
    const json::Value record = ZV_TRY(decode_response<json::Value>(reply.body));
    json::Value share = ZV_TRY(shares::read_share(record, sent.groupId, issuer_));
    if (!answers_request(share, sent)) return std::unexpected(protocol(shares::SHARE_REPLY_TEXT));
    return share;
  }();
  // A pause, sign-out or account change meanwhile: the outcome may belong to
  // an earlier identity, so it settles nothing.
  ZV_TRY(check_generation(seen));
  if (!outcome) {
    const SyncError& error = outcome.error();
    if (is_retryable(true, partition_->needsSnapshot, error) || error.kind() == SyncError::Kind::Paused ||
        error.kind() == SyncError::Kind::Transport)
      return std::unexpected(error);
  }
  std::erase_if(partition_->groups.pendingShares,
                [&](const shares::ShareRequest& p) { return p.operationId == sent.operationId; });
  ZV_TRY(persist());
  if (!outcome) return std::unexpected(outcome.error());
  return shares::SharedSkill{*outcome, sent.operationId};
}

std::expected<std::vector<json::Value>, SyncError> SyncEngine::group_shares(std::string_view group_id) {
  if (!wire::valid_id(group_id)) return std::unexpected(protocol(shares::GROUP_TEXT));
  ZV_TRY(group_preamble());
  const std::uint64_t seen = generation();
  const std::string body = ZV_TRY(get(shares_path(group_id), {{"view", "mine"}}));
  const json::Value reply = ZV_TRY(decode_response<json::Value>(body));
  ZV_TRY(check_generation(seen));

  const json::Value* items = reply.is_object() && reply.as_object().size() == 1 ? reply.find("items") : nullptr;
  if (!items || !items->is_array() || items->as_array().size() > shares::MAX_LISTED_SHARES)
    return std::unexpected(protocol(shares::SHARE_LIST_TEXT));
  std::vector<json::Value> out;
  std::set<std::string, std::less<>> seen_ids;
  for (const auto& item : items->as_array()) {
    json::Value share = ZV_TRY(shares::read_share(item, group_id, issuer_));
    if (!seen_ids.insert(share.find("shareId")->as_string()).second)
      return std::unexpected(protocol(shares::DUPLICATE_SHARE_TEXT));
    out.push_back(std::move(share));
  }
  return out;
}

std::expected<json::Value, SyncError> SyncEngine::withdraw_share(std::string_view group_id, std::string_view share_id,
                                                                 std::int64_t expected_version,
                                                                 std::string_view operation_id) {
  if (!wire::valid_id(group_id) || !wire::valid_id(share_id) || !wire::valid_id(operation_id))
    return std::unexpected(protocol(shares::INVALID_IDENTIFIERS_TEXT));
  ZV_TRY(group_preamble());
  const std::uint64_t seen = generation();

  json::Value body = json::Value::object();
  body.add("expectedVersion", expected_version);
  net::HttpRequest post;
  post.method = "POST";
  post.path = shares_path(group_id) + "/" + std::string(share_id) + "/withdraw";
  post.body = json::write(body);
  post.idempotency_key = std::string(operation_id);
  const net::HttpResponse reply = ZV_TRY(send_checked(post, false));
  ZV_TRY(check_generation(seen));

  if (reply.status != 200) return std::unexpected(protocol(shares::WITHDRAW_STATUS_TEXT));
  const json::Value record = ZV_TRY(decode_response<json::Value>(reply.body));
  json::Value share = ZV_TRY(shares::read_share(record, group_id, issuer_));
  const json::Value& version = member_or_null(share, "version");
  const auto now = version.is_number() ? version.as_number().as_i64() : std::nullopt;
  if (!is_text(member_or_null(share, "shareId"), share_id) || !is_text(member_or_null(share, "status"), "withdrawn") ||
      !now || *now <= expected_version)
    return std::unexpected(protocol(shares::WITHDRAW_REPLY_TEXT));
  return share;
}

}  // namespace zevaved_core::sync
