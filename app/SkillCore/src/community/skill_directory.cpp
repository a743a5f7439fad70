// The public skill directory: its records, and the client's request and
// strict reading of one page. An item must point back to the client's own
// origin in every address it carries; one item out of line refuses the page.
#include "ruroz_skill_core/community/skill_directory.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "../text_pieces.h"
#include "invalid_answer.h"
#include "ruroz_skill_core/community/community_client.h"
#include "ruroz_skill_core/hosted/hosted_drafts.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "sync_fields.h"

namespace ruroz {

namespace {

constexpr std::size_t kLongestTitle = 200;
constexpr std::size_t kLongestSkillSummary = 4'000;
constexpr std::size_t kLongestPersonDisplayName = 1'000;
constexpr std::size_t kLongestGroupName = 100;
constexpr std::size_t kLongestQuery = 100;  // UTF-16 code units
constexpr std::int64_t kTimeBound = 1'000'000'000'000;

using community_detail::invalid;

bool keysAre(const SyncJSON& value, std::initializer_list<std::string_view> keys) {
  const auto* o = value.object();
  return o && o->size() == keys.size() && std::ranges::all_of(keys, [&](std::string_view k) { return o->contains(k); });
}

const SyncJSON& member(const SyncJSON& object, std::string_view key) { return *object.find(key); }

std::optional<std::string> text(const SyncJSON& object, std::string_view key) { return member(object, key).string(); }

bool personHandle(std::string_view text) { return CommunityClient::setupHandle(text); }

// Trimmed of Unicode white space (line breaks included) at both ends.
std::string trimmed(std::string_view text) {
  auto spaceAt = [&](std::size_t i, std::size_t& next) {
    UChar32 c = 0;
    int32_t at = static_cast<int32_t>(i);
    U8_NEXT(text.data(), at, static_cast<int32_t>(text.size()), c);
    next = static_cast<std::size_t>(at);
    return c >= 0 && u_isUWhiteSpace(c);
  };
  std::size_t begin = 0;
  for (std::size_t next = 0; begin < text.size() && spaceAt(begin, next);) begin = next;
  std::size_t end = begin;
  for (std::size_t i = begin, next = 0; i < text.size(); i = next)
    if (!spaceAt(i, next)) end = next;
  return std::string(text.substr(begin, end - begin));
}

std::size_t utf16Units(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::optional<DirectorySkill::Sharer> sharer(const SyncJSON& value, const std::string& origin, bool& ok) {
  ok = false;
  if (value.isNull()) {
    ok = true;
    return std::nullopt;
  }
  if (!keysAre(value, {"displayName", "handle", "url"})) return std::nullopt;
  const auto displayName = text(value, "displayName");
  if (!displayName || displayName->empty() || displayName->size() > kLongestPersonDisplayName) return std::nullopt;
  const SyncJSON& handle = member(value, "handle");
  const SyncJSON& url = member(value, "url");
  DirectorySkill::Sharer out{*displayName, std::nullopt, std::nullopt};
  if (handle.isNull()) {
    if (!url.isNull()) return std::nullopt;
  } else {
    const auto h = handle.string();
    if (!h || !personHandle(*h)) return std::nullopt;
    const std::string profile = origin + "/u/" + *h;
    if (url.string() != profile) return std::nullopt;
    out.handle = *h;
    out.url = profile;
  }
  ok = true;
  return out;
}

}  // namespace

std::string DirectorySkill::attribution() const {
  if (const auto* person = std::get_if<Person>(&owner)) return "@" + person->handle;
  const auto& group = std::get<Group>(owner);
  if (!group.sharedBy) return group.name + " · owned by the group";
  const auto& by = *group.sharedBy;
  return group.name + " · shared by " + (by.handle ? "@" + *by.handle : by.displayName);
}

std::span<const DirectoryFilter> DirectoryFilter::allCases() {
  static constexpr DirectoryFilter cases[] = {everyone, people, groups};
  return cases;
}

std::optional<DirectoryFilter> DirectoryFilter::fromRawValue(std::string_view raw) {
  for (auto f : allCases())
    if (f.rawValue() == raw) return f;
  return std::nullopt;
}

std::string_view DirectoryFilter::rawValue() const {
  switch (case_) {
    case everyone:
      return "everyone";
    case people:
      return "people";
    case groups:
      return "groups";
  }
  return {};
}

std::expected<DirectoryPage, CommunityFailure> CommunityClient::skills(const std::string& query, DirectoryFilter filter,
                                                                       const std::optional<std::string>& cursor,
                                                                       std::stop_token stop) const {
  const std::string q = trimmed(query);
  if (utf16Units(q) > kLongestQuery) return invalid();
  if (cursor && !directoryCursor(*cursor)) return invalid();
  QueryItems items{{"limit", std::to_string(directoryPageSize)}};
  if (!q.empty()) items.emplace_back("q", q);
  if (filter != DirectoryFilter::everyone) items.emplace_back("from", std::string(filter.rawValue()));
  if (cursor) items.emplace_back("cursor", *cursor);
  auto value = get(skillsPath, items, stop);
  if (!value) return std::unexpected(value.error());
  auto page = directoryPage(*value, filter);
  if (!page) return std::unexpected(page.error());
  return std::move(*page);
}

std::expected<DirectoryPage, CommunityError> CommunityClient::directoryPage(const SyncJSON& value,
                                                                            DirectoryFilter filter) const {
  if (!keysAre(value, {"version", "skills", "nextCursor"})) return invalid();
  if (member(value, "version").integer() != 1) return invalid();
  const auto* skills = member(value, "skills").array();
  if (!skills || skills->size() > static_cast<std::size_t>(directoryPageSize)) return invalid();
  const SyncJSON& next = member(value, "nextCursor");
  std::optional<std::string> cursor;
  if (!next.isNull()) {
    cursor = next.string();
    if (!cursor || !directoryCursor(*cursor)) return invalid();
  }
  DirectoryPage page;
  for (const auto& item : *skills) {
    auto skill = directory(item);
    if (!skill) return std::unexpected(skill.error());
    page.skills.push_back(std::move(*skill));
  }
  std::set<std::string_view> keys;
  for (const auto& s : page.skills)
    if (!keys.insert(s.key).second) return invalid();
  for (const auto& s : page.skills) {
    const bool person = std::holds_alternative<DirectorySkill::Person>(s.owner);
    if ((filter == DirectoryFilter::people && !person) || (filter == DirectoryFilter::groups && person))
      return invalid();
  }
  if (page.skills.empty() && cursor) return invalid();
  page.nextCursor = std::move(cursor);
  return page;
}

std::expected<DirectorySkill, CommunityError> CommunityClient::directory(const SyncJSON& item) const {
  using community_detail::parsesAsURL;
  if (!keysAre(item, {"kind", "title", "summary", "url", "publishedAt", "owner", "install"})) return invalid();
  const auto title = text(item, "title");
  if (!title || record_rules::scalars(*title) < 1 || record_rules::scalars(*title) > kLongestTitle) return invalid();
  const auto summary = text(item, "summary");
  if (!summary || record_rules::scalars(*summary) > kLongestSkillSummary) return invalid();
  const auto publishedAt = member(item, "publishedAt").integer();
  if (!publishedAt || *publishedAt < 0 || *publishedAt >= kTimeBound) return invalid();
  const auto url = text(item, "url");
  if (!url) return invalid();
  const auto kind = text(item, "kind");
  if (kind != "person" && kind != "group") return invalid();
  const SyncJSON& owner = member(item, "owner");
  const SyncJSON& install = member(item, "install");
  if (!owner.object() || !install.object()) return invalid();

  DirectorySkill skill{*title, *summary, *url, *publishedAt, DirectorySkill::Group{}, {}};
  if (kind == "person") {
    if (!keysAre(owner, {"handle", "displayName", "url", "avatarUrl"})) return invalid();
    if (!keysAre(install, {"publicationId", "releaseId", "handoffUrl"})) return invalid();
    const auto handle = text(owner, "handle");
    if (!handle || !personHandle(*handle)) return invalid();
    const auto displayName = text(owner, "displayName");
    if (!displayName || displayName->empty() || displayName->size() > kLongestPersonDisplayName) return invalid();
    const std::string profile = origin_ + "/u/" + *handle;
    if (text(owner, "url") != profile) return invalid();
    const auto avatar = text(owner, "avatarUrl");
    if (!avatar || !avatar->starts_with(origin_ + "/")) return invalid();
    const auto parts = text_pieces::nonEmpty(*url, '/');
    if (parts.empty()) return invalid();
    const std::string slug(parts.back());
    if (*url != profile + "/skills/" + slug || !HostedSlug::valid(slug)) return invalid();
    const auto publicationID = text(install, "publicationId");
    const auto releaseID = text(install, "releaseId");
    const auto handoff = text(install, "handoffUrl");
    if (!publicationID || !releaseID || !handoff) return invalid();
    if (!parsesAsURL(*handoff)) return invalid();
    auto link = HostedSkillLink::parse(*handoff);
    if (!link || link->publicationID() != *publicationID || link->releaseID() != *releaseID) return invalid();
    if (!parsesAsURL(*url) || !parsesAsURL(profile)) return invalid();
    skill.owner = DirectorySkill::Person{*handle, *displayName, profile, *link};
    skill.key = "p:" + *publicationID;
    return skill;
  }

  if (!keysAre(owner, {"groupId", "name", "url", "sharedBy"})) return invalid();
  if (!keysAre(install, {"groupId", "collectionId", "releaseId", "skillId"})) return invalid();
  const auto groupID = text(owner, "groupId");
  if (!groupID || !record_rules::canonicalID(*groupID)) return invalid();
  const auto name = text(owner, "name");
  if (!name || record_rules::scalars(*name) < 1 || record_rules::scalars(*name) > kLongestGroupName) return invalid();
  const std::string groupURL = origin_ + "/groups/" + *groupID;
  if (text(owner, "url") != groupURL) return invalid();
  const auto parts = text_pieces::nonEmpty(*url, '/');
  if (parts.empty() || !record_rules::canonicalID(parts.back())) return invalid();
  if (*url != groupURL + "/skills/" + std::string(parts.back())) return invalid();
  if (text(install, "groupId") != *groupID) return invalid();
  for (std::string_view key : {"collectionId", "releaseId", "skillId"}) {
    const auto id = text(install, key);
    if (!id || !record_rules::canonicalID(*id)) return invalid();
  }
  if (!parsesAsURL(*url) || !parsesAsURL(groupURL)) return invalid();
  bool ok = false;
  auto by = sharer(member(owner, "sharedBy"), origin_, ok);
  if (!ok) return invalid();
  skill.owner = DirectorySkill::Group{*groupID, *name, groupURL, std::move(by)};
  skill.key = "g:" + *text(install, "releaseId") + ":" + *text(install, "skillId");
  return skill;
}

}  // namespace ruroz
