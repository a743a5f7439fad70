#pragma once
// The method router: every request that the connection loop does not answer
// itself goes through `route`, which checks the method table, applies the
// legacy app gate, answers the host-level methods and hands the rest to the
// dispatcher.
#include <expected>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_host/params.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::string_view UNKNOWN_METHOD_TEXT = "unknown method ";

std::expected<zevaved_contracts::json::Value, RpcError> route(Shared& shared, std::string_view method,
                                                              zevaved_contracts::json::Value params);

// Whether the connection loop or the router answers a method of the table
// itself; the dispatcher answers every other name of the table.
bool answered_before_dispatch(std::string_view method);

// Whether a method is refused while an older desktop application holds the
// library.
bool legacy_gated(std::string_view method);

}  // namespace zevaved_host::service
