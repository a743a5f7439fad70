// The session's group records, their plain JSON forms, the placement texts
// and the strict readers of directory values.
#include "ruroz_native_account/group_session_types.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <initializer_list>
#include <set>
#include <type_traits>

#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

constexpr std::string_view kUpdateNote = "This updates the placement already approved on this computer at ";
constexpr std::string_view kInstallNote = "Installs: ";
constexpr std::string_view kUnmanagedNote = "No longer in this release: ";
constexpr std::string_view kUnmanagedNoteEnd = ". These become unmanaged and stay on disk; nothing is deleted.";

std::unexpected<GroupDirectoryFailure> refused() {
  return std::unexpected(GroupDirectoryFailure(AccountFailure::invalidResponse));
}

bool versionInRule(std::int64_t version) { return version >= 1 && version <= 2'147'483'647; }

bool charactersWithin(std::string_view text, std::size_t least, std::size_t most) {
  const std::size_t n = record_rules::characters(text);
  return n >= least && n <= most;
}

bool exactKeys(const SyncJSON::Object& object, std::initializer_list<std::string_view> keys) {
  return object.size() == keys.size() &&
         std::ranges::all_of(keys, [&](std::string_view k) { return object.find(k) != object.end(); });
}

// The frame every strict reader shares: the exact key set, then the plain
// form, whose own error a mistyped member passes on.
template <class T, class Read>
GroupDirectoryResult<T> framed(const SyncJSON& json, std::initializer_list<std::string_view> keys, Read read) {
  const auto* object = json.object();
  if (!object || !exactKeys(*object, keys)) return refused();
  auto record = read(json.toJSONValue());
  if (!record) return std::unexpected(GroupDirectoryFailure(record.error()));
  return std::move(*record);
}

// Any scheme will do; the address is only shown and handed to the system.
bool addressWithScheme(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && !url.scheme().isEmpty();
}

bool attributionInRule(const std::optional<SyncJSON>& attribution) {
  if (!attribution) return true;
  const auto* object = attribution->object();
  if (!object || !exactKeys(*object, {"displayName", "profileUrl"})) return false;
  const auto name = attribution->find("displayName")->string();
  if (!name || !charactersWithin(*name, 1, 100)) return false;
  const SyncJSON* profile = attribution->find("profileUrl");
  if (profile->isNull()) return true;
  const auto address = profile->string();
  return address && charactersWithin(*address, 1, 2048) && addressWithScheme(*address);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

}  // namespace

// --- NativeGroup ------------------------------------------------------------

JSONValue NativeGroup::toJSONValue() const {
  JSONValue::Object o{{"groupId", groupId},         {"version", version},       {"name", name},
                      {"description", description}, {"visibility", visibility}, {"createdAt", createdAt}};
  if (ownerAttribution) o.emplace("ownerAttribution", ownerAttribution->toJSONValue());
  return JSONValue(std::move(o));
}

RecordResult<NativeGroup> NativeGroup::read(const JSONValue& value) {
  RecordReader r(value);
  NativeGroup g;
  g.groupId = r.text("groupId");
  g.version = r.integer("version");
  g.name = r.text("name");
  g.description = r.text("description");
  g.visibility = r.text("visibility");
  g.ownerAttribution = r.optionalRecord<SyncJSON>("ownerAttribution", &SyncJSON::read);
  g.createdAt = r.text("createdAt");
  return r.finish(std::move(g));
}

GroupDirectoryResult<NativeGroup> NativeGroup::strict(const SyncJSON& json) {
  auto group = framed<NativeGroup>(
      json, {"groupId", "version", "name", "description", "visibility", "ownerAttribution", "createdAt"},
      &NativeGroup::read);
  if (!group) return group;
  const NativeGroup& g = *group;
  if (!record_rules::canonicalID(g.groupId)) return refused();
  if (!versionInRule(g.version)) return refused();
  if (!charactersWithin(g.name, 1, 100)) return refused();
  if (!charactersWithin(g.description, 0, 2000)) return refused();
  if (g.visibility != "public" && g.visibility != "private") return refused();
  if (!record_rules::timestamp(g.createdAt)) return refused();
  if (!attributionInRule(g.ownerAttribution)) return refused();
  return group;
}

// --- NativeMembership -------------------------------------------------------

JSONValue NativeMembership::toJSONValue() const {
  return JSONValue::object(
      {{"groupId", groupId}, {"accountId", accountId}, {"role", role}, {"version", version}, {"joinedAt", joinedAt}});
}

RecordResult<NativeMembership> NativeMembership::read(const JSONValue& value) {
  RecordReader r(value);
  NativeMembership m;
  m.groupId = r.text("groupId");
  m.accountId = r.text("accountId");
  m.role = r.text("role");
  m.version = r.integer("version");
  m.joinedAt = r.text("joinedAt");
  return r.finish(std::move(m));
}

GroupDirectoryResult<NativeMembership> NativeMembership::strict(const SyncJSON& json, std::string_view account) {
  auto membership =
      framed<NativeMembership>(json, {"groupId", "accountId", "role", "version", "joinedAt"}, &NativeMembership::read);
  if (!membership) return membership;
  const NativeMembership& m = *membership;
  if (!record_rules::canonicalID(m.groupId)) return refused();
  if (m.accountId != account) return refused();
  if (m.role != "owner" && m.role != "publisher" && m.role != "member") return refused();
  if (!versionInRule(m.version)) return refused();
  if (!record_rules::timestamp(m.joinedAt)) return refused();
  return membership;
}

// --- HostPlacement ----------------------------------------------------------

std::string HostPlacement::agentLine() const {
  const std::size_t n = install.size();
  const std::string count = std::to_string(n) + " skill" + (n == 1 ? "" : "s");
  if (connectsClaude && connectsCodex) return "Connects " + count + " to Claude and Codex";
  if (connectsClaude) return "Connects " + count + " to Claude";
  if (connectsCodex) return "Connects " + count + " to Codex";
  return std::string(filesOnly);
}

std::vector<std::string> HostPlacement::notes() const {
  std::vector<std::string> out;
  if (update && previousDestination) out.push_back(std::string(kUpdateNote) + *previousDestination + ".");
  if (!install.empty()) out.push_back(std::string(kInstallNote) + joined(install) + ".");
  if (!unmanaged.empty())
    out.push_back(std::string(kUnmanagedNote) + joined(unmanaged) + std::string(kUnmanagedNoteEnd));
  return out;
}

// --- NativeCollectionReview -------------------------------------------------

std::optional<GroupCollectionKey> NativeCollectionReview::key() const {
  return std::visit(
      [](const auto& c) -> std::optional<GroupCollectionKey> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Release> || std::is_same_v<C, Subscription> || std::is_same_v<C, PersonalCopy>)
          return c.review.key();
        else if constexpr (std::is_same_v<C, Installation>)
          return c.review.content().key();
        else if constexpr (std::is_same_v<C, Comparison>)
          return c.first.key();
        else if constexpr (std::is_same_v<C, Stop> || std::is_same_v<C, Unsubscribe>)
          return c.key;
        else {
          static_assert(std::is_same_v<C, Recovery>, "every review content names its collection or is a recovery");
          return std::nullopt;
        }
      },
      content);
}

// --- GroupDirectoryValidation -----------------------------------------------

bool GroupDirectoryValidation::date(std::string_view text) { return record_rules::timestamp(text); }

GroupDirectoryResult<GroupCollection> GroupDirectoryValidation::collection(const SyncJSON& json,
                                                                           std::string_view groupID) {
  auto collection = framed<GroupCollection>(
      json, {"groupId", "collectionId", "version", "name", "description", "currentReleaseId"}, &GroupCollection::read);
  if (!collection) return collection;
  const GroupCollection& c = *collection;
  if (c.groupId != groupID) return refused();
  if (!record_rules::canonicalID(c.collectionId)) return refused();
  if (!versionInRule(c.version)) return refused();
  if (!charactersWithin(c.name, 1, 100)) return refused();
  if (!charactersWithin(c.description, 0, 2000)) return refused();
  if (c.currentReleaseId && !record_rules::canonicalID(*c.currentReleaseId)) return refused();
  return collection;
}

GroupDirectoryResult<GroupRelease> GroupDirectoryValidation::release(const SyncJSON& json,
                                                                     const GroupCollectionKey& key) {
  auto release = framed<GroupRelease>(json,
                                      {"releaseId", "groupId", "collectionId", "sequence", "entries", "notes",
                                       "publishedAt", "reviewId", "rollbackOfReleaseId"},
                                      &GroupRelease::read);
  if (!release) return release;
  const GroupRelease& r = *release;
  if (r.groupId != key.groupID()) return refused();
  if (r.collectionId != key.collectionID()) return refused();
  if (!record_rules::canonicalID(r.releaseId)) return refused();
  if (!record_rules::canonicalID(r.reviewId)) return refused();
  if (r.rollbackOfReleaseId && !record_rules::canonicalID(*r.rollbackOfReleaseId)) return refused();
  if (!versionInRule(r.sequence)) return refused();
  if (r.entries.empty() || r.entries.size() > GroupRelease::maximumEntries) return refused();
  if (!charactersWithin(r.notes, 0, 4000)) return refused();
  if (!record_rules::timestamp(r.publishedAt)) return refused();
  // UTF-8 byte order is code point order.
  if (!std::ranges::is_sorted(r.entries, {}, &GroupReleaseEntry::skillId)) return refused();
  std::set<std::string_view> skills, names;
  for (const auto& e : r.entries) {
    if (!skills.insert(e.skillId).second) return refused();
  }
  for (const auto& e : r.entries) {
    if (!names.insert(e.installName).second) return refused();
  }
  for (const auto& e : r.entries) {
    if (!record_rules::canonicalID(e.skillId) || !record_rules::canonicalID(e.revisionId)) return refused();
    if (record_rules::bytes(e.installName) > GroupRelease::maximumInstallNameBytes) return refused();
    if (!record_rules::slugAllowingFinalLineBreak(e.installName)) return refused();
  }
  return release;
}

}  // namespace ruroz
