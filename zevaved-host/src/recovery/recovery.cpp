// recovery.list, recovery.run and recovery.keepCurrent: showing and
// finishing the library work that an interruption left unfinished.
#include "zevaved_host/recovery.h"

#include "../service/json_helpers.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/params.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace journal = zevaved_core::manage::journal;
using zevaved_core::install::Phase;
using zevaved_core::install::phase_text;

namespace {

bool settled(Phase phase) { return phase == Phase::Complete || phase == Phase::RolledBack; }

json::Value install_operation_json(zevaved_core::Engine& engine, const zevaved_core::install::Operation& op) {
  json::Value o = json::Value::object();
  // A failed lookup only leaves the member out: the listing still helps.
  if (auto placement = engine.placement_of(op.destination); placement && *placement) {
    json::Value key = json::Value::object();
    key.add("collectionId", (*placement)->collection_id).add("groupId", (*placement)->group_id);
    o.add("collection", std::move(key));
  }
  o.add("destination", profile::path_text(op.destination))
      .add("detail", text_or_null(op.detail))
      .add("operationId", op.op_id)
      .add("phase", phase_text(op.phase));
  return o;
}

json::Value outcomes_json(const std::vector<zevaved_core::install::RecoveryOutcome>& outcomes) {
  json::Value out = json::Value::array();
  for (const auto& outcome : outcomes) {
    json::Value o = json::Value::object();
    o.add("detail", outcome.detail)
        .add("from", phase_text(outcome.from))
        .add("operationId", outcome.op_id)
        .add("to", phase_text(outcome.to));
    out.push(std::move(o));
  }
  return out;
}

// Whether recovery has anything to settle: an install operation it would
// finish or roll back, or an open journal. Unreadable state counts as work.
bool work_pending(zevaved_core::Engine& engine) {
  auto operations = engine.operations();
  if (!operations) return true;
  for (const auto& op : *operations)
    if (!settled(op.phase) && op.phase != Phase::RecoveryRequired) return true;
  auto journals = journal::open_journals(engine);
  return !journals || !journals->empty();
}

// An undo that stopped at a changed path names it as data too: the journal
// that stopped (its `refused` set) and that path, as the keep takes them.
RpcError with_stop(zevaved_core::Engine& engine, RpcError error) {
  auto journals = journal::open_journals(engine);
  if (!journals) return error;
  for (const auto& record : *journals) {
    if (!record.refused) continue;
    if (!error.data || !error.data->is_object()) error.data = json::Value::object();
    error.data->add("journalId", record.id).add("path", profile::path_text(*record.refused));
    break;
  }
  return error;
}

void emit_recovered(Shared& shared) { emit_status_changed(shared, {"sync", "library", "operations"}, "recovery.run"); }

}  // namespace

std::expected<json::Value, RpcError> recovery_list(HostState& state) {
  auto& engine = state.sync->engine();
  json::Value operations = json::Value::array();
  for (const auto& op : ZV_TRY(engine.operations()))
    if (!settled(op.phase)) operations.push(install_operation_json(engine, op));
  json::Value out = json::Value::object();
  out.add("libraryJournals", journals_json(ZV_TRY(journal::open_journals(engine))))
      .add("operations", std::move(operations));
  return out;
}

std::expected<json::Value, RpcError> recovery_run(Shared& shared, HostState& state) {
  auto& engine = state.sync->engine();
  // Each step can leave the ones before it settled; clients must then hear
  // of the change even though the call fails.
  const bool pending = work_pending(engine);
  auto failed = [&](RpcError error) -> std::expected<json::Value, RpcError> {
    if (pending) emit_recovered(shared);
    return std::unexpected(std::move(error));
  };

  auto outcomes = engine.recover();
  if (!outcomes) return failed(outcomes.error());
  auto undone = journal::recover_journals(engine);
  if (!undone) return failed(with_stop(engine, undone.error()));
  if (auto retired = engine.retire_group_links(); !retired) return failed(retired.error());
  state.sync->clear_group_detach_recovery();
  emit_recovered(shared);

  json::Value lines = json::Value::array();
  for (auto& line : *undone) lines.push(std::move(line));
  json::Value out = json::Value::object();
  out.add("libraryJournals", std::move(lines)).add("outcomes", outcomes_json(*outcomes));
  return out;
}

std::expected<json::Value, RpcError> recovery_keep_current(Shared& shared, HostState& state, const json::Value& params) {
  const std::string journal_id = ZV_TRY(required_str(params, "journalId"));
  const std::string path = ZV_TRY(required_str(params, "path"));
  // What lies in the library home is kept where every profile of it finds it.
  const auto kept = ZV_TRY(journal::keep_current(state.sync->engine(), journal_id, path, shared.identity.library_home));
  emit_status_changed(shared, {"library", "operations"}, "recovery.keepCurrent");
  json::Value list = json::Value::array();
  for (const auto& k : kept) {
    json::Value o = json::Value::object();
    o.add("from", profile::path_text(k.from)).add("keptAt", profile::path_text(k.to));
    list.push(std::move(o));
  }
  json::Value out = json::Value::object();
  out.add("kept", std::move(list));
  return out;
}

}  // namespace zevaved_host::service
