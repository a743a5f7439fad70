// The cloud history of a synced skill: pages of revisions and conflicts, previews, restore and conflict decisions.
#include <algorithm>

#include "groups/group_host_reading.h"
#include "ruroz_native_account/host_sync_mapping.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

namespace {

// One page request of a history list; the cursor goes along only when there
// is one. Built outside the coroutine that awaits it: g++ 12 mishandles
// argument temporaries made inside a co_await expression.
auto pageRequest(EngineClient& client, std::string_view method, const std::string& skillID,
                 const std::optional<std::string>& cursor) {
  JSONValue::Object params{{"skillId", JSONValue(skillID)}};
  if (cursor) params.insert_or_assign("cursor", JSONValue(*cursor));
  return tasks::hostCall(client, std::string(method), JSONValue(std::move(params)));
}

std::unexpected<AppFailure> cancelledStep() { return std::unexpected(AppFailure(TaskCancelled{})); }

// The page's list read whole, or the reading error; the next cursor only
// when the host sent a text, so anything else ends the list.
template <class T>
struct Page {
  std::vector<T> items;
  std::optional<std::string> next;
};
template <class T>
AppResult<Page<T>> readPage(const JSONValue& reply, std::string_view list) {
  auto items = group_reading::decodeList<T>(reply[list]);
  if (!items) return std::unexpected(items.error());
  return Page<T>{std::move(*items), reply["nextCursor"].string()};
}

template <class T>
std::vector<T> appended(std::vector<T> list, std::vector<T> page) {
  list.insert(list.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
  return list;
}

auto restoreRequest(EngineClient& client, const std::string& skillID, const std::string& revisionID) {
  return tasks::hostCall(client, "sync.restore", JSONValue::object({{"skillId", skillID}, {"revisionId", revisionID}}));
}

}  // namespace

void PersonalSyncSession::openHistory(const SyncCloudSkill& skill) {
  // Cleared and set even when the first page step is refused as busy: the
  // view shows the skill it opened, with empty lists until a later step.
  clearHistory();
  setHistorySkill(skill);
  perform([this, skill] { return hostLoadMoreHistory(skill); });
}

void PersonalSyncSession::loadMoreHistory() {
  if (!historySkill_) return;
  perform([this, skill = *historySkill_] { return hostLoadMoreHistory(skill); });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostLoadMoreHistory(SyncCloudSkill skill) {
  if (!host_) co_return std::unexpected(AppFailure(EngineError::bundledHostMissing()));
  // A page belongs to the history it was asked for: one closed or replaced
  // by another skill's meanwhile keeps nothing of it.
  auto stillOpen = [&] { return historySkill_ && historySkill_->skillId == skill.skillId; };

  // An empty list counts as not loaded; a complete one is not asked again.
  if (revisions_.empty() || revisionCursor_) {
    auto request = pageRequest(*host_, "sync.history", skill.skillId, revisionCursor_);
    auto reply = co_await request;
    if (!reply) co_return std::unexpected(AppFailure(reply.error()));
    const bool cancelled = co_await tasks::cancelled();
    if (cancelled) co_return cancelledStep();
    auto page = readPage<SyncRevision>(*reply, "revisions");
    if (!page) co_return std::unexpected(page.error());
    if (!stillOpen()) co_return succeeded;
    // The cursor moves before the list's signal, so a view redrawing on it
    // already sees whether more pages follow.
    revisionCursor_ = std::move(page->next);
    setRevisions(appended(revisions_, std::move(page->items)));
  }

  if (conflicts_.empty() || conflictCursor_) {
    auto request = pageRequest(*host_, "sync.conflicts", skill.skillId, conflictCursor_);
    auto reply = co_await request;
    if (!reply) co_return std::unexpected(AppFailure(reply.error()));
    const bool cancelled = co_await tasks::cancelled();
    if (cancelled) co_return cancelledStep();
    auto page = readPage<SyncConflict>(*reply, "conflicts");
    if (!page) co_return std::unexpected(page.error());
    if (!stillOpen()) co_return succeeded;
    conflictCursor_ = std::move(page->next);
    setConflicts(appended(conflicts_, std::move(page->items)));
  }
  co_return succeeded;
}

void PersonalSyncSession::previewRevision(const SyncRevision& revision) {
  if (!historySkill_ || revision.skillId != historySkill_->skillId) return;
  perform([this, revision] { return hostPreviewRevision(revision); });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostPreviewRevision(SyncRevision revision) {
  auto load = revisionBundle(revision.skillId, revision.revisionId);
  AppResult<SyncBundle> files = co_await load;
  if (!files) co_return std::unexpected(files.error());

  if (!historySkill_) {
    const bool cancelled = co_await tasks::cancelled();
    if (cancelled) co_return cancelledStep();
    setPreview(std::move(*files));
    setComparison(std::nullopt);
    setPreviewRevision(std::move(revision));
    co_return succeeded;
  }
  // Another skill's history opened meanwhile: its current files are no
  // comparison for this revision, and this revision no preview there.
  if (historySkill_->skillId != revision.skillId) co_return succeeded;

  // Loaded again even when it is the previewed revision itself: the view
  // always compares against what the service holds as current now.
  auto loadCurrent = revisionBundle(revision.skillId, historySkill_->currentRevisionId);
  AppResult<SyncBundle> current = co_await loadCurrent;
  if (!current) co_return std::unexpected(current.error());
  const bool cancelled = co_await tasks::cancelled();
  if (cancelled) co_return cancelledStep();
  if (historySkill_ && historySkill_->skillId != revision.skillId) co_return succeeded;
  setPreview(std::move(*files));
  setComparison(std::move(*current));
  setPreviewRevision(std::move(revision));
  co_return succeeded;
}

PersonalSyncSession::Task<AppResult<SyncBundle>> PersonalSyncSession::revisionBundle(std::string skillID,
                                                                                     std::string revisionID) {
  if (!host_) co_return std::unexpected(AppFailure(EngineError::bundledHostMissing()));
  EngineClient* client = host_.get();
  // Every request of the read runs on the client's threads, so a large
  // revision never holds the GUI thread. The work is a named value: g++ 12
  // destroys a capturing temporary of a co_await expression twice.
  std::function<AppResult<SyncBundle>(std::stop_token)> work =
      [client, skillID = std::move(skillID), revisionID = std::move(revisionID)](std::stop_token stop) {
        return group_reading::readRevision(*client, skillID, revisionID, stop);
      };
  auto read = tasks::onClientThread(*client, std::move(work));
  AppResult<SyncBundle> bundle = co_await read;
  co_return bundle;
}

void PersonalSyncSession::restorePreview() {
  if (!previewRevision_ || !preview_) return;
  perform([this, skill = previewRevision_->skillId, revision = previewRevision_->revisionId] {
    return hostRestorePreview(skill, revision);
  });
}

PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostRestorePreview(std::string skillID,
                                                                                    std::string revisionID) {
  if (!host_) co_return std::unexpected(AppFailure(EngineError::bundledHostMissing()));
  auto request = restoreRequest(*host_, skillID, revisionID);
  auto restored = co_await request;
  if (!restored) co_return std::unexpected(AppFailure(restored.error()));
  const bool cancelled = co_await tasks::cancelled();
  if (cancelled) co_return cancelledStep();
  // The history stays as it is: the restore shows as a new revision once
  // the service has taken it and the history is loaded again.
  setMessage(std::string(restoreQueuedText));
  co_return succeeded;
}

// A decision is only sent while the user looks at the revision it keeps,
// and only for a conflict still shown as open.
void PersonalSyncSession::chooseCandidate(const SyncConflict& conflict) {
  const auto open = unresolvedConflicts();
  if (std::ranges::none_of(open, [&](const SyncConflict& c) { return c.conflictId == conflict.conflictId; })) return;
  if (!previewRevision_ || previewRevision_->revisionId != conflict.candidateRevisionId || !preview_) return;
  hostCall("sync.resolve", JSONValue::object({{"skillId", conflict.skillId}, {"conflictId", conflict.conflictId}}));
}

void PersonalSyncSession::keepCurrent(const SyncConflict& conflict) {
  const auto open = unresolvedConflicts();
  if (std::ranges::none_of(open, [&](const SyncConflict& c) { return c.conflictId == conflict.conflictId; })) return;
  const auto previewed = previewRevision_ ? std::optional(previewRevision_->revisionId) : std::nullopt;
  const auto current = historySkill_ ? std::optional(historySkill_->currentRevisionId) : std::nullopt;
  if (previewed != current || !preview_) return;
  hostCall("sync.discard", JSONValue::object({{"skillId", conflict.skillId}, {"conflictId", conflict.conflictId}}));
}

}  // namespace ruroz
