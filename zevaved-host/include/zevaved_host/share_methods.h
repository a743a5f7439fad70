#pragma once
// The `shares.*` methods: listing the member's shares in a group, sharing a
// synced skill's revision with a group and withdrawing a share. The
// dispatcher calls them with the shared-state lock held; the connection
// loop publishes status.changed after create and withdraw.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::string_view EXPECTED_VERSION_REQUIRED_TEXT = "expectedVersion is required";

// Copies of the share objects, each with its readable state under `state`
// (replacing any it had); the objects themselves are not changed.
zevaved_contracts::json::Value shares_json(const std::vector<zevaved_contracts::json::Value>& shares);

// Answers a `shares.*` method; none for a name that is not one of them.
std::optional<std::expected<zevaved_contracts::json::Value, RpcError>> share_method(
    Shared& shared, HostState& state, std::string_view method, const zevaved_contracts::json::Value& params);

}  // namespace zevaved_host::service
