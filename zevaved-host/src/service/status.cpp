#include "zevaved_host/status.h"

#include "zevaved_host/profile.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/scheduler.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace wire = zevaved_core::sync::wire;
namespace partition = zevaved_core::sync::partition;

namespace {

constexpr std::string_view kTransportUnavailable = "transport_unavailable";

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Value out = json::Value::object();
  for (const auto& [key, value] : members) out.add(std::string(key), value);
  return out;
}

std::string_view skill_status_text(partition::SkillStatus status) {
  switch (status) {
    case partition::SkillStatus::Pending: return "pending";
    case partition::SkillStatus::Installed: return "installed";
    case partition::SkillStatus::Available: return "available";
    case partition::SkillStatus::Stopped: return "stopped";
    case partition::SkillStatus::RemovedLocally: return "removedLocally";
    case partition::SkillStatus::CloudDeleted: return "cloudDeleted";
    case partition::SkillStatus::Conflict: return "conflict";
    case partition::SkillStatus::Failed: return "failed";
    case partition::SkillStatus::RecoveryRequired: return "recoveryRequired";
  }
  return "failed";
}

std::string_view operation_kind_text(partition::PendingOperationKind kind) {
  switch (kind) {
    case partition::PendingOperationKind::Content: return "content";
    case partition::PendingOperationKind::Metadata: return "metadata";
    case partition::PendingOperationKind::Delete: return "delete";
    case partition::PendingOperationKind::Restore: return "restore";
    case partition::PendingOperationKind::Resolve: return "resolve";
    case partition::PendingOperationKind::Discard: return "discard";
    case partition::PendingOperationKind::Ack: return "ack";
  }
  return "content";
}

json::Value metadata_json(const wire::Metadata& m) {
  const wire::Provenance& p = m.provenance;
  return object({
      {"description", m.description},
      {"displayName", m.displayName},
      {"provenance", object({
                         {"author", text_or_null(p.author)},
                         {"copiedFromSkillId", text_or_null(p.copiedFromSkillId)},
                         {"license", text_or_null(p.license)},
                         {"sourceUrl", text_or_null(p.sourceUrl)},
                         {"upstreamRevision", text_or_null(p.upstreamRevision)},
                     })},
  });
}

json::Value account_binding_json(const std::optional<wire::Account>& account) {
  if (!account) return json::Value();
  return object({{"accountID", account->accountID}, {"deviceID", account->deviceID}});
}

// The stored failure detail is shown only for the failures whose detail the
// user can act on; for every other code it may hold internal text.
bool detail_shown(const std::optional<std::string>& code) {
  return code == "git_checkout" || code == "unsupported_entry";
}

json::Value skill_json(const partition::SkillState& s) {
  json::Value local;
  if (s.local) local = object({{"localId", s.local->localId}, {"name", s.local->name}, {"root", s.local->root}});
  return object({
      {"desiredRevisionId", text_or_null(s.desiredRevisionID)},
      {"enabled", s.enabled},
      {"failureCode", text_or_null(s.failureCode)},
      {"failureDetail", detail_shown(s.failureCode) ? text_or_null(s.failureDetail) : json::Value()},
      {"installedRevisionId", text_or_null(s.installedRevisionID)},
      {"local", std::move(local)},
      {"skillId", s.cloudID},
      {"status", skill_status_text(s.status)},
      {"version", s.base.version},
  });
}

json::Value cloud_skill_json(const wire::CloudSkill& c) {
  return object({
      {"currentRevisionId", c.currentRevisionId},
      {"deletedAt", text_or_null(c.deletedAt)},
      {"displayName", c.metadata.displayName},
      {"metadata", metadata_json(c.metadata)},
      {"owner", object({{"accountId", text_or_null(c.owner.accountId)},
                        {"groupId", text_or_null(c.owner.groupId)},
                        {"kind", c.owner.kind}})},
      {"restoreUntil", text_or_null(c.restoreUntil)},
      {"skillId", c.skillId},
      {"state", c.state},
      {"updatedAt", c.updatedAt},
      {"version", c.version},
  });
}

template <class T, class F>
json::Value array_of(const std::vector<T>& items, F&& write) {
  json::Value out = json::Value::array();
  for (const auto& item : items) out.push(write(item));
  return out;
}

json::Value optional_ms(const std::optional<std::int64_t>& ms) { return ms ? json::Value(*ms) : json::Value(); }

void store_snapshot(Shared& shared, const json::Value& snapshot) {
  std::lock_guard lock(shared.snapshot_mutex);
  shared.last_snapshot = snapshot;
}

}  // namespace

json::Value identity_json(const credentials::Identity& identity) {
  return object({
      {"accountId", identity.account_id},
      {"displayName", identity.display_name},
      {"status", identity.status},
  });
}

json::Value account_status_json(const credentials::AccountStatus& s) {
  json::Value scopes = json::Value::array();
  for (const auto& scope : s.scopes) scopes.push(scope);
  return object({
      {"account", s.account ? identity_json(*s.account) : json::Value()},
      {"cleanupUnconfirmed", s.cleanup_unconfirmed},
      {"deviceId", text_or_null(s.device_id)},
      {"scopes", std::move(scopes)},
      {"signInRequired", s.sign_in_required},
      {"signedIn", s.signed_in},
      {"vault", s.vault},
      {"vaultEmpty", s.vault_empty ? json::Value(*s.vault_empty) : json::Value()},
      {"vaultError", text_or_null(s.vault_error)},
      {"vaultInitialized", s.vault_initialized},
  });
}

json::Value queued_operation_json(const partition::PendingOperation& op) {
  return object({
      {"blocked", text_or_null(op.blocked)},
      {"bundleHash", text_or_null(op.bundleHash)},
      {"expectedBase", object({{"revisionId", text_or_null(op.base.revisionId)}, {"version", op.base.version}})},
      {"kind", operation_kind_text(op.kind)},
      {"metadata", op.metadata ? metadata_json(*op.metadata) : json::Value()},
      {"operationId", op.id},
      {"skillId", text_or_null(op.skillID)},
      {"step", op.step},
      {"steps", static_cast<std::uint64_t>(op.keys.size())},
      {"uncertain", op.uncertain},
  });
}

json::Value status_snapshot(Shared& shared, HostState& state) {
  attach_account(shared, state);
  const SyncStatus st = state.sync->status();
  const HostIdentity& id = shared.identity;
  const bool user_paused = shared.user_paused.load();

  json::Value sync = object({
      {"attached", account_binding_json(st.attached)},
      {"cloud", array_of(st.cloud, cloud_skill_json)},
      {"failureCode", text_or_null(st.failure_code)},
      {"lastCompletedAt", optional_ms(st.last_completed_at)},
      {"nextAttemptAt", optional_ms(st.next_attempt_at)},
      {"paused", st.stopped || user_paused},
      {"pending", array_of(st.queue, queued_operation_json)},
      {"retained", array_of(st.retained, queued_operation_json)},
      {"skills", array_of(st.skills, skill_json)},
      {"userPaused", user_paused},
  });
  json::Value host = object({
      {"issuer", state.sync->issuer()},
      {"libraryHome", profile::path_text(id.library_home)},
      {"pid", id.pid},
      {"profile", id.profile},
      {"state", profile::path_text(id.state_dir)},
      {"temporary", id.temporary},
      {"version", protocol::HOST_VERSION},
  });
  return object({
      {"account", account_status_json(shared.credentials->status())},
      {"deviceRecoveryRequired", state.device_recovery_required},
      {"eventCursor", shared.bus.cursor()},
      {"groupDetachRequiresRecovery", state.sync->group_detach_requires_recovery()},
      {"host", std::move(host)},
      {"offline", st.failure_code == kTransportUnavailable},
      {"running", false},
      {"scheduler", scheduler_json(shared)},
      {"session", id.session},
      {"sync", std::move(sync)},
  });
}

json::Value answer_status_snapshot(Shared& shared) {
  if (auto state = shared.try_lock_state()) {
    json::Value snapshot = status_snapshot(shared, **state);
    store_snapshot(shared, snapshot);
    return snapshot;
  }
  json::Value last;
  {
    std::lock_guard lock(shared.snapshot_mutex);
    last = shared.last_snapshot;
  }
  if (last.is_object()) {
    for (auto& member : last.as_object())
      if (member.key == "running") member.value = true;
    return last;
  }
  // The first snapshot of a host is always fresh.
  auto state = shared.lock_state();
  json::Value snapshot = status_snapshot(shared, *state);
  store_snapshot(shared, snapshot);
  return snapshot;
}

}  // namespace zevaved_host::service
