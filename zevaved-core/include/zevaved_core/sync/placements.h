#pragma once
// Placing collection releases into folders on this computer: the registry
// of placements, the destination check and update plan that every review
// and apply rests on, applying a release, the placement and collection
// reviews, and personal copies of placed skills.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/skills/install_skill.h"
#include "zevaved_core/sync/collection_key.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/groups.h"
#include "zevaved_core/sync/releases.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync {
class SyncEngine;
}

namespace zevaved_core::sync::groups {

// Kill points of crash tests: the pending apply and the placement row are
// stored and no entry is written yet; the k-th entry (from 1) is installed;
// the finished collection is stored and its agents are not connected yet.
inline constexpr std::string_view PLACEMENT_PENDING_STORED_POINT = "placement-pending-stored";
inline constexpr std::string_view PLACEMENT_ENTRY_APPLIED_PREFIX = "placement-entry-applied:";
inline constexpr std::string_view PLACEMENT_FINISHED_POINT = "placement-finished";

// What a destination check, an update plan and an apply refuse with.
inline constexpr std::string_view PLACEMENT_NOT_ABSOLUTE_TEXT = "the placement must be an absolute path";
inline constexpr std::string_view PLACEMENT_PARENT_TEXT = "the placement's parent folder must exist";
inline constexpr std::string_view PLACEMENT_NAME_TEXT = "invalid placement name";
inline constexpr std::string_view PLACEMENT_OVERLAPS_TEXT = "{} overlaps {}";
inline constexpr std::string_view PLACEMENT_ENGINE_STATE_TEXT = "the placement must not overlap engine state";
inline constexpr std::string_view AGENT_MAPPING_TEXT = "agent mapping {} cannot load a separate root";
inline constexpr std::string_view MANAGED_BY_OTHER_TEXT = "{} is managed by another collection";
inline constexpr std::string_view PLACEMENT_EXISTS_TEXT = "{} already exists; choose a new folder for this collection";
inline constexpr std::string_view ALREADY_PLACED_TEXT = "this collection is already placed on this device";
inline constexpr std::string_view UPDATE_WHERE_PLACED_TEXT = "update the collection where it is placed";
inline constexpr std::string_view NOT_OVERWRITTEN_TEXT = "{} {}; it is not overwritten";
inline constexpr std::string_view EDITED_AFTER_UNMANAGED_TEXT = "was edited after it stopped being managed";
inline constexpr std::string_view EDITED_LOCALLY_REASON_TEXT = "was edited or removed locally";
inline constexpr std::string_view OCCUPIED_TEXT = "is occupied by another folder";
inline constexpr std::string_view SUBSCRIPTION_CHANGED_TEXT = "the subscription changed; review again";
inline constexpr std::string_view PLACEMENT_CHANGED_TEXT = "the placement changed after review";
inline constexpr std::string_view CHOOSE_NEW_FOLDER_TEXT = "{}: {}; choose a new folder";
inline constexpr std::string_view PLACEMENT_REMOVED_TEXT = "{} was removed; it is not recreated";
inline constexpr std::string_view CHANGED_WHILE_UPDATING_TEXT = "{} changed while the update ran; it is not overwritten";

// A state an entry folder may be in: a bundle hash, or none for no folder.
using EntryState = std::optional<std::string>;

// What an update in place keeps, places and accepts, by lower-cased install
// name.
struct PlacementPlan {
  std::vector<OwnedEntry> kept;
  std::set<std::string> names;
  std::map<std::string, std::set<EntryState>> expected;
};

// The exact description of placing a release into a folder, as reviewed.
struct PlacementReview {
  ReleaseContent release;
  Subscription subscription;
  std::string destination;  // the real parent joined with the last component
  std::vector<zevaved_contracts::json::Value> agents;
  std::vector<OwnedEntry> kept;
  std::set<std::string> names;
  std::map<std::string, std::set<EntryState>> expected;
  std::optional<LocalCollection> previous;  // present for an update in place
  bool claude = true;
  bool codex = true;
};

// A personal copy of one managed entry, as reviewed.
struct PersonalCopyReview {
  wire::Account account;
  CollectionKey key;
  OwnedEntry entry;
  zevaved_contracts::Bundle bundle;  // the entry folder as read
  std::string name;
  bool modified = false;  // the folder differs from what was placed
};

// --- The registry of placements ---------------------------------------------
std::expected<void, SyncError> record_managed_placement(SyncEngine& engine, std::string_view path,
                                                        std::string_view account_id, std::string_view device_id,
                                                        const CollectionKey& key);
std::expected<bool, SyncError> managed_by_other_collection(SyncEngine& engine, std::string_view path,
                                                           const wire::Account& identity, const CollectionKey& key);
bool collection_placed_on_device(const std::map<std::string, LocalCollection>& collections, const CollectionKey& key);
// The first agent mapping that cannot load a separate root.
std::optional<zevaved_contracts::json::Value> mapping_without_separate_root(
    const std::vector<zevaved_contracts::json::Value>& agents);

// --- Destinations, plans and applying ---------------------------------------
std::expected<PlacementReview, SyncError> check_placement_destination(
    SyncEngine& engine, ReleaseContent release, Subscription subscription, std::string destination,
    std::vector<zevaved_contracts::json::Value> agents, std::optional<LocalCollection> previous);
std::expected<PlacementPlan, SyncError> plan_placement_update(SyncEngine& engine,
                                                              const std::vector<ReviewedSkill>& entries,
                                                              const LocalCollection& previous);
std::expected<void, SyncError> apply_placement(SyncEngine& engine, const PlacementReview& review);

// --- Reviews --------------------------------------------------------------
std::expected<PlacementReview, SyncError> review_placement(SyncEngine& engine, const CollectionKey& key,
                                                           std::string_view destination,
                                                           std::vector<zevaved_contracts::json::Value> agents);
std::expected<void, SyncError> approve_placement(SyncEngine& engine, const PlacementReview& review);
std::expected<ReleaseContent, SyncError> review_collection(SyncEngine& engine, const CollectionKey& key);
std::expected<ReleaseContent, SyncError> review_collection_release(SyncEngine& engine, const CollectionKey& key,
                                                                   std::string_view release_id);

// --- Personal copies --------------------------------------------------------
std::expected<PersonalCopyReview, SyncError> review_collection_personal_copy(SyncEngine& engine,
                                                                             const CollectionKey& key,
                                                                             std::string_view skill_id,
                                                                             std::string_view name);
std::expected<manage::InstalledSkill, SyncError> create_collection_personal_copy(SyncEngine& engine,
                                                                                 const PersonalCopyReview& review,
                                                                                 const std::filesystem::path& target,
                                                                                 bool claude, bool codex);

}  // namespace zevaved_core::sync::groups
