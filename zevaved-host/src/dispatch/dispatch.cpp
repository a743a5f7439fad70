// The dispatcher: the frame around every method the router hands over (the
// account and groups refreshes before it, the generic status.changed after a
// success) and the selection of the method's block.
#include "zevaved_host/dispatch.h"

#include <algorithm>
#include <array>

#include "zevaved_contracts/echo.h"
#include "zevaved_host/github_methods.h"
#include "zevaved_host/group_methods.h"
#include "zevaved_host/hosted_methods.h"
#include "zevaved_host/library.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/public_methods.h"
#include "zevaved_host/recovery.h"
#include "zevaved_host/reviews.h"
#include "zevaved_host/router.h"
#include "zevaved_host/scheduler.h"
#include "zevaved_host/share_methods.h"
#include "zevaved_host/sync_methods.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;

namespace {

using Result = std::expected<json::Value, RpcError>;

// Successful methods that publish nothing through the success tail: the
// read-only ones, and those that publish their own events.
constexpr std::array<std::string_view, 20> kNoTail = {
    "roots.list",       "sync.history",     "sync.conflicts",        "sync.revision.read", "recovery.list",
    "library.scan",     "library.list",     "library.read",          "library.readFile",   "library.removed",
    "library.projects", "library.revisions", "library.discovery",    "library.setupHealth",
    "library.revision.read", "sync.once",   "sync.pause",            "sync.resume",        "recovery.run",
    "operation.apply",
};

bool listed(const auto& list, std::string_view name) { return std::ranges::find(list, name) != list.end(); }

// Whether the call needs the service's groups flag first. For
// operation.apply the token is only looked at, not taken or checked. The
// `groups.`, `shares.` and `review.group` methods refresh it themselves once
// their parameters are read (group_engine), so that malformed parameters do
// not wait for the service.
bool wants_groups(const HostState& state, std::string_view method, const json::Value& params) {
  if (method == "sync.once") return true;
  if (method != "operation.apply" || !params.is_object()) return false;
  const json::Value* token = params.find("reviewToken");
  if (!token || !token->is_string()) return false;
  auto found = state.reviews.find(token->as_string());
  return found != state.reviews.end() && kind_name(found->second.kind).starts_with("group");
}

Result run_method(Shared& shared, HostState& state, std::string_view method, const json::Value& params,
                  bool was_paused) {
  if (method == "service.stop") {
    // The stop itself is the connection loop's, after this reply is written.
    json::Value result = json::Value::object();
    result.add("stopping", true);
    return result;
  }
  if (method == "operation.apply") return operation_apply(shared, state, params);
  if (method == "review.read") return review_read(shared, state, params);
  if (method == "review.enroll") return review_enroll(shared, state, params);
  if (method == "review.edit") return review_edit(shared, state, params);
  if (method == "review.install") return review_install(shared, state, params);
  if (method == "review.recoveryCopy") return review_recovery_copy(shared, state, params);
  if (method == "review.deviceRecovery") return review_device_recovery(shared, state);
  if (method == "review.importFolder") return review_import_folder(shared, state, params);
  if (method == "review.setupRepair") return review_setup_repair(shared, state, params);
  if (method == "recovery.list") return recovery_list(state);
  if (method == "recovery.run") return recovery_run(shared, state);
  if (method == "recovery.keepCurrent") return recovery_keep_current(shared, state, params);
  if (method == "roots.add") return roots_add(shared, state, params);
  if (method == "github.token.status") return github_token_status(shared);
  if (method == "github.token.set") return github_token_set(shared, params);
  if (method == "github.token.clear") return github_token_clear(shared);
  if (method == "roots.list") return roots_list(state);
  if (method == "library.scan") return library_scan(shared, state, params);
  if (method == "library.adopt") return library_adopt(shared, state, params);
  if (method.starts_with("library.")) return library::handle(shared, state, method, params);
  if (is_public_method(method)) return public_method(shared, state, method, params);
  if (auto answered = share_method(shared, state, method, params)) return std::move(*answered);
  if (auto answered = group_review(shared, state, method, params)) return std::move(*answered);
  if (method.starts_with("groups."))
    if (auto answered = group_method(shared, state, method, params)) return std::move(*answered);
  if (method.starts_with("hosted."))
    if (auto answered = hosted_method(shared, state, method, params)) return std::move(*answered);
  if (method.starts_with("sync."))
    if (auto answered = sync_method(shared, state, method, params, was_paused)) return std::move(*answered);
  return std::unexpected(not_available_yet(method));
}

}  // namespace

void emit_success_tail(Shared& shared, std::string_view method) {
  if (listed(kNoTail, method)) return;
  if (method.starts_with("sync.")) emit_status_changed(shared, {"sync"}, method);
  else if (method.starts_with("roots.") || method.starts_with("library.")) emit_status_changed(shared, {"library"}, method);
}

RpcError not_available_yet(std::string_view method) {
  return RpcError(code::UNSUPPORTED, std::string(method) + " is not available yet");
}

std::expected<json::Value, RpcError> dispatch(Shared& shared, std::string_view method, json::Value params) {
  // sync.pause takes effect before the lock: a cycle holding it gives up.
  const bool was_paused = method == "sync.pause" && pause_before_lock(shared);
  auto state = shared.lock_state();
  if (method != "service.stop") attach_account(shared, *state);
  if (wants_groups(*state, method, params)) refresh_groups_availability(shared, *state);

  if (!protocol::is_method_name(method) || answered_before_dispatch(method))
    return std::unexpected(RpcError(code::UNKNOWN_METHOD, "unknown method " + zevaved_contracts::echoed(method)));
  auto result = run_method(shared, *state, method, params, was_paused);
  if (result) emit_success_tail(shared, method);
  return result;
}

}  // namespace zevaved_host::service
