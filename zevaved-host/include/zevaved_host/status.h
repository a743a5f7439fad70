#pragma once
// `status.snapshot`: the whole state a client shows, in one reply, and the
// JSON forms other replies share with it (the account status object and the
// queued-operation object).
#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/partition.h"
#include "zevaved_host/credentials.h"
#include "zevaved_host/pages.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

// Builds a fresh snapshot: attaches the account first, then reads the sync
// engine's status once. The shared-state lock is held.
zevaved_contracts::json::Value status_snapshot(Shared& shared, HostState& state);

// The router's answer: a fresh snapshot when the shared-state lock is free
// (stored as the last snapshot); while it is held, the last snapshot with
// `running` true, or, before any snapshot was built, a fresh one after
// waiting for the lock.
zevaved_contracts::json::Value answer_status_snapshot(Shared& shared);

// Keeps a freshly built snapshot as the last one: later pages are cut from it.
void store_snapshot(Shared& shared, const zevaved_contracts::json::Value& snapshot);

// The page of a whole snapshot that `page` asks for. A page holds a run of
// skills, each with its synced-skill entry and its cloud entry; the queue and
// the retained operations go with the first page.
std::expected<zevaved_contracts::json::Value, RpcError> snapshot_page(zevaved_contracts::json::Value whole,
                                                                    const PageRequest& page);

// `status.snapshot` with its `after` and `limit`: the first page of the
// router's answer, or a later page cut from the last snapshot built (a fresh
// one when the host has built none).
std::expected<zevaved_contracts::json::Value, RpcError> answer_status_snapshot_page(
    Shared& shared, const zevaved_contracts::json::Value& params);

zevaved_contracts::json::Value account_status_json(const credentials::AccountStatus& status);
zevaved_contracts::json::Value identity_json(const credentials::Identity& identity);
zevaved_contracts::json::Value queued_operation_json(const zevaved_core::sync::partition::PendingOperation& op);

}  // namespace zevaved_host::service
