// The registry of placements, the destination check that every placement
// review and apply rests on, and the plan of an update in place.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sync_detail.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/install/review.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/names/text.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"

#include "../install/install_detail.h"

namespace zevaved_core::sync::groups {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;

namespace {

constexpr std::string_view kRecordPlacement =
    "INSERT INTO managed_placements (path, account_id, device_id, group_id, collection_id, active, updated_at)\n"
    "VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6)\n"
    "ON CONFLICT (path) DO UPDATE SET account_id = excluded.account_id, device_id = excluded.device_id,\n"
    "group_id = excluded.group_id, collection_id = excluded.collection_id, active = 1,\n"
    "updated_at = excluded.updated_at";
constexpr std::string_view kActiveRowAt =
    "SELECT account_id, device_id, group_id, collection_id FROM managed_placements\n"
    "WHERE path = ?1 AND active = 1";

SyncError unsafe(std::string message) { return SyncError::unsafe_filesystem(std::move(message)); }
using detail::conflict;

// The entries by lower-cased install name; the first of a name wins.
std::map<std::string, const OwnedEntry*> by_name(const std::vector<OwnedEntry>& entries) {
  std::map<std::string, const OwnedEntry*> out;
  for (const auto& entry : entries) out.emplace(manage::text::lower(entry.installName), &entry);
  return out;
}

// The destination split the way the check reads it: the folder above and the
// last component. Empty components (repeated or trailing slashes) carry no
// meaning; none remains for "/" itself.
struct SplitDestination {
  std::string parent;
  std::string name;
};

std::optional<SplitDestination> split_destination(std::string_view destination) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= destination.size()) {
    std::size_t end = destination.find('/', start);
    if (end == std::string_view::npos) end = destination.size();
    if (end > start) parts.push_back(destination.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  SplitDestination out;
  out.name = std::string(parts.back());
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    out.parent += '/';
    out.parent += parts[i];
  }
  if (out.parent.empty()) out.parent = "/";
  return out;
}

// The real path of an existing folder, or the system's reason it has none.
std::expected<std::string, SyncError> real_parent(const std::string& parent) {
  char resolved[PATH_MAX];
  if (::realpath(parent.c_str(), resolved) == nullptr) return std::unexpected(unsafe(std::strerror(errno)));
  return std::string(resolved);
}

}  // namespace

std::expected<void, SyncError> record_managed_placement(SyncEngine& engine, std::string_view path,
                                                        std::string_view account_id, std::string_view device_id,
                                                        const CollectionKey& key) {
  ZV_TRY(engine.engine().db().run(kRecordPlacement, path, account_id, device_id, key.groupId, key.collectionId,
                                  engine.now_seconds()));
  return {};
}

std::expected<bool, SyncError> managed_by_other_collection(SyncEngine& engine, std::string_view path,
                                                           const wire::Account& identity, const CollectionKey& key) {
  auto stmt = ZV_TRY(engine.engine().db().prepare(kActiveRowAt));
  ZV_TRY(stmt.bind(1, path));
  if (!ZV_TRY(stmt.step())) return false;
  return stmt.column_text(0) != identity.accountID || stmt.column_text(1) != identity.deviceID ||
         stmt.column_text(2) != key.groupId || stmt.column_text(3) != key.collectionId;
}

bool collection_placed_on_device(const std::map<std::string, LocalCollection>& collections, const CollectionKey& key) {
  for (const auto& [text, collection] : collections)
    if (collection.approved && collection.key.groupId == key.groupId &&
        collection.key.collectionId == key.collectionId)
      return true;
  return false;
}

std::optional<json::Value> mapping_without_separate_root(const std::vector<json::Value>& agents) {
  for (const auto& mapping : agents) {
    const json::Value* separate = mapping.is_object() ? mapping.find("supportsSeparateRoot") : nullptr;
    if (!separate || !separate->is_bool() || !separate->as_bool()) return mapping;
  }
  return std::nullopt;
}

std::expected<PlacementReview, SyncError> check_placement_destination(SyncEngine& engine, ReleaseContent release,
                                                                      Subscription subscription,
                                                                      std::string destination,
                                                                      std::vector<json::Value> agents,
                                                                      std::optional<LocalCollection> previous) {
  ZV_TRY(engine.require_no_incomplete_journal());
  if (destination.empty() || destination.front() != '/')
    return std::unexpected(unsafe(std::string(PLACEMENT_NOT_ABSOLUTE_TEXT)));

  const auto split = split_destination(destination);
  struct stat st{};
  if (!split || split->parent.find('\0') != std::string::npos || ::stat(split->parent.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode))
    return std::unexpected(unsafe(std::string(PLACEMENT_PARENT_TEXT)));
  const std::string parent = ZV_TRY(real_parent(split->parent));

  const std::string& name = split->name;
  if (name == "." || name == ".." || !zevaved_contracts::valid_utf8(name))
    return std::unexpected(unsafe(std::string(PLACEMENT_NAME_TEXT)));
  ZV_TRY(install::validate_destination_name(name));

  const fs::path placement = fs::path(parent) / name;
  const std::string placement_text = ZV_TRY(library::utf8_path(placement));

  if (auto overlap = ZV_TRY(library::check_root_overlap(engine.engine(), placement_text, library::kManagedKind)))
    return std::unexpected(unsafe(fill(PLACEMENT_OVERLAPS_TEXT, {placement_text, *overlap})));
  const fs::path& state = engine.engine().path();
  if (install::path_within(placement, state) || install::path_within(state, placement))
    return std::unexpected(unsafe(std::string(PLACEMENT_ENGINE_STATE_TEXT)));

  if (auto offending = mapping_without_separate_root(agents))
    return std::unexpected(conflict(fill(AGENT_MAPPING_TEXT, {json::write(*offending)})));

  const wire::Account identity = ZV_TRY(engine.partition_identity());
  if (ZV_TRY(managed_by_other_collection(engine, placement_text, identity, release.key)))
    return std::unexpected(conflict(fill(MANAGED_BY_OTHER_TEXT, {placement_text})));

  PlacementReview review;
  if (!previous) {
    if (manage::path_exists(placement))
      return std::unexpected(conflict(fill(PLACEMENT_EXISTS_TEXT, {placement_text})));
    if (!engine.partition()) return std::unexpected(SyncError::protocol("partition loaded by begin"));
    if (collection_placed_on_device(engine.partition()->groups.collections, release.key))
      return std::unexpected(conflict(std::string(ALREADY_PLACED_TEXT)));
    for (const auto& skill : release.skills) {
      const std::string lowered = manage::text::lower(skill.entry.installName);
      review.names.insert(lowered);
      review.expected[lowered] = {std::nullopt, skill.bundle.hash()};
    }
  } else {
    if (previous->destination != placement_text || !previous->approved)
      return std::unexpected(conflict(std::string(UPDATE_WHERE_PLACED_TEXT)));
    PlacementPlan plan = ZV_TRY(plan_placement_update(engine, release.skills, *previous));
    review.kept = std::move(plan.kept);
    review.names = std::move(plan.names);
    review.expected = std::move(plan.expected);
    if (previous->connect) {
      review.claude = previous->connect->claude;
      review.codex = previous->connect->codex;
    }
  }
  review.release = std::move(release);
  review.subscription = std::move(subscription);
  review.destination = placement_text;
  review.agents = std::move(agents);
  review.previous = std::move(previous);
  return review;
}

std::expected<PlacementPlan, SyncError> plan_placement_update(SyncEngine& engine,
                                                              const std::vector<ReviewedSkill>& entries,
                                                              const LocalCollection& previous) {
  const fs::path placement(previous.destination.value_or(std::string()));
  const auto managed = by_name(previous.entries);
  const auto unmanaged = by_name(previous.unmanaged);
  static const std::map<std::string, std::string> kNoTargets;
  const auto& targets = previous.pendingApply ? previous.pendingApply->targets : kNoTargets;

  PlacementPlan plan;
  for (const auto& skill : entries) plan.names.insert(manage::text::lower(skill.entry.installName));

  for (const auto& skill : entries) {
    const std::string& install_name = skill.entry.installName;
    const std::string lowered = manage::text::lower(install_name);
    std::set<EntryState> acceptable{skill.bundle.hash()};
    if (auto t = targets.find(lowered); t != targets.end()) acceptable.insert(t->second);
    const auto m = managed.find(lowered);
    const auto u = unmanaged.find(lowered);
    if (m != managed.end()) {
      acceptable.insert(m->second->bundleHash);
    } else if (u != unmanaged.end()) {
      acceptable.insert(u->second->bundleHash);
      acceptable.insert(std::nullopt);
    } else {
      acceptable.insert(std::nullopt);
    }

    const EntryState state = ZV_TRY(engine.current_bundle_hash(placement, install_name));
    if (!acceptable.contains(state)) {
      const std::string_view reason = u != unmanaged.end() ? EDITED_AFTER_UNMANAGED_TEXT
                                      : m != managed.end()   ? EDITED_LOCALLY_REASON_TEXT
                                                             : OCCUPIED_TEXT;
      return std::unexpected(conflict(fill(NOT_OVERWRITTEN_TEXT, {install_name, reason})));
    }
    plan.expected[lowered] = std::move(acceptable);
  }

  // Entries the user keeps without management: still there, whatever they
  // hold now.
  for (const auto& entry : previous.unmanaged)
    if (!plan.names.contains(manage::text::lower(entry.installName)) &&
        manage::path_exists(placement / entry.installName))
      plan.kept.push_back(entry);

  std::vector<OwnedEntry> dropped;
  std::set<std::string> dropped_names;
  for (const auto& entry : previous.entries) {
    std::string lowered = manage::text::lower(entry.installName);
    if (plan.names.contains(lowered)) continue;
    dropped.push_back(entry);
    dropped_names.insert(std::move(lowered));
  }
  // A collection that never had entries or an applied release has nothing
  // placed to prove; its folder may not even exist yet when a first apply
  // was interrupted before making it.
  if (!previous.entries.empty() || previous.appliedReleaseId)
    ZV_TRY(engine.check_placement_unchanged(previous, &dropped_names));
  plan.kept.insert(plan.kept.end(), dropped.begin(), dropped.end());

  // What an interrupted apply left in place: kept when it holds exactly
  // what that apply meant to write there.
  for (const auto& [name, hash] : targets) {
    if (plan.names.contains(name) || managed.contains(name)) continue;
    const bool already_kept = std::ranges::any_of(
        plan.kept, [&](const OwnedEntry& entry) { return manage::text::lower(entry.installName) == name; });
    if (already_kept) continue;
    const EntryState state = ZV_TRY(engine.current_bundle_hash(placement, name));
    if (state != hash) continue;
    const std::string path = ZV_TRY(library::utf8_path(placement / name));
    plan.kept.push_back(OwnedEntry{"", "", name, path, hash});
  }
  return plan;
}

}  // namespace zevaved_core::sync::groups
