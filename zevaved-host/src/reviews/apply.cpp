// operation.apply and the review executor.
#include "../service/json_helpers.h"
#include "overloaded.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/skills/install_skill.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_core/sync/placements.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/reviews.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace updates = zevaved_core::manage::updates;

namespace {

// `useUpstream`: the string elements of an array; anything else is none.
updates::PathSet use_upstream_choice(const json::Value& params) {
  updates::PathSet out;
  const json::Value* list = params.is_object() ? params.find("useUpstream") : nullptr;
  if (list && list->is_array())
    for (const auto& item : list->as_array())
      if (item.is_string()) out.insert(item.as_string());
  return out;
}

// `merged`: per path exactly one of {"text"} or {"base64"}.
std::expected<updates::FileMap, RpcError> merged_choice(const json::Value& params) {
  updates::FileMap out;
  const json::Value* merged = params.is_object() ? params.find("merged") : nullptr;
  if (!merged || !merged->is_object()) return out;
  for (const auto& [path, file] : merged->as_object()) {
    const json::Value* text = file.is_object() ? file.find("text") : nullptr;
    const json::Value* b64 = file.is_object() ? file.find("base64") : nullptr;
    if ((text != nullptr) == (b64 != nullptr)) return std::unexpected(RpcError::invalid_input(MERGED_FORM_TEXT));
    if (text) {
      if (!text->is_string()) return std::unexpected(RpcError::invalid_input(MERGED_FORM_TEXT));
      out[path] = text->as_string();
      continue;
    }
    if (!b64->is_string()) return std::unexpected(RpcError::invalid_input(MERGED_BASE64_TEXT));
    auto bytes = zevaved_core::sync::base64::decode(b64->as_string());
    if (!bytes) return std::unexpected(RpcError::invalid_input(MERGED_BASE64_TEXT));
    out[path] = std::move(*bytes);
  }
  return out;
}

json::Value installed_json(const zevaved_core::manage::InstalledSkill& skill) {
  json::Value out = json::Value::object();
  out.add("id", skill.local_id).add("installed", profile::path_text(skill.folder));
  return out;
}

// A downloaded or folder bundle installed as a new skill of the home's
// shared library, its SKILL.md named after the install name.
std::expected<json::Value, RpcError> install_bundle(Shared& shared, HostState& state, zevaved_contracts::Bundle bundle,
                                                    std::string name, json::Value source,
                                                    zevaved_core::manage::Agents agents) {
  auto document = ZV_TRY(read_skill_document(bundle, name));
  zevaved_core::manage::NewSkill skill{std::move(bundle), std::move(name), std::move(document), std::nullopt,
                                       std::move(source), agents};
  auto installed = ZV_TRY(state.sync->engine().install_skill(shared.identity.library_home, std::move(skill)));
  return installed_json(installed);
}

std::expected<json::Value, RpcError> apply_hosted_import(HostState& state, const review::HostedImport& review) {
  auto& engine = state.sync->engine();
  auto outcome = ZV_TRY(engine.apply_install(review.install_review_id));
  const json::Value publisher = member_or_null(review.publication, "publisher");
  json::Value provenance = json::Value::object();
  provenance.add("importedAt", zevaved_core::unix_seconds())
      .add("publicationId", member_or_null(review.publication, "publicationId"))
      .add("publisher", member_or_null(publisher, "displayName"))
      .add("publisherProfile", member_or_null(publisher, "profileUrl"))
      .add("releaseId", member_or_null(review.publication, "releaseId"))
      .add("source", PUBLIC_SKILL_SOURCE);
  // The skill is installed either way; a missing provenance record only
  // makes its source show as a plain folder.
  (void)engine.record_provenance(review.destination, provenance);
  json::Value out = json::Value::object();
  out.add("bundleHash", outcome.bundle_hash)
      .add("installed", profile::path_text(review.destination))
      .add("publicationId", member_or_null(review.publication, "publicationId"))
      .add("releaseId", member_or_null(review.publication, "releaseId"));
  return out;
}

void emit_operation(Shared& shared, std::string_view token, std::string_view kind, std::string_view phase,
                    std::optional<json::Value> code) {
  json::Value data = json::Value::object();
  if (code) data.add("code", std::move(*code));
  data.add("kind", kind).add("operationId", token).add("phase", phase);
  shared.bus.emit(events::OPERATION_UPDATED, std::move(data));
}

}  // namespace

std::expected<void, RpcError> refuse_managed_folder(zevaved_core::Engine& engine, const fs::path& folder) {
  if (ZV_TRY(engine.inside_active_placement(folder))) return std::unexpected(RpcError::invalid_input(MANAGED_FOLDER_TEXT));
  return {};
}

std::expected<std::optional<std::string>, RpcError> read_skill_document(const zevaved_contracts::Bundle& bundle,
                                                                        std::string_view name) {
  const auto at = zevaved_core::manage::is_skill_md(bundle.manifest().entries());
  if (!at) return std::unexpected(RpcError::invalid_input(NO_SKILL_MD_TEXT));
  const std::string& text = bundle.contents()[*at];
  if (!zevaved_contracts::valid_utf8(text)) return std::unexpected(RpcError::invalid_input(SKILL_MD_NOT_UTF8_TEXT));
  const std::string slug = zevaved_core::manage::slug(name);
  if (auto doc = zevaved_core::manage::parse_document(text); doc && doc->name == slug) return std::nullopt;
  return ZV_TRY(zevaved_core::manage::rename_document(text, slug));
}

std::expected<json::Value, RpcError> apply_stored_review(ReviewKind kind, const json::Value& params, Shared& shared,
                                                         HostState& state) {
  auto& engine = state.sync->engine();
  const fs::path& home = shared.identity.library_home;
  return std::visit(
      Overloaded{
          [&](review::Enroll& k) { return apply_enroll(state, k.review); },
          [&](review::Edit& k) { return apply_edit(state, k); },
          [&](review::Install& k) { return apply_installation(state, k.review); },
          [&](review::RecoveryCopy& k) { return apply_recovery_copy(state, k.review); },
          [&](review::DeviceRecovery& k) { return apply_device_recovery(shared, state, k.review); },
          [](review::GroupRelease&) -> std::expected<json::Value, RpcError> {
            return std::unexpected(RpcError::invalid_input(RELEASE_REVIEW_TEXT));
          },
          [&](review::GroupPlacement& k) -> std::expected<json::Value, RpcError> {
            auto* sync_engine = ZV_TRY(require_sync_engine(*state.sync));
            ZV_TRY(zevaved_core::sync::groups::approve_placement(*sync_engine, k.review));
            json::Value out = json::Value::object();
            out.add("collectionId", k.review.release.key.collectionId)
                .add("destination", k.review.destination)
                .add("groupId", k.review.release.key.groupId)
                .add("releaseId", k.review.release.release.releaseId);
            return out;
          },
          [&](review::GroupPersonalCopy& k) -> std::expected<json::Value, RpcError> {
            auto* sync_engine = ZV_TRY(require_sync_engine(*state.sync));
            auto installed = ZV_TRY(zevaved_core::sync::groups::create_collection_personal_copy(
                *sync_engine, k.review, home, k.agents.claude, k.agents.codex));
            return installed_json(installed);
          },
          [](review::HostedPublish&) -> std::expected<json::Value, RpcError> {
            return std::unexpected(RpcError::invalid_input(PUBLICATION_REVIEW_TEXT));
          },
          [&](review::BundleImport& k) {
            return install_bundle(shared, state, std::move(k.bundle), std::move(k.name), std::move(k.source),
                                  k.agents);
          },
          [&](review::ImportFolder& k) -> std::expected<json::Value, RpcError> {
            ZV_TRY(refuse_managed_folder(engine, k.folder));
            json::Value source = json::Value::object();
            source.add("source", profile::path_text(k.folder));
            return install_bundle(shared, state, std::move(k.bundle), std::move(k.name), std::move(source), k.agents);
          },
          [&](review::Update& k) -> std::expected<json::Value, RpcError> {
            // Both choices are read before the engine runs: a bad one changes
            // nothing (the review is spent all the same).
            auto use_upstream = use_upstream_choice(params);
            auto merged = ZV_TRY(merged_choice(params));
            auto applied = ZV_TRY(engine.apply_update(k.preview, std::move(use_upstream), std::move(merged), k.source));
            json::Value list = json::Value::array();
            for (auto& path : applied) list.push(std::move(path));
            json::Value out = json::Value::object();
            out.add("applied", std::move(list)).add("id", k.preview.local_id);
            return out;
          },
          [&](review::SetupRepair& k) -> std::expected<json::Value, RpcError> {
            ZV_TRY(engine.apply_setup(home, k.plan));
            json::Value repaired = json::Value::array();
            for (const auto& id : k.plan.findings) repaired.push(id);
            json::Value out = json::Value::object();
            out.add("actions", static_cast<std::uint64_t>(k.plan.actions.size())).add("repaired", std::move(repaired));
            return out;
          },
          [&](review::HostedImport& k) { return apply_hosted_import(state, k); },
      },
      kind);
}

std::expected<json::Value, RpcError> operation_apply(Shared& shared, HostState& state, const json::Value& params) {
  const auto token = ZV_TRY(required_str(params, "reviewToken"));
  auto kind = ZV_TRY(shared.take_review(state, token));
  const std::string name(kind_name(kind));

  emit_operation(shared, token, name, "started", std::nullopt);
  auto result = apply_stored_review(std::move(kind), params, shared, state);
  emit_operation(shared, token, name, result ? "completed" : "failed",
                 result ? json::Value() : json::Value(result.error().code));
  emit_status_changed(shared, {"sync", "library", "groups", "operations"}, "operation.apply");
  if (name == "deviceRecovery") emit_auth_changed(shared, state);
  return result;
}

}  // namespace zevaved_host::service
