// Sending the queued group writes. Each request carries its operation's id
// as the idempotency key, and the operation is stored uncertain before the
// request leaves; an operation found uncertain is sent again only when the
// service's receipt shows the same request and a reply it can replay. Every
// reply is checked against what was asked before the operation counts as
// completed.
#include <algorithm>

#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync::groups {

namespace {

namespace json = zevaved_contracts::json;
using hosted::member_or_null;

using detail::protocol;

std::string_view remote_code(const SyncError& error) {
  return error.remote_error() ? std::string_view(error.remote_error()->code) : std::string_view();
}

// The request of an operation and the full path its receipt names; none for
// a kind this engine never queues.
struct Route {
  net::HttpRequest request;
  std::string receipt_path;
};

std::optional<Route> route_of(const GroupOperation& op, const wire::Account& identity) {
  const std::string collection = "/groups/" + op.key.groupId + "/collections/" + op.key.collectionId;
  Route route;
  std::string_view method, action, owner, owner_id;
  if (op.kind == "subscribe") {
    method = "PUT", action = "subscription", owner = "accounts", owner_id = identity.accountID;
  } else if (op.kind == "unsubscribe") {
    method = "POST", action = "unsubscribe", owner = "accounts", owner_id = identity.accountID;
  } else if (op.kind == "rollout") {
    method = "PUT", action = "rollout", owner = "devices", owner_id = identity.deviceID;
  } else {
    return std::nullopt;
  }
  route.request.method = std::string(method);
  route.request.path = collection + "/" + std::string(action);
  route.request.body = json::write(op.body);
  route.request.idempotency_key = op.id;
  route.receipt_path = std::string(hosted::HOSTED_API_BASE) + collection + "/" + std::string(owner) + "/" +
                       std::string(owner_id) + "/" + std::string(action);
  return route;
}

// The reply to a subscribe names the collection and the accepted release
// for this account.
std::expected<void, SyncError> check_subscribe_reply(std::string_view body, const GroupOperation& op,
                                                     const wire::Account& identity) {
  const Subscription reply = ZV_TRY(decode_response<Subscription>(body));
  ZV_TRY(check_automatic_rollout(reply, identity.accountID));
  if (reply.groupId != op.key.groupId || reply.collectionId != op.key.collectionId ||
      !json::equal(json::Value(reply.desiredReleaseId), member_or_null(op.body, "acceptedReleaseId")))
    return std::unexpected(protocol(SUBSCRIPTION_REPLY_TEXT));
  return {};
}

std::expected<void, SyncError> check_unsubscribe_reply(std::string_view body) {
  const json::Value reply = ZV_TRY(decode_response<json::Value>(body));
  if (!reply.is_object() || !reply.as_object().empty()) return std::unexpected(protocol(UNSUBSCRIBE_REPLY_TEXT));
  return {};
}

// What became of one operation: the batch goes on, or ends with a failure.
using Step = std::expected<void, SyncError>;

class Sender {
 public:
  Sender(SyncEngine& engine, std::uint64_t seen) : engine_(engine), seen_(seen) {}

  Step send(const GroupOperation& op) {
    ZV_TRY(engine_.check_generation(seen_));
    const wire::Account identity = ZV_TRY(engine_.partition_identity());
    auto route = route_of(op, identity);
    if (!route) return std::unexpected(protocol("group operation kind " + op.kind));
    // An earlier operation of the batch may have retired this one (its
    // collection stopped): a finished operation is never sent.
    GroupState& state = engine_.partition()->groups;
    if (std::ranges::find(state.queue, op.id, &GroupOperation::id) == state.queue.end()) return {};
    if (op.uncertain) ZV_TRY(settle_receipt(op, *route));

    if (auto queued = std::ranges::find(state.queue, op.id, &GroupOperation::id); queued != state.queue.end())
      queued->uncertain = true;
    ZV_TRY(engine_.persist());
    zevaved_platform::fault::crash_point(GROUP_OP_MARKED_POINT);
    auto reply = engine_.send_checked(route->request, false);
    zevaved_platform::fault::crash_point(GROUP_OP_REPLIED_POINT);
    if (!reply) return refused(op, std::move(reply).error());

    ZV_TRY(engine_.check_generation(seen_));
    if (reply->status != 200) return std::unexpected(protocol(GROUP_OPERATION_STATUS_TEXT));
    if (op.kind == "subscribe") ZV_TRY(check_subscribe_reply(reply->body, op, identity));
    if (op.kind == "unsubscribe") ZV_TRY(check_unsubscribe_reply(reply->body));
    if (op.kind == "rollout") ZV_TRY(check_rollout_reply(engine_, reply->body, op));
    take_group_operation(engine_.partition()->groups, op.id, "completed");
    return engine_.persist();
  }

 private:
  bool retryable(const SyncError& error) const {
    return is_retryable(true, engine_.partition()->needsSnapshot, error);
  }

  // An uncertain operation goes on only when the service never saw it, or
  // its receipt shows this very request with a reply to replay.
  Step settle_receipt(const GroupOperation& op, const Route& route) {
    auto receipt = engine_.fetch_json<wire::OperationReceipt>("/operations/" + op.id);
    if (receipt) {
      ZV_TRY(engine_.check_generation(seen_));
      if (receipt->operationId == op.id && receipt->method == route.request.method &&
          receipt->path == route.receipt_path && receipt->responseAvailable)
        return {};
      take_group_operation(engine_.partition()->groups, op.id, "receipt_requires_review");
      ZV_TRY(engine_.persist());
      return std::unexpected(SyncError::recovery_required(std::string(GROUP_OPERATION_RECEIPT_TEXT)));
    }
    ZV_TRY(engine_.check_generation(seen_));
    const SyncError& failure = receipt.error();
    if (remote_code(failure) == "not_found") return {};
    // A read that never reached the service (paused, signed out) proves
    // nothing about the operation: it stays queued and uncertain.
    if (retryable(failure) || failure.kind() == SyncError::Kind::Paused ||
        failure.kind() == SyncError::Kind::SignInRequired || failure.kind() == SyncError::Kind::AccountRequired)
      return std::unexpected(std::move(receipt).error());
    ZV_TRY(engine_.hold_operation_for_review(op.id));
    return std::unexpected(std::move(receipt).error());
  }

  Step refused(const GroupOperation& op, SyncError failure) {
    if (!failure.remote_error()) return std::unexpected(std::move(failure));
    ZV_TRY(engine_.check_generation(seen_));
    if (retryable(failure)) return std::unexpected(std::move(failure));
    const std::string code(remote_code(failure));
    take_group_operation(engine_.partition()->groups, op.id, code);
    ZV_TRY(engine_.persist());
    if (code == "not_found" || code == "membership_revoked") return engine_.mark_collection_stopped(op.key);
    if (code == "forbidden") return {};
    if (code == "base_mismatch" && op.kind == "rollout") {
      ZV_TRY(refresh_rollout_version(engine_, op, seen_));
      ZV_TRY(refresh_subscriptions(engine_));
      ZV_TRY(engine_.check_generation(seen_));
      return engine_.persist();
    }
    return std::unexpected(std::move(failure));
  }

  SyncEngine& engine_;
  std::uint64_t seen_;
};

}  // namespace

std::expected<void, SyncError> send_group_operations(SyncEngine& engine) {
  const std::uint64_t seen = engine.generation();
  if (!engine.partition()) return std::unexpected(protocol("partition loaded by begin"));
  std::vector<GroupOperation> batch;
  for (const GroupOperation& op : engine.partition()->groups.queue) {
    if (op.blocked) continue;
    batch.push_back(op);
    if (batch.size() == GROUP_SEND_BATCH) break;
  }
  Sender sender(engine, seen);
  for (const GroupOperation& op : batch) ZV_TRY(sender.send(op));
  return {};
}

}  // namespace zevaved_core::sync::groups
