#pragma once
// The `sync.*` methods: running and pausing sync, reading one cloud skill's
// history, conflicts and revisions, queuing changes of a cloud skill, and
// changing what this computer syncs. The dispatcher calls them with the
// shared-state lock held.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::string_view USER_PAUSED_SETTING = "sync.userPaused";
inline constexpr std::string_view RESUME_FIRST_TEXT = "sync is paused; resume it first: zevaved sync resume";
inline constexpr std::string_view REVIEW_EARLIER_STATE_TEXT =
    "review this account's earlier sync state first: zevaved sync recover-device";
inline constexpr std::string_view SIGN_IN_TO_SYNC_TEXT = "sign in to sync: zevaved auth login";
// The mark on the queued operations of a skill removed from this computer.
inline constexpr std::string_view REMOVED_LOCALLY = "removed_locally";
// Kill point of crash tests: the skill is stopped and its operations held
// back, its folder is not removed yet.
inline constexpr std::string_view REMOVE_LOCAL_STOPPED_POINT = "remove-local-stopped";

// The part of `sync.pause` that runs before the shared-state lock is taken:
// sets the user pause and moves the sync interruption counter, so that a
// cycle holding the lock gives up. Returns the pause's previous value.
bool pause_before_lock(Shared& shared);

// Answers a `sync.*` method; none for a name that is not one of them.
// `was_paused` is pause_before_lock's answer for `sync.pause`.
std::optional<std::expected<zevaved_contracts::json::Value, RpcError>> sync_method(
    Shared& shared, HostState& state, std::string_view method, const zevaved_contracts::json::Value& params,
    bool was_paused);

// The metadata of the cloud skill as the last sync saw it: invalid_input
// "unknown cloud skill; sync first" when it is not known.
std::expected<zevaved_core::sync::wire::Metadata, RpcError> cloud_skill_metadata(HostState& state,
                                                                                 std::string_view skill_id);

// This computer's copy of a synced skill, resolved by the caller.
struct LocalCopy {
  std::string local_id;
  std::filesystem::path folder;
  std::optional<zevaved_core::manage::Skill> listed;  // the library listing's entry, when it has one
  std::filesystem::path library_home;
  std::vector<std::filesystem::path> projects;
};

// Removes this computer's copy of a synced skill and keeps the cloud skill:
// the skill stops syncing here (disabled, its queued operations blocked
// "removed_locally"), its folder goes to the removed-skills area, and its
// mapping ends "removedLocally" with no local binding. Returns the removal's
// id. local_conflict
// "not synced here" when the partition does not map the skill.
std::expected<std::string, RpcError> remove_local(HostState& state, std::string_view cloud_id, const LocalCopy& copy);

}  // namespace zevaved_host::service
