#include "zevaved_host/status.h"

#include "json_helpers.h"
#include "zevaved_contracts/try.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/scheduler.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace wire = zevaved_core::sync::wire;
namespace partition = zevaved_core::sync::partition;

namespace {

constexpr std::string_view kTransportUnavailable = "transport_unavailable";

// Objects are built member by member with add(), each value moved in: an
// initializer list would copy every nested value once per level.

json::Value account_binding_json(const std::optional<wire::Account>& account) {
  if (!account) return json::Value();
  json::Value out = json::Value::object();
  out.add("accountID", account->accountID).add("deviceID", account->deviceID);
  return out;
}

// The stored failure detail is shown only for the failures whose detail the
// user can act on; for every other code it may hold internal text.
bool detail_shown(const std::optional<std::string>& code) {
  return code == "git_checkout" || code == "unsupported_entry";
}

json::Value skill_json(const partition::SkillState& s) {
  json::Value local;
  if (s.local) {
    local = json::Value::object();
    local.add("localId", s.local->localId).add("name", s.local->name).add("root", s.local->root);
  }
  json::Value out = json::Value::object();
  out.add("desiredRevisionId", text_or_null(s.desiredRevisionID))
      .add("enabled", s.enabled)
      .add("failureCode", text_or_null(s.failureCode))
      .add("failureDetail", detail_shown(s.failureCode) ? text_or_null(s.failureDetail) : json::Value())
      .add("installedRevisionId", text_or_null(s.installedRevisionID))
      .add("local", std::move(local))
      .add("skillId", s.cloudID)
      .add("status", partition::to_string(s.status))
      .add("version", s.base.version);
  return out;
}

json::Value cloud_skill_json(const wire::CloudSkill& c) {
  json::Value owner = json::Value::object();
  owner.add("accountId", text_or_null(c.owner.accountId))
      .add("groupId", text_or_null(c.owner.groupId))
      .add("kind", c.owner.kind);
  json::Value out = json::Value::object();
  out.add("currentRevisionId", c.currentRevisionId)
      .add("deletedAt", text_or_null(c.deletedAt))
      .add("displayName", c.metadata.displayName)
      .add("metadata", c.metadata.to_value())
      .add("owner", std::move(owner))
      .add("restoreUntil", text_or_null(c.restoreUntil))
      .add("skillId", c.skillId)
      .add("state", c.state)
      .add("updatedAt", c.updatedAt)
      .add("version", c.version);
  return out;
}

json::Value optional_ms(const std::optional<std::int64_t>& ms) { return ms ? json::Value(*ms) : json::Value(); }

const PagedList kSnapshotLists[] = {{{"sync", "skills"}, "skillId"}, {{"sync", "cloud"}, "skillId"}};
const std::vector<std::string_view> kSnapshotFirstOnly[] = {{"sync", "pending"}, {"sync", "retained"}};

// What a snapshot shows besides the shared state, read once; the shared-state
// lock is held.
SnapshotInputs snapshot_inputs(Shared& shared, HostState& state) {
  SnapshotInputs in;
  in.takings = state.takings;
  in.event_cursor = shared.bus.cursor();
  in.account = shared.credentials->status();
  in.scheduler = scheduler_reading(shared);
  return in;
}

// A snapshot built from one reading of the engine's status, the shared state
// and `in`.
json::Value snapshot_of(Shared& shared, HostState& state, const SnapshotInputs& in);

// The last stored snapshot with `running` true; null when none is stored.
json::Value last_marked_running(Shared& shared) {
  json::Value last;
  {
    std::lock_guard lock(shared.snapshot_mutex);
    last = shared.last_snapshot;
  }
  if (last.is_object())
    for (auto& member : last.as_object())
      if (member.key == "running") member.value = true;
  return last;
}

// The first page of a fresh snapshot, as written text. A client asks again
// and again while nothing changes: the snapshot is built (and stored as the
// last one) only when something it shows changed since the page kept, and
// otherwise the kept page is the answer. The shared-state lock is held.
json::Value fresh_first_page(Shared& shared, HostState& state, const PageRequest& page);

}  // namespace

void store_snapshot(Shared& shared, const json::Value& snapshot) {
  std::lock_guard lock(shared.snapshot_mutex);
  // A window asks again and again while nothing changes: a snapshot equal
  // to the one kept is not copied over it.
  if (shared.last_snapshot != snapshot) shared.last_snapshot = snapshot;
}

std::expected<json::Value, RpcError> snapshot_page(json::Value whole, const PageRequest& page) {
  return page_of(std::move(whole), page, kSnapshotLists, kSnapshotFirstOnly, "skill");
}

std::expected<json::Value, RpcError> answer_status_snapshot_page(Shared& shared, const json::Value& params) {
  const PageRequest page = ZV_TRY(page_request(params));
  if (!page.after) {
    // The lock is taken to look: what the snapshot's own attaching changes,
    // it publishes.
    if (auto state = shared.try_lock_state_to_look()) return fresh_first_page(shared, **state, page);
    json::Value last = last_marked_running(shared);
    if (last.is_object()) return snapshot_page(std::move(last), page);
    // The first snapshot of a host is always fresh.
    return fresh_first_page(shared, *shared.lock_state(), page);
  }
  // Every fresh snapshot is kept, so the last one is the snapshot the first
  // page came from or a newer one; skills are in id order in both, so a skill
  // is never listed twice.
  json::Value last;
  {
    std::lock_guard lock(shared.snapshot_mutex);
    last = shared.last_snapshot;
  }
  if (!last.is_object()) {
    auto state = shared.lock_state();
    last = status_snapshot(shared, *state);
    store_snapshot(shared, last);
  }
  return snapshot_page(std::move(last), page);
}

json::Value identity_json(const credentials::Identity& identity) {
  json::Value out = json::Value::object();
  out.add("accountId", identity.account_id)
      .add("displayName", identity.display_name)
      .add("status", identity.status);
  return out;
}

json::Value account_status_json(const credentials::AccountStatus& s) {
  json::Value scopes = json::Value::array();
  for (const auto& scope : s.scopes) scopes.push(scope);
  json::Value out = json::Value::object();
  out.add("account", s.account ? identity_json(*s.account) : json::Value())
      .add("cleanupUnconfirmed", s.cleanup_unconfirmed)
      .add("deviceId", text_or_null(s.device_id))
      .add("scopes", std::move(scopes))
      .add("signInRequired", s.sign_in_required)
      .add("signedIn", s.signed_in)
      .add("vault", s.vault)
      .add("vaultEmpty", s.vault_empty ? json::Value(*s.vault_empty) : json::Value())
      .add("vaultError", text_or_null(s.vault_error))
      .add("vaultInitialized", s.vault_initialized);
  return out;
}

json::Value queued_operation_json(const partition::PendingOperation& op) {
  json::Value base = json::Value::object();
  base.add("revisionId", text_or_null(op.base.revisionId)).add("version", op.base.version);
  json::Value out = json::Value::object();
  out.add("blocked", text_or_null(op.blocked))
      .add("bundleHash", text_or_null(op.bundleHash))
      .add("expectedBase", std::move(base))
      .add("kind", partition::to_string(op.kind))
      .add("metadata", op.metadata ? op.metadata->to_value() : json::Value())
      .add("operationId", op.id)
      .add("skillId", text_or_null(op.skillID))
      .add("step", op.step)
      .add("steps", static_cast<std::uint64_t>(op.keys.size()))
      .add("uncertain", op.uncertain);
  return out;
}

namespace {

json::Value snapshot_of(Shared& shared, HostState& state, const SnapshotInputs& in) {
  const SyncStatus st = state.sync->status();
  const HostIdentity& id = shared.identity;
  const bool user_paused = in.scheduler.paused;

  json::Value sync = json::Value::object();
  sync.add("attached", account_binding_json(st.attached))
      .add("cloud", array_of(st.cloud, cloud_skill_json))
      .add("failureCode", text_or_null(st.failure_code))
      .add("lastCompletedAt", optional_ms(st.last_completed_at))
      .add("nextAttemptAt", optional_ms(st.next_attempt_at))
      .add("paused", st.stopped || user_paused)
      .add("pending", array_of(st.queue, queued_operation_json))
      .add("retained", array_of(st.retained, queued_operation_json))
      .add("skills", array_of(st.skills, skill_json))
      .add("userPaused", user_paused);
  json::Value host = json::Value::object();
  host.add("issuer", state.sync->issuer())
      .add("libraryHome", profile::path_text(id.library_home))
      .add("pid", id.pid)
      .add("profile", id.profile)
      .add("state", profile::path_text(id.state_dir))
      .add("temporary", id.temporary)
      .add("version", protocol::HOST_VERSION);
  json::Value out = json::Value::object();
  out.add("account", account_status_json(in.account))
      .add("deviceRecoveryRequired", state.device_recovery_required)
      .add("eventCursor", in.event_cursor)
      .add("groupDetachRequiresRecovery", state.sync->group_detach_requires_recovery())
      .add("host", std::move(host))
      .add("offline", st.failure_code == kTransportUnavailable)
      .add("running", false)
      .add("scheduler", scheduler_json(in.scheduler))
      .add("session", id.session)
      .add("sync", std::move(sync));
  return out;
}

json::Value fresh_first_page(Shared& shared, HostState& state, const PageRequest& page) {
  attach_account(shared, state);
  SnapshotInputs inputs = snapshot_inputs(shared, state);
  auto& kept = state.written_snapshot;
  if (!kept || kept->inputs != inputs || kept->limit != page.limit) {
    json::Value snapshot = snapshot_of(shared, state, inputs);
    store_snapshot(shared, snapshot);
    // A first page has no `after` to refuse.
    std::string written = json::write_canonical(*snapshot_page(std::move(snapshot), page));
    kept = WrittenSnapshot{std::move(inputs), page.limit, std::move(written)};
  }
  return json::Value::written(kept->page);
}

}  // namespace

json::Value status_snapshot(Shared& shared, HostState& state) {
  attach_account(shared, state);
  return snapshot_of(shared, state, snapshot_inputs(shared, state));
}

json::Value answer_status_snapshot(Shared& shared) {
  if (auto state = shared.try_lock_state()) {
    json::Value snapshot = status_snapshot(shared, **state);
    store_snapshot(shared, snapshot);
    return snapshot;
  }
  json::Value last = last_marked_running(shared);
  if (last.is_object()) return last;
  // The first snapshot of a host is always fresh.
  auto state = shared.lock_state();
  json::Value snapshot = status_snapshot(shared, *state);
  store_snapshot(shared, snapshot);
  return snapshot;
}

}  // namespace zevaved_host::service
