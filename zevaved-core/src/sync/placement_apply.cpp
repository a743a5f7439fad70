// Applying a reviewed release into its placement folder.
//
// The collection records what it is about to write (`pendingApply`) and the
// placement row reserves the folder in one commit before any entry is
// touched, and every entry is written through the engine's install journal.
// So an apply cut short anywhere is finished by reviewing and applying the
// collection again, as an update of what it already placed.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sync_detail.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/db.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/names/text.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_core/sync/placements.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync::groups {

namespace fs = std::filesystem;
using zevaved_contracts::fill;

namespace {

using detail::conflict;
SyncError subscription_changed() { return conflict(std::string(SUBSCRIPTION_CHANGED_TEXT)); }

// The review still describes this account, device, collection and
// subscription, and the release it places is the one the subscription
// desires.
std::expected<void, SyncError> reprove_subscription(SyncEngine& engine, const PlacementReview& review) {
  const auto& account = engine.account();
  const wire::Account& reviewed = review.release.account;
  if (!account || account->accountID != reviewed.accountID || account->deviceID != reviewed.deviceID)
    return std::unexpected(subscription_changed());
  const auto& collections = engine.partition()->groups.collections;
  auto found = collections.find(review.release.key.map_key());
  if (found == collections.end() || found->second.subscription != review.subscription ||
      review.release.release.releaseId != review.subscription.desiredReleaseId)
    return std::unexpected(subscription_changed());
  return {};
}

// Creates the placement folder itself (its parent exists), with the
// default permissions.
std::expected<void, SyncError> make_placement_folder(const fs::path& placement, std::string_view placement_text) {
  if (::mkdir(placement.c_str(), 0777) != 0 && errno != EEXIST)
    return std::unexpected(conflict(fill(CHOOSE_NEW_FOLDER_TEXT, {placement_text, std::strerror(errno)})));
  return {};
}

// Writes one release entry into the placement unless it already holds it.
std::expected<void, SyncError> place_entry(SyncEngine& engine, const PlacementReview& review,
                                           const fs::path& placement, const ReviewedSkill& skill,
                                           const std::string& expected) {
  const std::string& name = skill.entry.installName;
  if (ZV_TRY(engine.current_bundle_hash(placement, name)) == expected) return {};
  const std::string changed = fill(CHANGED_WHILE_UPDATING_TEXT, {name});

  const install::InstallReview planned =
      ZV_TRY(engine.engine().review_install(install::ReviewSource::bundle(skill.bundle), placement, name,
                                            library::kManagedKind));
  // Read again right before the write: an edit made since the plan is never
  // overwritten.
  const EntryState state = ZV_TRY(engine.current_bundle_hash(placement, name));
  auto acceptable = review.expected.find(manage::text::lower(name));
  if (acceptable == review.expected.end() || !acceptable->second.contains(state))
    return std::unexpected(conflict(changed));
  auto installed = engine.engine().apply_install(planned.review_id);
  if (!installed) {
    if (installed.error().kind() == ErrorKind::ReviewStale) return std::unexpected(conflict(changed));
    return std::unexpected(SyncError(std::move(installed.error())));
  }
  return {};
}

}  // namespace

std::expected<void, SyncError> apply_placement(SyncEngine& engine, const PlacementReview& review) {
  ZV_TRY(engine.require_no_incomplete_journal());
  if (!engine.partition()) return std::unexpected(SyncError::protocol("partition loaded by begin"));
  ZV_TRY(reprove_subscription(engine, review));

  const PlacementReview fresh =
      ZV_TRY(check_placement_destination(engine, review.release, review.subscription, review.destination,
                                         review.agents, review.previous));
  // The fresh destination is compared too: a parent swapped for a link
  // since the review would otherwise send the writes somewhere unchecked.
  if (fresh.destination != review.destination || fresh.kept != review.kept || fresh.names != review.names ||
      fresh.expected != review.expected)
    return std::unexpected(conflict(std::string(PLACEMENT_CHANGED_TEXT)));

  const fs::path placement(review.destination);
  const std::string placement_text = ZV_TRY(library::utf8_path(placement));
  const wire::Account identity = ZV_TRY(engine.partition_identity());
  const std::string key_text = review.release.key.map_key();
  const std::string& release_id = review.release.release.releaseId;

  // What is about to be written, and the folder's reservation, are stored
  // together: a crash between two commits would leave a collection that
  // claims a placement no row reserves, which no later apply could prove.
  {
    auto& collections = engine.partition()->groups.collections;
    LocalCollection& collection = collections.at(key_text);
    const LocalCollection before = collection;
    collection.destination = placement_text;
    collection.agents = review.agents;
    collection.connect = manage::Agents{review.claude, review.codex};
    PendingPlacement pending{release_id, {}};
    if (collection.pendingApply) pending.targets = collection.pendingApply->targets;
    for (const auto& skill : review.release.skills)
      pending.targets[manage::text::lower(skill.entry.installName)] = skill.bundle.hash();
    collection.pendingApply = std::move(pending);
    if (!review.previous) {
      collection.entries.clear();
      collection.unmanaged.clear();
      collection.appliedReleaseId.reset();
      collection.status = "pending";
      collection.failureCode.reset();
    }
    collection.approved = true;

    auto store = [&]() -> std::expected<void, SyncError> {
      auto transaction = ZV_TRY(Transaction::begin(engine.engine().db(), Transaction::Mode::Immediate));
      ZV_TRY(engine.persist());
      ZV_TRY(record_managed_placement(engine, placement_text, identity.accountID, identity.deviceID,
                                      review.release.key));
      ZV_TRY(transaction.commit());
      return {};
    };
    if (auto stored = store(); !stored) {
      engine.partition()->groups.collections.at(key_text) = before;
      return stored;
    }
  }
  zevaved_platform::fault::crash_point(PLACEMENT_PENDING_STORED_POINT);

  if (!manage::path_exists(placement)) {
    const LocalCollection& collection = engine.partition()->groups.collections.at(key_text);
    const bool ever_placed = !collection.entries.empty() || collection.appliedReleaseId.has_value();
    if (review.previous && ever_placed)
      return std::unexpected(conflict(fill(PLACEMENT_REMOVED_TEXT, {placement_text})));
    ZV_TRY(make_placement_folder(placement, placement_text));
  }

  std::vector<OwnedEntry> entries;
  std::size_t k = 0;
  for (const auto& skill : review.release.skills) {
    const std::string expected = skill.bundle.hash();
    ZV_TRY(place_entry(engine, review, placement, skill, expected));
    const std::string path = ZV_TRY(library::utf8_path(placement / skill.entry.installName));
    entries.push_back(
        OwnedEntry{skill.entry.skillId, skill.entry.revisionId, skill.entry.installName, path, expected});
    zevaved_platform::fault::crash_point(std::string(PLACEMENT_ENTRY_APPLIED_PREFIX) + std::to_string(++k));
  }

  {
    LocalCollection& collection = engine.partition()->groups.collections.at(key_text);
    collection.approved = true;
    collection.appliedReleaseId = release_id;
    collection.entries = std::move(entries);
    collection.unmanaged = review.kept;
    collection.status = "updated";
    collection.failureCode.reset();
    collection.pendingApply.reset();
  }
  ZV_TRY(engine.persist());
  zevaved_platform::fault::crash_point(PLACEMENT_FINISHED_POINT);
  ZV_TRY(engine.connect_collection_agents(key_text));
  return queue_rollout_report(engine, key_text);
}

}  // namespace zevaved_core::sync::groups
