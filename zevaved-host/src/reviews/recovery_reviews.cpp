// review.recoveryCopy: a retained operation's content kept as a separate
// skill in a vacant folder; review.deviceRecovery: this computer's sync
// state moved over to the device id it signed in with. Both are reviewed by
// the sync engine and carried out by operation.apply.
#include "zevaved_contracts/try.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/reviews.h"
#include "zevaved_host/rpc_error.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
namespace sync = zevaved_core::sync;

std::expected<json::Value, RpcError> review_recovery_copy(Shared& shared, HostState& state, const json::Value& params) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string name = ZV_TRY(required_str(params, "name"));
  const std::string root = ZV_TRY(required_absolute_path(params, "root"));
  ZV_TRY(check_inside_library_home(shared.identity.library_home, root));
  const std::string operation_id = ZV_TRY(required_str(params, "operationId"));
  const auto metadata = metadata_param(params, name);
  auto review = ZV_TRY(engine->review_recovery_copy(operation_id, root, name, metadata));

  const auto& copied_from = review.metadata.provenance.copiedFromSkillId;
  json::Value reply = json::Value::object();
  reply.add("kind", "recoveryCopy")
      .add("destination", profile::path_text(fs::path(review.root) / review.name))
      .add("files", files_json(review.bundle.manifest().entries()))
      .add("metadata", metadata_json(review.metadata))
      .add("bundleHash", review.bundle.hash())
      .add("copiedFromSkillId", copied_from ? json::Value(*copied_from) : json::Value());
  const auto stored = ZV_TRY(shared.store_review(state, review::RecoveryCopy{std::move(review)}));
  return with_review_token(std::move(reply), stored.token, stored.expires_at);
}

std::expected<json::Value, RpcError> review_device_recovery(Shared& shared, HostState& state) {
  const auto signed_in = shared.credentials->account();
  if (!signed_in) return std::unexpected(RpcError(code::SIGN_IN_REQUIRED, std::string(text::SIGN_IN_FIRST)));
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  auto review = ZV_TRY(engine->review_device_recovery(signed_in->accountID, signed_in->deviceID));

  json::Value reply = json::Value::object();
  reply.add("kind", "deviceRecovery")
      .add("previousDevice", review.previous_account.deviceID)
      .add("newDevice", review.new_account.deviceID)
      .add("preservedOperations", static_cast<std::uint64_t>(review.preserved_operations.size()))
      .add("localSkills", static_cast<std::uint64_t>(review.local_skills.size()));
  const auto stored = ZV_TRY(shared.store_review(state, review::DeviceRecovery{std::move(review)}));
  return with_review_token(std::move(reply), stored.token, stored.expires_at);
}

std::expected<json::Value, RpcError> apply_recovery_copy(HostState& state, const sync::RecoveryCopyReview& review) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string id = ZV_TRY(engine->approve_recovery_copy(review));
  json::Value out = json::Value::object();
  out.add("skillId", id).add("installed", profile::path_text(fs::path(review.root) / review.name));
  return out;
}

std::expected<json::Value, RpcError> apply_device_recovery(Shared& shared, HostState& state,
                                                           const sync::DeviceRecoveryReview& review) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  ZV_TRY(engine->approve_device_recovery(review));
  state.device_recovery_required = false;
  state.refused_binding.reset();
  shared.device_recovery_mirror.store(false);
  // Attached afresh, as any newly signed-in account is: other identities'
  // placements are retired and interrupted installs settled. The stored
  // reviews stay, stale under the moved generation.
  if (auto attached = state.sync->attach(review.new_account); !attached)
    log_raw("attach failed: " + attached.error().code());
  else if (state.sync->partition_usable())
    state.sync->set_stopped(false);
  shared.auth_generation.fetch_add(1);
  json::Value out = json::Value::object();
  out.add("recovered", true);
  return out;
}

}  // namespace zevaved_host::service
