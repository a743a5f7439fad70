#pragma once
// The public catalogue's methods in the dispatcher: `public.discover`,
// `public.current`, `public.inspect`, `public.inspect.read` and
// `review.hostedImport`. They run with the shared-state lock held (`state`)
// and publish no event.
#include <expected>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::string_view PLAIN_NAME_TEXT = "the folder name must be a single plain name";
inline constexpr std::string_view NAME_EXISTS_TEXT = "{} already exists; choose another name";

// Whether the method is one of the five above.
bool is_public_method(std::string_view method);

std::expected<zevaved_contracts::json::Value, RpcError> public_method(Shared& shared, HostState& state,
                                                                      std::string_view method,
                                                                      const zevaved_contracts::json::Value& params);

}  // namespace zevaved_host::service
