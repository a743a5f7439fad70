#pragma once
// Finishing interrupted library work (`recovery.list`, `recovery.run`,
// `recovery.keepCurrent`) and the library roots (`roots.add`, `roots.list`).
// Everything here runs with the shared-state lock held (`state`).
#include <expected>

#include "zevaved_contracts/json.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

// {operations: the install operations not complete or rolled back, each
// with `collection` only when a placement holds its destination,
// libraryJournals: [{journalId, paths, title}]}. Changes nothing.
std::expected<zevaved_contracts::json::Value, RpcError> recovery_list(HostState& state);
// Settles the install operations, undoes the open journals, retires the
// group links and clears the group-detach flag; {outcomes, libraryJournals}.
// Publishes [sync, library, operations] once all of it succeeded, and also
// after a failure when there was unfinished work to settle, since some of
// it may then be settled already.
std::expected<zevaved_contracts::json::Value, RpcError> recovery_run(Shared& shared, HostState& state);
// Keeps what is on disk now at `path` of the journal `journalId`;
// {kept: [{from, keptAt}]}. Publishes [library, operations] on success.
std::expected<zevaved_contracts::json::Value, RpcError> recovery_keep_current(
    Shared& shared, HostState& state, const zevaved_contracts::json::Value& params);

// Registers `path`, inside the library home, as a library root; with
// `create` exactly true its missing folders are made first and removed
// again (deepest first) when the engine refuses the root. {path, root}.
std::expected<zevaved_contracts::json::Value, RpcError> roots_add(Shared& shared, HostState& state,
                                                                  const zevaved_contracts::json::Value& params);
// [{path, rootId, status}] in path order: a bare array.
std::expected<zevaved_contracts::json::Value, RpcError> roots_list(HostState& state);

}  // namespace zevaved_host::service
