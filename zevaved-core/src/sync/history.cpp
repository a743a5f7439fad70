// Read-only listings of one cloud skill: its stored revisions and its open
// conflicts, a page at a time, every item checked to belong to the skill.
#include <algorithm>
#include <map>
#include <set>

#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view kNotAnObject = "page is not an object";
constexpr std::string_view kOmitsNextCursor = "page omits nextCursor";
constexpr std::string_view kPageShape = "page: ";
constexpr std::string_view kRevisionPage = "revision page";
constexpr std::string_view kConflictPage = "conflict page";
// Pages of a skill's conflict list read in one pass to find the conflicts
// its uploads wait on; a longer list is read again in the next pass.
constexpr std::size_t kConflictPagesFollowed = 10;

// The members of a page reply the engine reads; others are skipped.
template <class T>
struct PageBody {
  std::vector<T> items;
  std::optional<std::string> nextCursor;
  static constexpr std::string_view json_name = "Page";
  static constexpr auto json_fields() {
    using json::field;
    return std::tuple{field("items", &PageBody::items), field("nextCursor", &PageBody::nextCursor)};
  }
};

}  // namespace

std::expected<void, SyncError> SyncEngine::require_known_skill(std::string_view skill_id) const {
  const std::string id(skill_id);
  if (!wire::valid_id(id) || !partition_ || (!partition_->cloud.contains(id) && !partition_->mappings.contains(id)))
    return std::unexpected(SyncError::protocol(std::string(UNKNOWN_SKILL_TEXT)));
  return {};
}

template <class T>
std::expected<Page<T>, SyncError> SyncEngine::read_page(std::string_view skill_id, std::string_view listing,
                                                        const std::optional<std::string>& cursor) {
  const std::uint64_t seen = generation_->load();
  std::vector<std::pair<std::string, std::string>> query;
  if (cursor) query.emplace_back("cursor", *cursor);
  const std::string path = "/skills/" + std::string(skill_id) + "/" + std::string(listing);
  const std::string body = ZV_TRY(get(path, query));
  if (generation_->load() != seen) return std::unexpected(SyncError::paused());

  const json::Value value = ZV_TRY(decode_response<json::Value>(body));
  if (!value.is_object()) return std::unexpected(SyncError::protocol(std::string(kNotAnObject)));
  // A null cursor ends the listing; a missing one is no answer at all.
  if (!value.find("nextCursor")) return std::unexpected(SyncError::protocol(std::string(kOmitsNextCursor)));
  auto page = json::from_value<PageBody<T>>(value);
  if (!page) return std::unexpected(SyncError::protocol(std::string(kPageShape) + page.error().text()));
  return Page<T>{std::move(page->items), std::move(page->nextCursor)};
}

std::expected<Page<wire::Revision>, SyncError> SyncEngine::history(std::string_view skill_id,
                                                                   const std::optional<std::string>& cursor) {
  ZV_TRY(begin());
  ZV_TRY(require_known_skill(skill_id));
  auto page = ZV_TRY(read_page<wire::Revision>(skill_id, "revisions", cursor));
  if (!account_) return std::unexpected(SyncError::account_required());
  const bool fits = page.items.size() <= MAX_PAGE_ITEMS &&
                    std::ranges::all_of(page.items, [&](const wire::Revision& r) {
                      return r.skillId == skill_id && wire::valid_id(r.revisionId) &&
                             r.createdByAccountId == account_->accountID;
                    });
  if (!fits) return std::unexpected(SyncError::protocol(std::string(kRevisionPage)));
  return page;
}

std::expected<Page<wire::Conflict>, SyncError> SyncEngine::conflicts(std::string_view skill_id,
                                                                     const std::optional<std::string>& cursor) {
  ZV_TRY(begin());
  ZV_TRY(require_known_skill(skill_id));
  return conflict_page(skill_id, cursor);
}

std::expected<Page<wire::Conflict>, SyncError> SyncEngine::conflict_page(std::string_view skill_id,
                                                                         const std::optional<std::string>& cursor) {
  auto page = ZV_TRY(read_page<wire::Conflict>(skill_id, "conflicts", cursor));
  const bool fits = page.items.size() <= MAX_PAGE_ITEMS &&
                    std::ranges::all_of(page.items, [&](const wire::Conflict& c) {
                      return c.skillId == skill_id && wire::valid_id(c.conflictId) &&
                             wire::valid_id(c.candidateRevisionId);
                    });
  if (!fits) return std::unexpected(SyncError::protocol(std::string(kConflictPage)));
  return page;
}

std::expected<void, SyncError> SyncEngine::follow_settled_conflicts() {
  // The conflicts the queued uploads wait on, by skill.
  std::map<std::string, std::set<std::string>> waiting;
  for (const auto& op : partition_->queue)
    if (auto conflict = op.skillID ? conflict_met(op) : std::nullopt) waiting[*op.skillID].insert(*conflict);

  bool changed = false;
  for (const auto& [skill_id, conflicts] : waiting) {
    std::set<std::string> listed, open;
    bool whole = false;
    std::optional<std::string> cursor;
    for (std::size_t pages = 0; pages < kConflictPagesFollowed; ++pages) {
      auto page = conflict_page(skill_id, cursor);
      if (!page && page.error().kind() == SyncError::Kind::Paused) return std::unexpected(std::move(page.error()));
      // Unread now (the service busy, the list refused): the conflict stays
      // as this computer knows it; the push that follows meets the cause.
      if (!page) break;
      for (const auto& conflict : page->items) {
        listed.insert(conflict.conflictId);
        if (conflict.status == "unresolved") open.insert(conflict.conflictId);
      }
      whole = !page->next_cursor;
      if (whole) break;
      cursor = std::move(page->next_cursor);
    }
    bool settled_here = false;
    for (const std::string& conflict : conflicts) {
      // Listed as resolved or discarded, or gone from the whole list of open ones.
      if (listed.contains(conflict) ? open.contains(conflict) : !whole) continue;
      settle_conflict_upload(skill_id, conflict, std::nullopt);
      settled_here = true;
    }
    if (!settled_here) continue;
    changed = true;
    if (auto cloud = partition_->cloud.find(skill_id); cloud != partition_->cloud.end())
      note_cloud_skill(wire::CloudSkill(cloud->second));
  }
  return changed ? persist() : std::expected<void, SyncError>{};
}

}  // namespace zevaved_core::sync
