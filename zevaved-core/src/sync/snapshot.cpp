// The full snapshot of the cloud library: staged page by page in the
// partition so that an interrupted one resumes where it stopped, then
// adopted at once and followed by the change feed.
#include <algorithm>
#include <unordered_set>

#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync {

namespace {

constexpr std::size_t kMaxSnapshotPages = 100;
constexpr std::size_t kMaxSnapshotSkills = 10'000;
constexpr std::string_view kSnapshotPath = "/sync/snapshot";
constexpr std::string_view kCursorExpired = "cursor_expired";
constexpr std::string_view kRequiresReview = "snapshot_requires_review";
constexpr std::string_view kAbsentFromSnapshot = "absent_from_snapshot";

bool cursor_expired(const SyncError& error) {
  const wire::RemoteError* remote = error.remote_error();
  return remote && remote->code == kCursorExpired;
}

using detail::protocol;

// The page's own checks, before anything of it is staged.
bool page_holds(const wire::Snapshot& page) {
  const std::size_t items = page.skills.size() + page.memberships.size() + page.subscriptions.size();
  const std::optional<std::string>& cursor = page.nextPageCursor ? page.nextPageCursor : page.changeCursor;
  return wire::valid_id(page.snapshotId) && items <= MAX_PAGE_ITEMS &&
         page.nextPageCursor.has_value() != page.changeCursor.has_value() && valid_cursor(*cursor);
}

template <class T>
void append(std::vector<T>& to, std::vector<T>& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

}  // namespace

std::expected<void, SyncError> SyncEngine::pull_snapshot() {
  const std::uint64_t seen = generation_->load();
  if (!account_ || !partition_) return std::unexpected(SyncError::account_required());

  for (std::size_t page_number = 1;; ++page_number) {
    std::vector<std::pair<std::string, std::string>> query;
    if (partition_->snapshot && partition_->snapshot->next) query.emplace_back("cursor", *partition_->snapshot->next);
    auto body = get(kSnapshotPath, query);
    if (!body) {
      if (!cursor_expired(body.error())) return std::unexpected(std::move(body).error());
      if (generation_->load() != seen) return std::unexpected(SyncError::paused());
      // The service forgot this snapshot: the next attempt starts anew.
      partition_->snapshot.reset();
      ZV_TRY(persist());
      return std::unexpected(std::move(body).error());
    }
    wire::Snapshot page = ZV_TRY(decode_response<wire::Snapshot>(*body));
    if (generation_->load() != seen) return std::unexpected(SyncError::paused());
    if (!page_holds(page)) return std::unexpected(protocol(SNAPSHOT_PAGE_TEXT));
    for (const wire::CloudSkill& skill : page.skills) ZV_TRY(skill.validate(*account_));

    // Checked against the staged pages before any of it is staged.
    const partition::SnapshotProgress* staged = partition_->snapshot ? &*partition_->snapshot : nullptr;
    if (staged && (staged->id != page.snapshotId || staged->expiresAt != page.expiresAt))
      return std::unexpected(protocol(SNAPSHOT_CHANGED_TEXT));
    if (staged && page.nextPageCursor && std::ranges::find(staged->visited, *page.nextPageCursor) != staged->visited.end())
      return std::unexpected(protocol(SNAPSHOT_CURSOR_REPEATED_TEXT));
    const std::size_t staged_skills = staged ? staged->skills.size() : 0;
    if (staged_skills + page.skills.size() > kMaxSnapshotSkills) return std::unexpected(protocol(SNAPSHOT_SKILLS_TEXT));
    std::unordered_set<std::string_view> ids;
    ids.reserve(staged_skills + page.skills.size());
    if (staged)
      for (const auto& skill : staged->skills) ids.insert(skill.skillId);
    for (const auto& skill : page.skills)
      if (!ids.insert(skill.skillId).second) return std::unexpected(protocol(SNAPSHOT_SKILLS_TEXT));

    if (!staged) {
      partition_->snapshot.emplace();
      partition_->snapshot->id = page.snapshotId;
      partition_->snapshot->expiresAt = page.expiresAt;
    }
    partition::SnapshotProgress& progress = *partition_->snapshot;
    if (page.nextPageCursor) progress.visited.push_back(*page.nextPageCursor);
    append(progress.skills, page.skills);
    append(progress.memberships, page.memberships);
    append(progress.subscriptions, page.subscriptions);
    progress.next = page.nextPageCursor;

    if (page.changeCursor) {
      partition::SnapshotProgress done = std::move(*partition_->snapshot);
      partition_->snapshot.reset();
      partition_->cloud.clear();
      for (auto& skill : done.skills) {
        std::string id = skill.skillId;
        partition_->cloud.emplace(std::move(id), std::move(skill));
      }
      partition_->memberships = std::move(done.memberships);
      partition_->subscriptions = std::move(done.subscriptions);
      partition_->cursor = std::move(page.changeCursor);
      partition_->lastSequence.reset();
      adopt_snapshot();
      partition_->needsSnapshot = false;
      ZV_TRY(persist());

      auto changes = pull_changes();
      if (!changes) {
        if (!cursor_expired(changes.error())) return changes;
        if (generation_->load() != seen) return std::unexpected(SyncError::paused());
        partition_->needsSnapshot = true;
        ZV_TRY(persist());
        return changes;
      }
      if (generation_->load() != seen) return std::unexpected(SyncError::paused());
      return {};
    }

    ZV_TRY(persist());
    zevaved_platform::fault::crash_point(SNAPSHOT_PAGE_STORED_POINT);
    if (page_number == kMaxSnapshotPages)
      return std::unexpected(SyncError::unavailable(std::string(SNAPSHOT_PAGE_BUDGET_TEXT)));
  }
}

void SyncEngine::adopt_snapshot() {
  partition::Partition& p = *partition_;
  p.groups.continuityLost = true;
  using Kind = partition::PendingOperationKind;
  std::erase_if(p.queue, [](const partition::PendingOperation& op) { return op.kind == Kind::Ack; });

  for (partition::PendingOperation& op : p.queue) {
    if (!op.skillID || op.blocked || op.uncertain) continue;
    auto found = p.cloud.find(*op.skillID);
    bool holds = true;
    if (found != p.cloud.end()) {
      const wire::CloudSkill& record = found->second;
      holds = op.base.version == record.version && op.base.revisionId == record.currentRevisionId &&
              (record.state == "active" || op.kind == Kind::Restore);
    } else {
      // A skill the service never accepted cannot be missing from it.
      holds = op.base.version == 0;
    }
    if (!holds) op.blocked = std::string(kRequiresReview);
  }

  const auto operations = queue_by_skill();
  static const std::vector<std::size_t> kNone;
  for (auto& [id, state] : p.mappings) {
    if (auto found = p.cloud.find(id); found != p.cloud.end()) {
      auto ops = operations.find(id);
      note_cloud_skill(found->second, ops == operations.end() ? kNone : ops->second);
    } else if (state.base.version > 0) {
      state.status = partition::SkillStatus::RecoveryRequired;
      state.failureCode = std::string(kAbsentFromSnapshot);
    }
  }
}

}  // namespace zevaved_core::sync
