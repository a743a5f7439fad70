#pragma once
// The hand-off from the router to the host's RPC dispatcher, which answers
// every accepted method that the router does not answer itself (the library,
// review, sync, recovery, roots, group, share, hosted, public and operation
// methods, and `service.stop`).
//
// The method blocks join the build family by family; until then a method
// without its block is refused as not available yet.
#include <expected>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_core::sync {
class SyncEngine;
}

namespace zevaved_host::service {

std::expected<zevaved_contracts::json::Value, RpcError> dispatch(Shared& shared, std::string_view method,
                                                                 zevaved_contracts::json::Value params);

// Records whether the service's "groups" feature is on; failures ignored. The
// scheduler calls it before every scheduled cycle, with the lock held.
void refresh_groups_availability(Shared& shared, HostState& state);

// The sync engine of a `groups.`, `shares.` or `review.group` method, taken
// once the method has read its parameters: the groups availability is
// refreshed here (once per call), not before the method, so that malformed
// parameters are refused at once, without asking the service.
std::expected<zevaved_core::sync::SyncEngine*, RpcError> group_engine(Shared& shared, HostState& state);

// After a successful method: status.changed [sync] for `sync.` methods and
// [library] for `roots.` and `library.` ones, except the read-only methods and
// those that publish their own events.
void emit_success_tail(Shared& shared, std::string_view method);

// The unsupported answer of a method whose handler is not part of this build.
RpcError not_available_yet(std::string_view method);

}  // namespace zevaved_host::service
