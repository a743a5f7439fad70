// The sync.* methods. Pausing and resuming keep the user's pause durable in
// the engine settings; the queuing methods answer with the queued
// operation's id and leave the sending to the next sync cycle.
#include "zevaved_host/sync_methods.h"

#include <algorithm>

#include "zevaved_contracts/try.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/file_window.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/library.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/reviews.h"
#include "zevaved_host/scheduler.h"
#include "zevaved_host/status.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
namespace manage = zevaved_core::manage;

namespace {

using Result = std::expected<json::Value, RpcError>;

json::Value operation_reply(std::string id) {
  json::Value out = json::Value::object();
  out.add("operationId", std::move(id));
  return out;
}

json::Value flag_reply(std::string_view key) {
  json::Value out = json::Value::object();
  out.add(std::string(key), true);
  return out;
}

Result pause(Shared& shared, HostState& state, bool was_paused) {
  if (auto written = state.sync->engine().set_setting(USER_PAUSED_SETTING, json::Value(true)); !written) {
    shared.user_paused.exchange(was_paused);
    return std::unexpected(RpcError(written.error()));
  }
  shared.sync_interruptions->fetch_add(1);
  state.sync->set_stopped(true);
  if (sync::SyncEngine* engine = sync_engine(*state.sync)) engine->clear_retry_not_before();
  emit_status_changed(shared, {"sync", "scheduler"}, "sync.pause");
  json::Value out = json::Value::object();
  out.add("durable", true).add("paused", true);
  return out;
}

Result resume(Shared& shared, HostState& state) {
  ZV_TRY(state.sync->engine().set_setting(USER_PAUSED_SETTING, std::nullopt));
  shared.user_paused.exchange(false);
  {
    std::lock_guard lock(shared.scheduler_mutex);
    shared.scheduler.next_run = MonoClock::now();
  }
  emit_status_changed(shared, {"sync", "scheduler"}, "sync.resume");
  json::Value out = json::Value::object();
  out.add("paused", false);
  if (!state.sync->attached()) {
    out.add("signInRequired", true);
    return out;
  }
  if (!state.sync->partition_usable()) return std::unexpected(RpcError(sync::SyncError::sign_in_required()));
  state.sync->set_stopped(false);
  return out;
}

Result once(Shared& shared, HostState& state) {
  if (shared.user_paused.load()) return std::unexpected(RpcError(code::PAUSED, std::string(RESUME_FIRST_TEXT)));
  if (!state.sync->attached()) {
    if (state.device_recovery_required)
      return std::unexpected(RpcError(code::RECOVERY_REQUIRED, std::string(REVIEW_EARLIER_STATE_TEXT)));
    return std::unexpected(RpcError(code::SIGN_IN_REQUIRED, std::string(SIGN_IN_TO_SYNC_TEXT)));
  }
  if (state.sync->partition_usable()) state.sync->set_stopped(false);
  auto cycle = run_sync_cycle(shared, state, Trigger::Manual);
  // Kept whether or not the cycle succeeded: a client that asks while the
  // engine is busy gets the state this cycle left, not the one before it.
  json::Value snapshot = status_snapshot(shared, state);
  store_snapshot(shared, snapshot);
  if (!cycle) return std::unexpected(RpcError(cycle.error()));
  // The reply is the snapshot's first page; `status.snapshot` gives the rest.
  return snapshot_page(std::move(snapshot), PageRequest{});
}

// The engine refuses a skill its partition does not hold as it refuses a
// reply of the service's; the id is the caller's, so it is told as not
// found, with the way on.
RpcError skill_refusal(const sync::SyncError& error) {
  if (error == sync::SyncError::protocol(std::string(sync::UNKNOWN_SKILL_TEXT)))
    return RpcError(code::NOT_FOUND, std::string(UNKNOWN_CLOUD_SKILL_TEXT));
  return RpcError(error);
}

template <class Record, class Read, class Write>
Result page(HostState& state, const json::Value& params, std::string_view list, Read read, Write write) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string skill_id = ZV_TRY(required_id(params, "skillId"));
  auto read_page = read(*engine, skill_id, optional_string(params, "cursor"));
  if (!read_page) return std::unexpected(skill_refusal(read_page.error()));
  const sync::Page<Record>& got = *read_page;
  json::Value out = json::Value::object();
  out.add("nextCursor", got.next_cursor ? json::Value(*got.next_cursor) : json::Value())
      .add(std::string(list), write(got.items));
  return out;
}

Result revision_read(HostState& state, const json::Value& params) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string skill_id = ZV_TRY(required_id(params, "skillId"));
  const std::string revision_id = ZV_TRY(required_id(params, "revisionId"));
  auto& cache = state.revision_cache;
  if (!cache || cache->skill_id != skill_id || cache->revision_id != revision_id) {
    auto bundle = engine->revision_bundle(skill_id, revision_id);
    if (!bundle) return std::unexpected(skill_refusal(bundle.error()));
    cache = CachedRevision{skill_id, revision_id, std::move(*bundle)};
  }
  // Read in place: the state lock is held for the whole request.
  const zevaved_contracts::Bundle& bundle = cache->bundle;

  if (const auto path = optional_string(params, "path")) return read_bundle_chunk(bundle, *path, params, *path);
  const auto& entries = bundle.manifest().entries();
  std::uint64_t total = 0;
  for (const auto& entry : entries) total += entry.size;
  json::Value out = json::Value::object();
  out.add("bundleHash", bundle.hash()).add("files", files_json(entries)).add("totalBytes", total);
  return out;
}

Result rename(HostState& state, const json::Value& params) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string skill_id = ZV_TRY(required_str(params, "skillId"));
  sync::wire::Metadata metadata = ZV_TRY(cloud_skill_metadata(state, skill_id));
  metadata.displayName = ZV_TRY(required_str(params, "displayName"));
  if (auto description = optional_string(params, "description")) metadata.description = std::move(*description);
  return operation_reply(ZV_TRY(engine->rename_cloud_skill(skill_id, metadata)));
}

// sync.restore and sync.resolve: the skill's metadata goes along unchanged.
template <class Queue>
Result queue_with_metadata(HostState& state, const json::Value& params, std::string_view second, Queue queue) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string skill_id = ZV_TRY(required_str(params, "skillId"));
  const sync::wire::Metadata metadata = ZV_TRY(cloud_skill_metadata(state, skill_id));
  const std::string reference = ZV_TRY(required_str(params, second));
  return operation_reply(ZV_TRY(queue(*engine, skill_id, reference, metadata)));
}

// The methods that name one skill and call the engine with it.
Result skill_change(HostState& state, std::string_view method, const json::Value& params) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string skill_id = ZV_TRY(required_str(params, "skillId"));
  if (method == "sync.delete") return operation_reply(ZV_TRY(engine->delete_from_cloud(skill_id)));
  if (method == "sync.discard") {
    const std::string conflict_id = ZV_TRY(required_str(params, "conflictId"));
    return operation_reply(ZV_TRY(engine->discard_cloud_conflict(skill_id, conflict_id)));
  }
  if (method == "sync.stop") {
    ZV_TRY(engine->stop_sync(skill_id));
    return flag_reply("stopped");
  }
  ZV_TRY(engine->approve_local_binding(skill_id));
  return flag_reply("approved");
}

// sync.retain and sync.reconcile: one queued operation settled by hand.
Result settle_operation(HostState& state, std::string_view method, const json::Value& params) {
  sync::SyncEngine* engine = ZV_TRY(require_sync_engine(*state.sync));
  const std::string operation_id = ZV_TRY(required_str(params, "operationId"));
  if (method == "sync.retain") {
    ZV_TRY(engine->retain_without_retry(operation_id));
    return flag_reply("retained");
  }
  ZV_TRY(engine->reconcile_content_operation(operation_id));
  return flag_reply("reconciled");
}

Result remove_local_method(Shared& shared, HostState& state, const json::Value& params) {
  const std::string skill_id = ZV_TRY(required_str(params, "skillId"));
  zevaved_core::Engine& engine = state.sync->engine();
  const auto local_id = ZV_TRY(engine.local_id_of_cloud_skill(skill_id));
  if (!local_id) return std::unexpected(RpcError::invalid_input(text::NO_SYNCED_FOLDER));

  LocalCopy copy{*local_id, {}, std::nullopt, shared.identity.library_home,
                 library::remembered_projects(ZV_TRY(engine.setting(library::PROJECTS_SETTING)))};
  auto listing = ZV_TRY(engine.list_library(manage::Layout(copy.library_home), copy.projects));
  const auto listed = std::ranges::find_if(listing.skills, [&](const manage::Skill& s) { return s.localId == local_id; });
  if (listed != listing.skills.end()) copy.listed = std::move(*listed);
  copy.folder = ZV_TRY(engine.skill_dir(*local_id));
  ZV_TRY(check_inside_library_home(copy.library_home, copy.folder));

  const std::string removed_id = ZV_TRY(remove_local(state, skill_id, copy));
  json::Value out = json::Value::object();
  out.add("removed", profile::path_text(copy.folder)).add("removedId", removed_id);
  return out;
}

}  // namespace

bool pause_before_lock(Shared& shared) {
  const bool was_paused = shared.user_paused.exchange(true);
  shared.sync_interruptions->fetch_add(1);
  return was_paused;
}

std::expected<sync::wire::Metadata, RpcError> cloud_skill_metadata(HostState& state, std::string_view skill_id) {
  const SyncStatus status = state.sync->status();
  const auto found =
      std::ranges::find_if(status.cloud, [&](const sync::wire::CloudSkill& s) { return s.skillId == skill_id; });
  if (found == status.cloud.end()) return std::unexpected(RpcError::invalid_input(UNKNOWN_CLOUD_SKILL_TEXT));
  return found->metadata;
}

std::optional<Result> sync_method(Shared& shared, HostState& state, std::string_view method, const json::Value& params,
                                  bool was_paused) {
  using Engine = sync::SyncEngine;
  using Cursor = std::optional<std::string>;
  if (method == "sync.once") return once(shared, state);
  if (method == "sync.pause") return pause(shared, state, was_paused);
  if (method == "sync.resume") return resume(shared, state);
  if (method == "sync.history")
    return page<sync::wire::Revision>(
        state, params, "revisions", [](Engine& e, const std::string& id, const Cursor& c) { return e.history(id, c); },
        revisions_json);
  if (method == "sync.conflicts")
    return page<sync::wire::Conflict>(
        state, params, "conflicts",
        [](Engine& e, const std::string& id, const Cursor& c) { return e.conflicts(id, c); }, conflicts_json);
  if (method == "sync.revision.read") return revision_read(state, params);
  if (method == "sync.rename") return rename(state, params);
  if (method == "sync.restore")
    return queue_with_metadata(state, params, "revisionId", [](Engine& e, auto& id, auto& ref, auto& metadata) {
      return e.restore_revision(id, ref, metadata);
    });
  if (method == "sync.resolve")
    return queue_with_metadata(state, params, "conflictId", [](Engine& e, auto& id, auto& ref, auto& metadata) {
      return e.resolve_conflict(id, ref, metadata);
    });
  if (method == "sync.delete" || method == "sync.discard" || method == "sync.stop" ||
      method == "sync.approveBinding")
    return skill_change(state, method, params);
  if (method == "sync.removeLocal") return remove_local_method(shared, state, params);
  if (method == "sync.retain" || method == "sync.reconcile") return settle_operation(state, method, params);
  return std::nullopt;
}

}  // namespace zevaved_host::service
