// review.enroll and review.edit: the uploads of a local folder to the
// account's cloud library, reviewed by the sync engine and kept under a
// review token until operation.apply queues them; review.install: a cloud
// skill written into a library folder when operation.apply approves it.
#include "zevaved_contracts/try.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/reviews.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
namespace sync = zevaved_core::sync;

namespace {

// The keys both reviews share, after those of their own.
void add_upload(json::Value& reply, const sync::EnrollmentReview& review) {
  const auto& entries = review.bundle.manifest().entries();
  std::uint64_t total = 0;
  for (const auto& e : entries) total += e.size;
  json::Value ignored = json::Value::array();
  for (const auto& entry : review.not_synced) ignored.push(entry);
  reply.add("localId", review.local.localId)
      .add("metadata", metadata_json(review.metadata))
      .add("files", files_json(entries))
      .add("bundleHash", review.bundle.hash())
      .add("totalBytes", total)
      .add("ignored", std::move(ignored));
}

// Form B of review.enroll: the recorded skill folder `name` of `root`,
// adopted first when the engine does not record it yet.
std::expected<std::string, RpcError> local_id_in_root(Shared& shared, HostState& state, const json::Value& params) {
  const std::string root = ZV_TRY(required_absolute_path(params, "root"));
  ZV_TRY(check_inside_library_home(shared.identity.library_home, root));
  const std::string name = ZV_TRY(required_str(params, "name"));
  auto& engine = state.sync->engine();
  for (const auto& report : ZV_TRY(engine.scan_library(root)))
    if (report.name == name && report.local_id) return *report.local_id;
  auto adopted = ZV_TRY(engine.adopt(root, name));
  if (!adopted.local_id) return std::unexpected(RpcError::invalid_input(NOT_A_SKILL_FOLDER_TEXT));
  return *adopted.local_id;
}

}  // namespace

std::expected<json::Value, RpcError> review_enroll(Shared& shared, HostState& state, const json::Value& params) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const json::Value* given = params.is_object() ? params.find("localId") : nullptr;
  const std::string local_id =
      given && given->is_string() ? given->as_string() : ZV_TRY(local_id_in_root(shared, state, params));
  const json::Value* name = params.is_object() ? params.find("name") : nullptr;
  const auto metadata = metadata_param(params, name && name->is_string() ? name->as_string() : "Skill");
  auto review = ZV_TRY(engine->review_enrollment(local_id, metadata));

  json::Value reply = json::Value::object();
  reply.add("kind", "enroll").add("description", review.description());
  add_upload(reply, review);
  const auto stored = ZV_TRY(shared.store_review(state, review::Enroll{std::move(review)}));
  return with_review_token(std::move(reply), stored.token, stored.expires_at);
}

std::expected<json::Value, RpcError> review_edit(Shared& shared, HostState& state, const json::Value& params) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string skill_id = ZV_TRY(required_str(params, "skillId"));
  const SyncStatus status = state.sync->status();
  const auto installed = std::ranges::find_if(
      status.skills, [&](const sync::partition::SkillState& s) { return s.cloudID == skill_id && s.local; });
  if (installed == status.skills.end()) return std::unexpected(RpcError::invalid_input(NO_SYNCED_FOLDER_TEXT));
  const auto cloud =
      std::ranges::find_if(status.cloud, [&](const sync::wire::CloudSkill& s) { return s.skillId == skill_id; });
  if (cloud == status.cloud.end()) return std::unexpected(RpcError::invalid_input(UNKNOWN_CLOUD_SKILL_TEXT));

  // Only a new name, description or source switches to the metadata sent;
  // the other provenance fields alone keep the current metadata.
  sync::wire::Metadata metadata = cloud->metadata;
  if (params.is_object() && (params.find("displayName") || params.find("description") || params.find("sourceUrl")))
    metadata = metadata_param(params, cloud->metadata.displayName);
  auto review = ZV_TRY(engine->review_enrollment(installed->local->localId, metadata));

  json::Value reply = json::Value::object();
  reply.add("kind", "edit").add("skillId", skill_id);
  add_upload(reply, review);
  reply.add("description", EDIT_DESCRIPTION_TEXT);
  const auto stored = ZV_TRY(shared.store_review(state, review::Edit{skill_id, std::move(review)}));
  return with_review_token(std::move(reply), stored.token, stored.expires_at);
}

std::expected<json::Value, RpcError> apply_enroll(HostState& state, const sync::EnrollmentReview& review) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string id = ZV_TRY(engine->enroll(review));
  json::Value out = json::Value::object();
  out.add("skillId", id).add("queued", true);
  return out;
}

std::expected<json::Value, RpcError> apply_edit(HostState& state, const review::Edit& edit) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string operation = ZV_TRY(engine->queue_reviewed_edit(edit.skill_id, edit.review));
  json::Value out = json::Value::object();
  out.add("skillId", edit.skill_id).add("operationId", operation);
  return out;
}

std::expected<json::Value, RpcError> review_install(Shared& shared, HostState& state, const json::Value& params) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string root = ZV_TRY(required_absolute_path(params, "root"));
  ZV_TRY(check_inside_library_home(shared.identity.library_home, root));
  const std::string skill_id = ZV_TRY(required_str(params, "skillId"));
  const std::string name = ZV_TRY(required_str(params, "name"));
  auto review = ZV_TRY(engine->review_installation(skill_id, root, name));

  json::Value replaces;
  if (review.replaced_bundle) {
    replaces = json::Value::object();
    replaces.add("bundleHash", review.replaced_bundle->hash())
        .add("files", files_json(review.replaced_bundle->manifest().entries()));
  }
  json::Value reply = json::Value::object();
  reply.add("kind", "install")
      .add("skillId", review.skill.skillId)
      .add("revisionId", review.skill.currentRevisionId)
      .add("displayName", review.skill.metadata.displayName)
      .add("destination", profile::path_text(fs::path(review.root) / review.name))
      .add("files", files_json(review.bundle.manifest().entries()))
      .add("bundleHash", review.bundle.hash())
      .add("replaces", std::move(replaces));
  const auto stored = ZV_TRY(shared.store_review(state, review::Install{std::move(review)}));
  return with_review_token(std::move(reply), stored.token, stored.expires_at);
}

std::expected<json::Value, RpcError> apply_installation(HostState& state, const sync::InstallationReview& review) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  ZV_TRY(engine->approve_installation(review));
  json::Value out = json::Value::object();
  out.add("skillId", review.skill.skillId).add("installed", profile::path_text(fs::path(review.root) / review.name));
  return out;
}

}  // namespace zevaved_host::service
