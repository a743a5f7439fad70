// The session's group records, their plain JSON forms, the placement texts
// and the strict readers of directory values.
#include "ruroz_native_account/group_session_types.h"

#include <QString>
#include <QUrl>
#include <algorithm>
#include <initializer_list>
#include <optional>
#include <set>
#include <type_traits>

#include "ruroz_skill_core/records/record_rules.h"

namespace ruroz {

namespace {

constexpr std::string_view kUpdateNote = "This updates the placement already approved on this computer at ";
constexpr std::string_view kInstallNote = "Installs: ";
constexpr std::string_view kUnmanagedNote = "No longer in this release: ";
constexpr std::string_view kUnmanagedNoteEnd = ". These become unmanaged and stay on disk; nothing is deleted.";

constexpr std::string_view kGroupRecord = "group";
constexpr std::string_view kMembershipRecord = "membership";
constexpr std::string_view kCollectionRecord = "collection";
constexpr std::string_view kReleaseRecord = "release";

std::unexpected<GroupDirectoryFailure> refused(std::string_view record, std::string rule) {
  return std::unexpected(GroupDirectoryFailure(GroupRecordRefusal{record, std::move(rule)}));
}

bool versionInRule(std::int64_t version) { return version >= 1 && version <= 2'147'483'647; }

bool charactersWithin(std::string_view text, std::size_t least, std::size_t most) {
  const std::size_t n = record_rules::characters(text);
  return n >= least && n <= most;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The rule a key set breaks, naming the keys missing and those the record
// does not define; none when the keys are exactly `keys`.
std::optional<std::string> keySetBroken(const SyncJSON::Object& object, std::initializer_list<std::string_view> keys) {
  std::vector<std::string> missing, unknown;
  for (const auto key : keys)
    if (object.find(key) == object.end()) missing.emplace_back(key);
  for (const auto& [key, value] : object)
    if (std::ranges::find(keys, std::string_view(key)) == keys.end()) unknown.push_back(key);
  if (missing.empty() && unknown.empty()) return std::nullopt;
  std::string rule = "its keys must be exactly " + joined(std::vector<std::string>(keys.begin(), keys.end()));
  if (!missing.empty()) rule += "; missing " + joined(missing);
  if (!unknown.empty()) rule += "; not defined " + joined(unknown);
  return rule;
}

// The frame every strict reader shares: the exact key set, then the plain
// form, whose own error a mistyped member passes on.
template <class T, class Read>
GroupDirectoryResult<T> framed(std::string_view record, const SyncJSON& json,
                               std::initializer_list<std::string_view> keys, Read read) {
  const auto* object = json.object();
  if (!object) return refused(record, "it must be a JSON object");
  if (auto broken = keySetBroken(*object, keys)) return refused(record, std::move(*broken));
  auto plain = read(json.toJSONValue());
  if (!plain) return std::unexpected(GroupDirectoryFailure(plain.error()));
  return std::move(*plain);
}

// Any scheme will do; the address is only shown and handed to the system.
bool addressWithScheme(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && !url.scheme().isEmpty();
}

// The rule an owner attribution breaks; none when it is in rule.
std::optional<std::string> attributionBroken(const std::optional<SyncJSON>& attribution) {
  if (!attribution) return std::nullopt;
  const auto* object = attribution->object();
  if (!object) return "ownerAttribution must be null or an object";
  if (auto broken = keySetBroken(*object, {"displayName", "profileUrl"})) return "ownerAttribution: " + *broken;
  const auto name = attribution->find("displayName")->string();
  if (!name || !charactersWithin(*name, 1, 100)) return "ownerAttribution.displayName must be text of 1 to 100 characters";
  const SyncJSON* profile = attribution->find("profileUrl");
  if (profile->isNull()) return std::nullopt;
  const auto address = profile->string();
  if (address && charactersWithin(*address, 1, 2048) && addressWithScheme(*address)) return std::nullopt;
  return "ownerAttribution.profileUrl must be null or an address with a scheme of 1 to 2,048 characters";
}

}  // namespace

std::string GroupRecordRefusal::text() const { return std::string(record) + ": " + rule; }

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
  constexpr auto record = kGroupRecord;
  auto group = framed<NativeGroup>(
      record, json, {"groupId", "version", "name", "description", "visibility", "ownerAttribution", "createdAt"},
      &NativeGroup::read);
  if (!group) return group;
  const NativeGroup& g = *group;
  if (!record_rules::canonicalID(g.groupId)) return refused(record, "groupId must be a canonical id");
  if (!versionInRule(g.version)) return refused(record, "version must lie in 1 ... 2,147,483,647");
  if (!charactersWithin(g.name, 1, 100)) return refused(record, "name must have 1 to 100 characters");
  if (!charactersWithin(g.description, 0, 2000)) return refused(record, "description must have at most 2,000 characters");
  if (g.visibility != "public" && g.visibility != "private")
    return refused(record, "visibility must be \"public\" or \"private\"");
  if (!record_rules::timestamp(g.createdAt)) return refused(record, "createdAt must be a date YYYY-MM-DDTHH:MM:SSZ");
  if (auto broken = attributionBroken(g.ownerAttribution)) return refused(record, std::move(*broken));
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
  constexpr auto record = kMembershipRecord;
  auto membership = framed<NativeMembership>(record, json, {"groupId", "accountId", "role", "version", "joinedAt"},
                                             &NativeMembership::read);
  if (!membership) return membership;
  const NativeMembership& m = *membership;
  if (!record_rules::canonicalID(m.groupId)) return refused(record, "groupId must be a canonical id");
  if (m.accountId != account) return refused(record, "accountId must be the signed-in account's");
  if (m.role != "owner" && m.role != "publisher" && m.role != "member")
    return refused(record, "role must be \"owner\", \"publisher\" or \"member\"");
  if (!versionInRule(m.version)) return refused(record, "version must lie in 1 ... 2,147,483,647");
  if (!record_rules::timestamp(m.joinedAt)) return refused(record, "joinedAt must be a date YYYY-MM-DDTHH:MM:SSZ");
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
  constexpr auto record = kCollectionRecord;
  auto collection = framed<GroupCollection>(
      record, json, {"groupId", "collectionId", "version", "name", "description", "currentReleaseId"},
      &GroupCollection::read);
  if (!collection) return collection;
  const GroupCollection& c = *collection;
  if (c.groupId != groupID) return refused(record, "groupId must be the group's asked for");
  if (!record_rules::canonicalID(c.collectionId)) return refused(record, "collectionId must be a canonical id");
  if (!versionInRule(c.version)) return refused(record, "version must lie in 1 ... 2,147,483,647");
  if (!charactersWithin(c.name, 1, 100)) return refused(record, "name must have 1 to 100 characters");
  if (!charactersWithin(c.description, 0, 2000)) return refused(record, "description must have at most 2,000 characters");
  if (c.currentReleaseId && !record_rules::canonicalID(*c.currentReleaseId))
    return refused(record, "currentReleaseId must be null or a canonical id");
  return collection;
}

GroupDirectoryResult<GroupRelease> GroupDirectoryValidation::release(const SyncJSON& json,
                                                                     const GroupCollectionKey& key) {
  constexpr auto record = kReleaseRecord;
  auto release = framed<GroupRelease>(record, json,
                                      {"releaseId", "groupId", "collectionId", "sequence", "entries", "notes",
                                       "publishedAt", "reviewId", "rollbackOfReleaseId"},
                                      &GroupRelease::read);
  if (!release) return release;
  const GroupRelease& r = *release;
  if (r.groupId != key.groupID()) return refused(record, "groupId must be the collection's group");
  if (r.collectionId != key.collectionID()) return refused(record, "collectionId must be the collection's asked for");
  if (!record_rules::canonicalID(r.releaseId)) return refused(record, "releaseId must be a canonical id");
  if (!record_rules::canonicalID(r.reviewId)) return refused(record, "reviewId must be a canonical id");
  if (r.rollbackOfReleaseId && !record_rules::canonicalID(*r.rollbackOfReleaseId))
    return refused(record, "rollbackOfReleaseId must be null or a canonical id");
  if (!versionInRule(r.sequence)) return refused(record, "sequence must lie in 1 ... 2,147,483,647");
  if (r.entries.empty() || r.entries.size() > GroupRelease::maximumEntries)
    return refused(record, "entries must hold 1 to 100 entries");
  if (!charactersWithin(r.notes, 0, 4000)) return refused(record, "notes must have at most 4,000 characters");
  if (!record_rules::timestamp(r.publishedAt)) return refused(record, "publishedAt must be a date YYYY-MM-DDTHH:MM:SSZ");
  // UTF-8 byte order is code point order.
  if (!std::ranges::is_sorted(r.entries, {}, &GroupReleaseEntry::skillId))
    return refused(record, "entries must be in ascending order of skillId");
  std::set<std::string_view> skills, names;
  for (const auto& e : r.entries) {
    if (!skills.insert(e.skillId).second) return refused(record, "no two entries may share a skillId");
  }
  for (const auto& e : r.entries) {
    if (!names.insert(e.installName).second) return refused(record, "no two entries may share an installName");
  }
  for (const auto& e : r.entries) {
    if (!record_rules::canonicalID(e.skillId) || !record_rules::canonicalID(e.revisionId))
      return refused(record, "each entry's skillId and revisionId must be canonical ids");
    if (record_rules::bytes(e.installName) > GroupRelease::maximumInstallNameBytes)
      return refused(record, "each entry's installName must have at most 64 bytes");
    if (!record_rules::slugAllowingFinalLineBreak(e.installName))
      return refused(record, "each entry's installName must be a slug");
  }
  return release;
}

}  // namespace ruroz
