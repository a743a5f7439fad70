// The share methods. Every failure of the engine's share operations reaches
// the client through the host's conversion of sync errors.
#include "zevaved_host/share_methods.h"

#include <algorithm>

#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/shares.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/params.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
namespace shares = zevaved_core::sync::shares;

namespace {

using Result = std::expected<json::Value, RpcError>;

// A copy of the share object with `state` set to its readable state, its
// members in ascending byte order of their names like every host object.
json::Value with_state(const json::Value& share) {
  json::Value out = json::Value::object();
  for (const auto& m : share.as_object())
    if (m.key != "state") out.add(m.key, m.value);
  out.add("state", shares::share_state(share));
  std::ranges::stable_sort(out.as_object(), {}, &json::Member::key);
  return out;
}

json::Value share_reply(const json::Value& share, std::string operation_id) {
  json::Value out = json::Value::object();
  out.add("operationId", std::move(operation_id)).add("share", share).add("state", shares::share_state(share));
  return out;
}

Result list(Shared& shared, HostState& state, const json::Value& params) {
  const std::string group_id = ZV_TRY(required_id(params, "groupId"));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  const std::vector<json::Value> found = ZV_TRY(engine->group_shares(group_id));
  json::Value out = json::Value::object();
  out.add("shares", shares_json(found));
  return out;
}

Result create(Shared& shared, HostState& state, const json::Value& params) {
  const std::string group_id = ZV_TRY(required_id(params, "groupId"));
  const std::string skill_id = ZV_TRY(required_id(params, "skillId"));
  const std::string revision_id = ZV_TRY(required_id(params, "revisionId"));
  const json::Value* consent = params.is_object() ? params.find("publicConsent") : nullptr;
  const bool public_consent = consent && consent->is_bool() && consent->as_bool();
  const auto share_id = ZV_TRY(optional_id(params, "shareId"));
  const auto operation_id = ZV_TRY(optional_id(params, "operationId"));
  const shares::ShareRequest request =
      ZV_TRY(shares::ShareRequest::create(group_id, skill_id, revision_id, public_consent, share_id, operation_id));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  shares::SharedSkill made = ZV_TRY(engine->share_skill(request));
  return share_reply(made.share, std::move(made.operationId));
}

Result withdraw_share(Shared& shared, HostState& state, const json::Value& params) {
  const json::Value* version = params.is_object() ? params.find("expectedVersion") : nullptr;
  const bool integer = version && version->is_number() && version->as_number().kind != json::Number::Kind::Real;
  const auto expected = integer ? version->as_number().as_i64() : std::nullopt;
  if (!expected) return std::unexpected(RpcError(code::INVALID_INPUT, std::string(EXPECTED_VERSION_REQUIRED_TEXT)));
  std::string operation_id;
  if (auto given = ZV_TRY(optional_id(params, "operationId"))) {
    operation_id = std::move(*given);
  } else {
    operation_id = ZV_TRY(sync::wire::new_id());
  }
  const std::string group_id = ZV_TRY(required_id(params, "groupId"));
  const std::string share_id = ZV_TRY(required_id(params, "shareId"));
  sync::SyncEngine* engine = ZV_TRY(group_engine(shared, state));
  const json::Value share = ZV_TRY(engine->withdraw_share(group_id, share_id, *expected, operation_id));
  return share_reply(share, std::move(operation_id));
}

}  // namespace

json::Value shares_json(const std::vector<json::Value>& found) {
  json::Value out = json::Value::array();
  for (const auto& share : found) out.push(with_state(share));
  return out;
}

std::optional<Result> share_method(Shared& shared, HostState& state, std::string_view method,
                                   const json::Value& params) {
  if (method == "shares.list") return list(shared, state, params);
  if (method == "shares.create") return create(shared, state, params);
  if (method == "shares.withdraw") return withdraw_share(shared, state, params);
  return std::nullopt;
}

}  // namespace zevaved_host::service
