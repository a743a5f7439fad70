// service.availability and the groups flag that follows it.
#include "zevaved_host/availability.h"

#include <algorithm>

#include "json_helpers.h"
#include "zevaved_contracts/text.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/dispatch.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;

namespace {

// JSON equality with the integer 1: "1", 1.0 and a missing member all differ.
bool is_one(const json::Value* v) {
  return v && v->is_number() && v->as_number().kind == json::Number::Kind::Unsigned && v->as_number().text == "1";
}

}  // namespace

FetchConfiguration configuration_fetch(const http::ApiClient& api) {
  return [api]() -> std::expected<ConfigurationAnswer, zevaved_core::sync::SyncError> {
    zevaved_core::sync::net::HttpRequest request;
    request.method = "GET";
    request.path = "/configuration";
    auto reply = api.send(request, std::nullopt);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return ConfigurationAnswer{reply->status, std::move(reply->body)};
  };
}

std::expected<json::Value, RpcError> availability(Shared& shared, bool refresh) {
  if (!refresh) {
    std::lock_guard lock(shared.availability_mutex);
    const AvailabilityCache& cache = shared.availability_cache;
    // A clock that reads earlier than the fetch counts as fresh.
    if (cache.result && shared.now() - cache.fetched < AVAILABILITY_CACHE_FOR) return *cache.result;
  }
  if (!shared.fetch_configuration) return std::unexpected(not_available_yet("service.availability"));

  auto answer = shared.fetch_configuration();
  if (!answer) return std::unexpected(RpcError(answer.error()));
  if (answer->status != 200)
    return std::unexpected(
        RpcError(code::UNAVAILABLE, zevaved_contracts::fill(SERVICE_ANSWERED_TEXT, {std::to_string(answer->status)})));
  auto doc = json::parse(answer->body);
  if (!doc) return std::unexpected(RpcError(code::PROTOCOL_VIOLATION, std::string(CONFIGURATION_TEXT)));
  if (!is_one(doc->find("apiVersion")) || !is_one(doc->find("minimumClientProtocol")))
    return std::unexpected(RpcError(code::INCOMPATIBLE_PROTOCOL, std::string(NEEDS_NEWER_TEXT)));

  std::vector<std::string_view> features;
  if (const json::Value* list = doc->find("features"); list && list->is_array())
    for (const auto& f : list->as_array())
      if (f.is_string()) features.push_back(f.as_string());
  auto offers = [&](std::string_view name) { return std::ranges::find(features, name) != features.end(); };

  json::Value result = json::Value::object();
  result.add("agentSkillsBaseline", member_or_null(*doc, "agentSkillsBaseline"))
      .add("groups", offers("groups"))
      .add("hosted", offers("hosted_publication"))
      .add("limits", member_or_null(*doc, "limits"))
      .add("personalSync", offers("personal_sync"))
      .add("publicDiscovery", offers("hosted_publication"));
  {
    std::lock_guard lock(shared.availability_mutex);
    shared.availability_cache = AvailabilityCache{result, shared.now()};
  }
  return result;
}

void refresh_groups_availability(Shared& shared, HostState& state) {
  auto result = availability(shared, false);
  if (!result) return;
  const json::Value* groups = result->find("groups");
  const bool available = groups && *groups == json::Value(true);
  // Only losing groups interrupts group work; gaining them does not.
  if (state.groups_available && !available) state.group_interruptions->fetch_add(1);
  state.groups_available = available;
  // The engine's own flag gates its group operations; losing groups there
  // also moves its generation.
  if (state.sync) state.sync->set_groups_available(available);
}

std::expected<zevaved_core::sync::SyncEngine*, RpcError> group_engine(Shared& shared, HostState& state) {
  refresh_groups_availability(shared, state);
  auto engine = require_sync_engine(*state.sync);
  if (!engine) return std::unexpected(RpcError(engine.error()));
  return *engine;
}

}  // namespace zevaved_host::service
