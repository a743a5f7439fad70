// Release entries and releases: their JSON forms and the release check.
#include "ruroz_skill_core/group_sync/group_release.h"

#include <algorithm>
#include <set>

#include "../unicode_text.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "../records/record_forms.h"

namespace ruroz {

namespace {

using record_forms::violation;

using unicode_text::same;

// Whether no two texts are equal once mapped; texts compare by their
// composed forms, as everywhere in the records.
template <class Map>
bool distinct(const std::vector<GroupReleaseEntry>& entries, Map map) {
  std::set<std::string> seen;
  for (const auto& e : entries)
    if (!seen.insert(unicode_text::canonical(map(e))).second) return false;
  return true;
}

}  // namespace

// --- GroupReleaseEntry ------------------------------------------------------

JSONValue GroupReleaseEntry::toJSONValue() const {
  return JSONValue::object({{"skillId", skillId}, {"revisionId", revisionId}, {"installName", installName}});
}

RecordResult<GroupReleaseEntry> GroupReleaseEntry::read(const JSONValue& value) {
  RecordReader r(value);
  GroupReleaseEntry e;
  e.skillId = r.text("skillId");
  e.revisionId = r.text("revisionId");
  e.installName = r.text("installName");
  return r.finish(std::move(e));
}

bool GroupReleaseEntry::operator==(const GroupReleaseEntry& o) const {
  return same(skillId, o.skillId) && same(revisionId, o.revisionId) && same(installName, o.installName);
}

// --- GroupRelease -----------------------------------------------------------

std::expected<void, SyncFailure> GroupRelease::validate(const GroupCollectionKey& key,
                                                        std::string_view releaseID) const {
  // Whose release this is comes first: a release of another collection is
  // refused as such whatever its ids look like.
  if (!same(groupId, key.groupID())) return violation();
  if (!same(collectionId, key.collectionID())) return violation();
  if (!same(releaseId, releaseID)) return violation();
  if (!record_rules::canonicalID(releaseId)) return violation();
  if (!record_rules::canonicalID(reviewId)) return violation();
  if (sequence < 1 || sequence > 2'147'483'647) return violation();
  if (rollbackOfReleaseId && !record_rules::canonicalID(*rollbackOfReleaseId)) return violation();
  if (entries.empty() || entries.size() > maximumEntries) return violation();
  const bool ascending = std::ranges::is_sorted(
      entries, [](const auto& a, const auto& b) { return record_rules::plainLess(a.skillId, b.skillId); });
  if (!ascending) return violation();
  if (!distinct(entries, [](const GroupReleaseEntry& e) { return e.skillId; })) return violation();
  // Folder names must not collide on a file system that ignores case.
  if (!distinct(entries, [](const GroupReleaseEntry& e) { return unicode_text::lower(e.installName); }))
    return violation();
  for (const auto& e : entries) {
    if (!record_rules::canonicalID(e.skillId)) return violation();
    if (!record_rules::canonicalID(e.revisionId)) return violation();
    const std::size_t length = record_rules::bytes(e.installName);
    if (length < 1 || length > maximumInstallNameBytes) return violation();
    if (!record_rules::slugAllowingFinalLineBreak(e.installName)) return violation();
    if (auto path = SyncManifest::validatePath(e.installName); !path) return std::unexpected(path.error());
  }
  return {};
}

JSONValue GroupRelease::toJSONValue() const {
  JSONValue::Array list;
  for (const auto& e : entries) list.push_back(e.toJSONValue());
  JSONValue::Object o{{"releaseId", releaseId},
                      {"groupId", groupId},
                      {"collectionId", collectionId},
                      {"sequence", sequence},
                      {"entries", JSONValue(std::move(list))},
                      {"notes", notes},
                      {"publishedAt", publishedAt},
                      {"reviewId", reviewId}};
  if (rollbackOfReleaseId) o.emplace("rollbackOfReleaseId", *rollbackOfReleaseId);
  return JSONValue(std::move(o));
}

RecordResult<GroupRelease> GroupRelease::read(const JSONValue& value) {
  RecordReader r(value);
  GroupRelease g;
  g.releaseId = r.text("releaseId");
  g.groupId = r.text("groupId");
  g.collectionId = r.text("collectionId");
  g.sequence = r.integer("sequence");
  g.entries = r.list<GroupReleaseEntry>("entries", &GroupReleaseEntry::read);
  g.notes = r.text("notes");
  g.publishedAt = r.text("publishedAt");
  g.reviewId = r.text("reviewId");
  g.rollbackOfReleaseId = r.optionalText("rollbackOfReleaseId");
  return r.finish(std::move(g));
}

bool GroupRelease::operator==(const GroupRelease& o) const {
  return same(releaseId, o.releaseId) && same(groupId, o.groupId) && same(collectionId, o.collectionId) &&
         sequence == o.sequence && entries == o.entries && same(notes, o.notes) &&
         same(publishedAt, o.publishedAt) && same(reviewId, o.reviewId) &&
         same(rollbackOfReleaseId, o.rollbackOfReleaseId);
}

}  // namespace ruroz
