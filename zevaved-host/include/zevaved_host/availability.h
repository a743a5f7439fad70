#pragma once
// What the configured cloud service offers, read from its /configuration
// document and cached for AVAILABILITY_CACHE_FOR; and the host's groups flag,
// kept in step with it.
#include <chrono>
#include <expected>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::chrono::seconds AVAILABILITY_CACHE_FOR{600};
inline constexpr std::string_view SERVICE_ANSWERED_TEXT = "the service answered {}";
inline constexpr std::string_view CONFIGURATION_TEXT = "configuration";
inline constexpr std::string_view NEEDS_NEWER_TEXT = "this service needs a newer zevaved";

// GET /configuration through the host's cloud client, without the account's
// token: the fetch Shared starts with.
FetchConfiguration configuration_fetch(const http::ApiClient& api);

// {agentSkillsBaseline, groups, hosted, limits, personalSync,
// publicDiscovery}. Without `refresh` a result younger than
// AVAILABILITY_CACHE_FOR is returned as it was; a failed fetch leaves the
// cache unchanged. Takes the availability cache lock only around the cache,
// never during the request.
std::expected<zevaved_contracts::json::Value, RpcError> availability(Shared& shared, bool refresh);

}  // namespace zevaved_host::service
