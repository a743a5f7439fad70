#pragma once
// Bringing the account's group state in line with the service and sending
// its queued group writes: the subscription refresh, rollout reports and
// their version refresh, and the sending of queued operations with their
// receipts. Every function needs the partition loaded by `begin` and stores
// each change as it makes it.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/groups.h"

namespace zevaved_core::sync {
class SyncEngine;
}

namespace zevaved_core::sync::groups {

// Kill points of crash tests: an operation's uncertain mark is stored and
// nothing is sent yet; its reply is in hand and not checked yet.
inline constexpr std::string_view GROUP_OP_MARKED_POINT = "group-op-marked";
inline constexpr std::string_view GROUP_OP_REPLIED_POINT = "group-op-replied";

// The most items a group listing holds, and the most pages read for one.
inline constexpr std::size_t GROUP_LIST_LIMIT = 1000;
inline constexpr std::size_t GROUP_PAGE_BUDGET = 100;
// How many queued operations one send handles.
inline constexpr std::size_t GROUP_SEND_BATCH = 100;

inline constexpr std::string_view GROUP_PAGE_TEXT = "group page";
inline constexpr std::string_view GROUP_PAGE_CURSOR_TEXT = "group page cursor";
inline constexpr std::string_view GROUP_PAGE_BUDGET_TEXT = "group page budget";
inline constexpr std::string_view DUPLICATE_SUBSCRIPTION_TEXT = "duplicate subscription";
inline constexpr std::string_view ROLLOUT_REPLY_TEXT = "rollout reply";
inline constexpr std::string_view ROLLOUTS_TEXT = "rollouts";
inline constexpr std::string_view ROLLOUT_TEXT = "rollout";
inline constexpr std::string_view SUBSCRIPTION_REPLY_TEXT = "subscription reply";
inline constexpr std::string_view UNSUBSCRIBE_REPLY_TEXT = "unsubscribe reply";
inline constexpr std::string_view GROUP_OPERATION_STATUS_TEXT = "group operation status";
inline constexpr std::string_view GROUP_OPERATION_RECEIPT_TEXT = "group operation receipt";

// Reads the account's whole subscription list and brings the local
// collections in line with it: new ones pending, changed ones replaced,
// those without an unbroken trail of "subscription.changed" events (or
// whose group revoked the account) stopped; the consumed events and revoked
// memberships go. Nothing changes before the list is read and checked.
std::expected<void, SyncError> refresh_subscriptions(SyncEngine& engine);

// The host's `groups.subscriptions`: the group preamble, the refresh, then
// the subscriptions as the service listed them.
std::expected<std::vector<zevaved_contracts::json::Value>, SyncError> group_subscriptions(SyncEngine& engine);

// Queues a rollout report for the collection named by its key text when one
// is due: not stopped, no write waiting for it, a reportable status, and
// something changed since the newest retained report (or that one was
// refused with "base_mismatch").
std::expected<void, SyncError> queue_rollout_report(SyncEngine& engine, std::string_view key_text);

// Checks the service's reply to a sent rollout report and takes its version
// as the collection's next expected one.
std::expected<void, SyncError> check_rollout_reply(SyncEngine& engine, std::string_view body,
                                                   const GroupOperation& operation);

// After a report was refused with "base_mismatch": reads the account's
// rollouts and takes this device's version for the collection. `seen` is
// the generation the caller started with.
std::expected<void, SyncError> refresh_rollout_version(SyncEngine& engine, const GroupOperation& operation,
                                                       std::uint64_t seen);

// Sends up to 100 waiting operations in queue order. Each is stored
// uncertain before its request; an uncertain one is sent again only when
// its receipt shows the same request with a reply to replay.
std::expected<void, SyncError> send_group_operations(SyncEngine& engine);

// The group part of a sync pass: refreshes the subscriptions, sends the
// queued writes, brings every approved placement to its desired release,
// queues a rollout report per collection that is not stopped (stopped ones
// only lose their leftover links), and sends again. A placement failure
// that belongs to its collection is kept there as a status and failure
// code and reported; any other failure, or a move of `generation`, ends
// the pass.
std::expected<void, SyncError> synchronize_groups(SyncEngine& engine);

}  // namespace zevaved_core::sync::groups
