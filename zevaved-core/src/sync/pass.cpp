// One sync pass: the guards that decide whether it runs, its phases in
// order, and how its outcome lands in the partition and in the engine's
// schedule.
#include <algorithm>
#include <cmath>
#include <limits>

#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"

namespace zevaved_core::sync {

namespace {

bool remote_code_is(const SyncError& error, std::string_view code) {
  const wire::RemoteError* remote = error.remote_error();
  return remote && remote->code == code;
}

// Milliseconds from a delay in seconds, truncated toward zero; a delay past
// the 64-bit range is its largest value.
std::int64_t delay_ms(double seconds) {
  const double ms = std::trunc(seconds * 1000.0);
  if (!(ms < static_cast<double>(std::numeric_limits<std::int64_t>::max())))
    return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                       : std::numeric_limits<std::int64_t>::min();
  return sum;
}

}  // namespace

std::expected<void, SyncError> SyncEngine::synchronize(Trigger trigger) {
  // Leftover group links are retired first; only their failure is kept.
  group_detach_requires_recovery_ = !engine_.retire_group_links().has_value();
  if (sync_stopped_) return std::unexpected(SyncError::paused());
  if (trigger == Trigger::Scheduled && next_attempt_at_ && clock_->now_ms() < *next_attempt_at_) return {};
  ZV_TRY(begin());
  if (!partition_) return std::unexpected(SyncError::protocol("partition loaded by begin"));
  if (partition_->retryNotBefore && clock_->now_ms() < *partition_->retryNotBefore) return {};
  const std::uint64_t seen = generation();

  bool forbidden_groups = false;
  auto ran = run_pass(seen, forbidden_groups);
  if (!ran) return std::unexpected(record_pass_failure(std::move(ran.error()), seen));

  const std::int64_t now = clock_->now_ms();
  partition_->lastCompletedAt = now;
  partition_->retryCount = 0;
  partition_->retryNotBefore.reset();
  if (auto stored = persist(); !stored) return std::unexpected(record_pass_failure(std::move(stored.error()), seen));
  retry_count_ = 0;
  failure_code_ = forbidden_groups ? std::optional<std::string>("forbidden") : std::nullopt;
  next_attempt_at_ = saturating_add(now, PASS_INTERVAL_MS);
  return {};
}

std::expected<void, SyncError> SyncEngine::run_pass(std::uint64_t seen, bool& forbidden_groups) {
  auto still_current = [&]() -> std::expected<void, SyncError> {
    if (generation() != seen) return std::unexpected(SyncError::paused());
    return {};
  };

  if (partition_->authorizationStopped) return std::unexpected(SyncError::sign_in_required());
  ZV_TRY(require_no_incomplete_journal());

  detect_local_edits();
  ZV_TRY(persist());

  if (partition_->needsSnapshot) {
    ZV_TRY(pull_snapshot());
  } else if (auto pulled = pull_changes(); !pulled) {
    if (!remote_code_is(pulled.error(), "cursor_expired")) return std::unexpected(std::move(pulled.error()));
    // Continuity is lost: the snapshot is taken in this same pass.
    ZV_TRY(still_current());
    partition_->needsSnapshot = true;
    partition_->snapshot.reset();
    ZV_TRY(persist());
    ZV_TRY(pull_snapshot());
  }
  ZV_TRY(still_current());
  if (partition_->needsSnapshot)
    return std::unexpected(SyncError::unavailable(std::string(SNAPSHOT_INCOMPLETE_TEXT)));

  // Before the push: an upload held by a conflict settled elsewhere is let
  // go, and the apply step below brings its folder to the cloud's revision.
  ZV_TRY(follow_settled_conflicts());
  ZV_TRY(still_current());
  ZV_TRY(push_operations(false));
  ZV_TRY(still_current());
  ZV_TRY(apply_cloud_revisions());
  ZV_TRY(still_current());

  // The group part runs only where groups are available. A group refusal
  // of this account leaves the rest of the pass standing; it is noted once
  // the pass succeeds.
  forbidden_groups = false;
  if (groups_available_) {
    if (auto grouped = groups::synchronize_groups(*this); !grouped) {
      if (!remote_code_is(grouped.error(), "forbidden")) return std::unexpected(std::move(grouped.error()));
      forbidden_groups = true;
    }
    ZV_TRY(still_current());
  }

  ZV_TRY(queue_acknowledgement());
  ZV_TRY(push_operations(true));
  ZV_TRY(still_current());
  return {};
}

std::expected<void, SyncError> SyncEngine::queue_acknowledgement() {
  if (!partition_) return std::unexpected(SyncError::protocol("partition loaded by begin"));
  auto& p = *partition_;
  if (!p.cursor || p.needsSnapshot) return {};
  const bool queued = std::ranges::any_of(p.queue, [&](const partition::PendingOperation& op) {
    return op.kind == partition::PendingOperationKind::Ack && op.referenceID == p.cursor;
  });
  if (queued) return {};
  partition::PendingOperation ack;
  ack.id = ZV_TRY(wire::new_id());
  ack.keys = {ack.id};
  ack.kind = partition::PendingOperationKind::Ack;
  ack.referenceID = p.cursor;
  ack.base = wire::Base{0, std::nullopt};
  p.queue.push_back(std::move(ack));
  return persist();
}

SyncError SyncEngine::record_pass_failure(SyncError failure, std::uint64_t seen) {
  if (generation() != seen) return SyncError::paused();
  failure_code_ = failure.code();
  if (failure.kind() == SyncError::Kind::SignInRequired || remote_code_is(failure, "membership_revoked")) {
    partition_->authorizationStopped = true;
    sync_stopped_ = true;
  }
  if (is_retryable(true, partition_->needsSnapshot, failure)) {
    schedule_retry(failure);
  } else if (remote_code_is(failure, "forbidden")) {
    next_attempt_at_ = saturating_add(clock_->now_ms(), PASS_INTERVAL_MS);
  } else {
    sync_stopped_ = true;
    next_attempt_at_.reset();
  }
  // Nothing is stored while interrupted library work awaits recovery.
  if (!require_no_incomplete_journal()) return failure;
  if (auto stored = persist(); !stored) return std::move(stored.error());
  return failure;
}

void SyncEngine::schedule_retry(const SyncError& failure) {
  const std::uint32_t n = std::min(retry_count_ + 1, MAX_RETRY_COUNT);
  const double base = std::min(std::ldexp(1.0, static_cast<int>(n) - 1), 60.0);
  const wire::RemoteError* remote = failure.remote_error();
  const double after = remote && remote->retryAfterSeconds ? static_cast<double>(*remote->retryAfterSeconds) : 0.0;
  const double drawn = clock_->jitter();
  const double jitter = std::isnan(drawn) ? 0.0 : std::clamp(drawn, 0.0, 1.0);
  const double delay = std::max(std::max(base * jitter, 0.1), after);
  const std::int64_t at = saturating_add(clock_->now_ms(), delay_ms(delay));
  next_attempt_at_ = at;
  partition_->retryNotBefore = at;
  partition_->retryCount = n;
  retry_count_ = n;
}

}  // namespace zevaved_core::sync
