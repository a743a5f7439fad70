#include "zevaved_host/router.h"

#include <algorithm>
#include <array>

#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/try.h"
#include "zevaved_host/account_methods.h"
#include "zevaved_host/availability.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/github_methods.h"
#include "zevaved_host/legacy.h"
#include "zevaved_host/params.h"
#include "zevaved_host/plugin_methods.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/status.h"
#include "zevaved_host/updates.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;

namespace {

constexpr std::array<std::string_view, 10> kGatedPrefixes = {
    "library.", "review.", "operation.", "updates.", "sync.", "recovery.", "groups.", "shares.", "roots.", "hosted.",
};

constexpr std::string_view kServiceAvailability = "service.availability";
// Answered here: they download without the shared-state lock.
constexpr std::array<std::string_view, 2> kGitHubReviews = {"review.importGitHub", "review.sharedSkillLink"};

bool contains(const auto& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// `updates.status`: the last stored update check, null before the first.
std::expected<json::Value, RpcError> updates_status(Shared& shared, const json::Value& params) {
  const PageRequest page = ZV_TRY(page_request(params));
  std::optional<json::Value> stored;
  {
    auto state = shared.lock_state();
    stored = ZV_TRY(state->sync->engine().setting(UPDATES_SNAPSHOT_SETTING));
  }
  // Without a stored check there is nothing to page, and no `after` to find.
  if (!stored || !stored->is_object()) {
    ZV_TRY(page_span(page, {}, {}, 0, "skill"));
    return stored ? std::move(*stored) : json::Value();
  }
  return update_check_page(std::move(*stored), page);
}

}  // namespace

bool answered_before_dispatch(std::string_view method) {
  return method == "events.subscribe" || method == "scheduler.set" || method == "status.snapshot" ||
         method == "updates.status" || method == "updates.check" || method == "review.update" ||
         method == kServiceAvailability || contains(AGENT_TOOL_METHODS, method) ||
         contains(kGitHubReviews, method) || contains(ACCOUNT_METHODS, method) ||
         contains(PLUGIN_INSPECTION_METHODS, method);
}

bool legacy_gated(std::string_view method) {
  if (method == "plugins.action" || method == "plugins.preview") return true;
  return std::any_of(kGatedPrefixes.begin(), kGatedPrefixes.end(),
                     [&](std::string_view prefix) { return method.starts_with(prefix); });
}

std::expected<json::Value, RpcError> route(Shared& shared, std::string_view method, json::Value params) {
  // events.subscribe is in the table but only valid as the connection loop's
  // own request; here it is as unknown as any other name.
  if (!protocol::is_method_name(method) || method == "events.subscribe")
    return std::unexpected(
        RpcError(code::UNKNOWN_METHOD, std::string(UNKNOWN_METHOD_TEXT) + zevaved_contracts::echoed(method)));
  // Every path and name a method is given enters here.
  ZV_TRY(refuse_nul(params));
  if (legacy_gated(method)) ZV_TRY(legacy::refuse_if_running(shared.identity.library_home));

  if (method == "status.snapshot") return answer_status_snapshot_page(shared, params);
  if (method == "updates.status") return updates_status(shared, params);
  // Both take the shared-state lock themselves, around the GitHub reads.
  if (method == "updates.check") return check_updates(shared, params);
  if (method == "review.update") return review_update(shared, params);
  if (method == kServiceAvailability) {
    const json::Value* refresh = params.is_object() ? params.find("refresh") : nullptr;
    return availability(shared, refresh && *refresh == json::Value(true));
  }
  if (contains(AGENT_TOOL_METHODS, method)) return answer_agent_tools(shared, method, params);
  if (contains(kGitHubReviews, method)) return review_github(shared, method, params);
  if (contains(ACCOUNT_METHODS, method)) return answer_account_method(shared, method, params);
  if (contains(PLUGIN_INSPECTION_METHODS, method)) return answer_plugin_inspection(shared, method, params);
  return dispatch(shared, method, std::move(params));
}

}  // namespace zevaved_host::service
