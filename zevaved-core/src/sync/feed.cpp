// The change feed: the cloud view kept up to date page by page, and one
// cloud skill record carried into its mapping.
#include <algorithm>
#include <array>

#include "sync_detail.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::size_t kMaxFeedPages = 100;
constexpr std::string_view kChangesPath = "/sync/changes";
constexpr std::string_view kCloudDeleted = "cloud_deleted";

// Personal skill events are fetched; these are kept for their own readers.
constexpr std::array<std::string_view, 6> kDeferredKinds = {
    "group.changed",       "conflict.changed",     "membership.revoked",
    "publication.changed", "collection.published", "subscription.changed",
};

bool is_skill_kind(std::string_view kind) { return kind == "skill.changed" || kind == "skill.deleted"; }

// 1 to 20 ASCII digits, the first not 0.
bool valid_sequence(std::string_view sequence) {
  return !sequence.empty() && sequence.size() <= 20 && sequence.front() != '0' &&
         std::ranges::all_of(sequence, [](char c) { return c >= '0' && c <= '9'; });
}

// Both valid sequences: a shorter text is the smaller number.
bool sequence_after(std::string_view next, std::string_view prev) {
  return next.size() != prev.size() ? next.size() > prev.size() : next > prev;
}

using detail::protocol;

}  // namespace

SyncError event_version_error() { return protocol(EVENT_VERSION_TEXT); }

std::expected<void, SyncError> SyncEngine::pull_changes() {
  const std::uint64_t seen = generation_->load();
  if (!account_ || !partition_) return std::unexpected(SyncError::account_required());

  for (std::size_t page_number = 1;; ++page_number) {
    const std::optional<std::string>& cursor = partition_->cursor;
    if (!cursor || !valid_cursor(*cursor)) return std::unexpected(protocol(NO_CHANGE_CURSOR_TEXT));
    const std::string sent = *cursor;
    const std::string body = ZV_TRY(get(kChangesPath, {{"cursor", sent}}));
    wire::Changes page = ZV_TRY(decode_response<wire::Changes>(body));
    if (generation_->load() != seen) return std::unexpected(SyncError::paused());
    if (!valid_cursor(page.nextCursor) || page.events.size() > MAX_PAGE_ITEMS ||
        (page.hasMore && page.nextCursor == sent))
      return std::unexpected(protocol(CHANGE_PAGE_TEXT));

    // Nothing of the page reaches the partition until every event passed.
    std::map<std::string, wire::CloudSkill> fetched;
    std::vector<json::Value> deferred;
    std::optional<std::string> prev = partition_->lastSequence;
    for (const wire::Event& event : page.events) {
      if (!valid_sequence(event.sequence) || !wire::valid_id(event.entityId) ||
          (prev && !sequence_after(event.sequence, *prev)))
        return std::unexpected(protocol(CHANGE_SEQUENCE_TEXT));
      prev = event.sequence;

      if (!is_skill_kind(event.kind) || event.groupId) {
        if (!is_skill_kind(event.kind) && std::ranges::find(kDeferredKinds, event.kind) == kDeferredKinds.end())
          return std::unexpected(SyncError::protocol(zevaved_contracts::fill(UNKNOWN_EVENT_KIND_TEXT, {event.kind})));
        deferred.push_back(event.serialize());
        continue;
      }
      wire::CloudSkill skill = ZV_TRY(fetch_json<wire::CloudSkill>("/skills/" + event.entityId));
      if (generation_->load() != seen) return std::unexpected(SyncError::paused());
      ZV_TRY(skill.validate(*account_));
      if (!event.version) return std::unexpected(event_version_error());
      if (skill.skillId != event.entityId || skill.version < *event.version)
        return std::unexpected(protocol(CHANGED_SKILL_TEXT));
      fetched.insert_or_assign(skill.skillId, std::move(skill));
    }

    for (auto& [id, skill] : fetched) partition_->cloud.insert_or_assign(id, std::move(skill));
    // Only group work takes deferred notifications out; without it they
    // would pile up until sync stopped for good. Past the bound the oldest
    // go, and group state must then be rebuilt as after a snapshot.
    auto& kept = partition_->deferred;
    kept.insert(kept.end(), std::make_move_iterator(deferred.begin()), std::make_move_iterator(deferred.end()));
    if (kept.size() > MAX_DEFERRED_NOTIFICATIONS) {
      kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(kept.size() - MAX_DEFERRED_NOTIFICATIONS));
      partition_->groups.continuityLost = true;
    }
    const auto operations = queue_by_skill();
    static const std::vector<std::size_t> kNone;
    for (const auto& [id, skill] : partition_->cloud) {
      auto found = operations.find(id);
      note_cloud_skill(skill, found == operations.end() ? kNone : found->second);
    }
    partition_->cursor = page.nextCursor;
    partition_->lastSequence = std::move(prev);
    ZV_TRY(persist());
    zevaved_platform::fault::crash_point(FEED_PAGE_STORED_POINT);

    if (!page.hasMore) return {};
    if (page_number == kMaxFeedPages) return std::unexpected(SyncError::unavailable(std::string(CHANGE_PAGE_BUDGET_TEXT)));
  }
}

std::map<std::string, std::vector<std::size_t>, std::less<>> SyncEngine::queue_by_skill() const {
  std::map<std::string, std::vector<std::size_t>, std::less<>> out;
  if (!partition_) return out;
  for (std::size_t i = 0; i < partition_->queue.size(); ++i)
    if (const auto& skill = partition_->queue[i].skillID) out[*skill].push_back(i);
  return out;
}

void SyncEngine::note_cloud_skill(const wire::CloudSkill& skill) {
  const auto operations = queue_by_skill();
  auto found = operations.find(skill.skillId);
  note_cloud_skill(skill, found == operations.end() ? std::vector<std::size_t>{} : found->second);
}

void SyncEngine::note_cloud_skill(const wire::CloudSkill& skill, const std::vector<std::size_t>& operations) {
  // Looked up by the record's own id: the feed notes every cloud skill on
  // every page, and `mapping` would copy the id for each.
  if (!partition_) return;
  auto found = partition_->mappings.find(skill.skillId);
  if (found == partition_->mappings.end()) return;
  partition::SkillState* state = &found->second;
  state->desiredRevisionID = skill.currentRevisionId;
  if (!state->enabled) return;
  auto& queue = partition_->queue;
  if (skill.state == "active") {
    if (std::ranges::any_of(operations, [&](std::size_t i) { return queue[i].blocked.has_value(); }))
      state->status = partition::SkillStatus::Conflict;
    return;
  }
  state->status = partition::SkillStatus::CloudDeleted;
  for (std::size_t i : operations) {
    auto& operation = queue[i];
    if (operation.kind != partition::PendingOperationKind::Restore && !operation.uncertain)
      operation.blocked = std::string(kCloudDeleted);
  }
}

}  // namespace zevaved_core::sync
