// The group part of a sync pass: subscriptions refreshed, queued writes
// sent, every approved placement brought to the release its subscription
// asks for, a rollout report per collection, the links of stopped
// collections retired, and a second send so that this pass's reports go
// out in this pass.
//
// A failure that belongs to one collection's placement is kept on that
// collection (and reported through its rollout report); any other failure
// ends the pass. Each change is stored as it is made, so an interrupted
// pass leaves the partition consistent up to its last finished step.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_core/sync/placements.h"

namespace zevaved_core::sync::groups {

namespace {

using detail::kLoadedByBegin;
constexpr std::string_view kCollectionInvariant = "collection";

// How a failed placement step shows on its collection.
struct FailureRow {
  std::string_view status;
  std::string_view code;
};

// The row for a failure that belongs to the collection; none for a failure
// that ends the pass.
std::optional<FailureRow> placement_failure_row(const SyncError& error) {
  switch (error.kind()) {
    case SyncError::Kind::InvalidBundle: return FailureRow{"failed", "invalid_bundle"};
    case SyncError::Kind::UnsafeFilesystem: return FailureRow{"conflict", "placement_changed"};
    case SyncError::Kind::RecoveryRequired: return FailureRow{"failed", "recovery_required"};
    case SyncError::Kind::LocalConflict: return FailureRow{"conflict", "local_edits"};
    case SyncError::Kind::Local:
      switch (error.local_error()->kind()) {
        case ErrorKind::InvalidInput:
        case ErrorKind::Unsupported:
        case ErrorKind::Internal: return FailureRow{"failed", "local_failure"};
        case ErrorKind::ReviewStale: return FailureRow{"conflict", "local_edits"};
        case ErrorKind::RecoveryRequired: return FailureRow{"failed", "recovery_required"};
        default: return std::nullopt;
      }
    default: return std::nullopt;
  }
}

LocalCollection* stored_collection(SyncEngine& engine, std::string_view key_text) {
  auto& collections = engine.partition()->groups.collections;
  auto found = collections.find(std::string(key_text));
  return found == collections.end() ? nullptr : &found->second;
}

// Brings one approved placement (`c`, a copy taken at the start of its
// step) to the release its subscription asks for. `seen` is the generation
// the pass started with.
std::expected<void, SyncError> update_collection_placement(SyncEngine& engine, const LocalCollection& c,
                                                           std::uint64_t seen, std::string_view key_text) {
  if (c.appliedReleaseId && *c.appliedReleaseId == c.subscription.desiredReleaseId && !c.pendingApply) {
    // The wanted release is in place: check it is still as placed, keep
    // its agents connected, and lift a conflict whose edits are gone.
    ZV_TRY(engine.check_placement_unchanged(c, nullptr));
    ZV_TRY(engine.connect_collection_agents(key_text));
    if (c.status == "conflict" && c.failureCode == "local_edits") {
      LocalCollection* stored = stored_collection(engine, key_text);
      if (!stored) return std::unexpected(SyncError::protocol(std::string(kCollectionInvariant)));
      stored->status = "updated";
      stored->failureCode.reset();
      ZV_TRY(engine.persist());
    }
    return {};
  }

  // Every check of the download and the plan holds here as in a reviewed
  // placement: the subscriber consented to the release, not to its bytes.
  ReleaseContent release = ZV_TRY(engine.fetch_collection_release(c.key, c.subscription.desiredReleaseId));
  ZV_TRY(engine.check_generation(seen));
  ZV_TRY(refresh_subscriptions(engine));
  ZV_TRY(engine.check_generation(seen));

  const LocalCollection* fresh = stored_collection(engine, key_text);
  // Gone, no longer approved, or its subscription moved while the release
  // was downloading: a later pass places what is wanted then.
  if (!fresh || !fresh->approved || fresh->subscription != c.subscription) return {};
  const LocalCollection f = *fresh;
  PlacementReview plan = ZV_TRY(check_placement_destination(engine, std::move(release), f.subscription,
                                                            f.destination.value_or(std::string()), f.agents, f));
  return apply_placement(engine, plan);
}

// Keeps a placement failure on its collection when the failure belongs to
// it; answers the failure that ends the pass otherwise.
std::expected<void, SyncError> record_placement_failure(SyncEngine& engine, SyncError failure, std::uint64_t seen,
                                                        std::string_view key_text) {
  ZV_TRY(engine.check_generation(seen));
  // Interrupted library work turns any failure into the pass's failure.
  ZV_TRY(engine.require_no_incomplete_journal());
  const std::optional<FailureRow> row = placement_failure_row(failure);
  if (!row) return std::unexpected(std::move(failure));
  if (LocalCollection* stored = stored_collection(engine, key_text)) {
    stored->status = std::string(row->status);
    stored->failureCode = std::string(row->code);
    ZV_TRY(engine.persist());
  }
  return {};
}

}  // namespace

std::expected<void, SyncError> synchronize_groups(SyncEngine& engine) {
  if (!engine.partition()) return std::unexpected(SyncError::protocol(std::string(kLoadedByBegin)));
  const std::uint64_t seen = engine.generation();

  ZV_TRY(refresh_subscriptions(engine));
  ZV_TRY(engine.check_generation(seen));
  ZV_TRY(send_group_operations(engine));
  ZV_TRY(engine.check_generation(seen));
  ZV_TRY(refresh_subscriptions(engine));
  ZV_TRY(engine.check_generation(seen));

  // The walk follows the keys as they are now: collections added on the
  // way wait for the next pass, removed ones are skipped.
  std::vector<std::string> keys;
  for (const auto& [text, collection] : engine.partition()->groups.collections) keys.push_back(text);

  for (const std::string& key_text : keys) {
    const LocalCollection* found = stored_collection(engine, key_text);
    if (!found) continue;
    const LocalCollection c = *found;

    if (c.status == "stopped") {
      if (!c.connection.links.empty() || !c.connection.codexOff.empty())
        ZV_TRY(engine.connect_collection_agents(key_text));
      continue;
    }
    if (c.approved && c.destination) {
      if (auto placed = update_collection_placement(engine, c, seen, key_text); !placed)
        ZV_TRY(record_placement_failure(engine, std::move(placed.error()), seen, key_text));
    }
    ZV_TRY(queue_rollout_report(engine, key_text));
  }

  ZV_TRY(send_group_operations(engine));
  return engine.check_generation(seen);
}

}  // namespace zevaved_core::sync::groups
