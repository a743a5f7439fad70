#pragma once
// Well-formed community answers for tests, built on one origin, and small
// edits of their JSON values.
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_skill_core/community/community_records.h"
#include "ruroz_skill_core/hosted/hosted_skill_link.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace community_fixtures {

using ruroz::SyncJSON;

inline const std::string kOrigin = "https://community.test";
inline const std::string kRepository = "https://github.com/octo/skills";
inline const std::string kHash(64, 'a');
inline constexpr const char* kSetups = "/api/community/v1/setups";

// The n-th identifier of a family: "f0000000-0000-4000-8000-00000000000n".
inline std::string id(unsigned family, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%x0000000-0000-4000-8000-%012d", family, n);
  return text;
}

inline ruroz::CommunitySetup setupNamed(const std::string& origin, const std::string& handle, std::int64_t revision = 1,
                                        std::int64_t publishedAt = 1000) {
  const std::string url = origin + "/u/" + handle;
  return {handle, "Setup " + handle, "", revision, publishedAt, url, url + "?revision=" + std::to_string(revision)};
}

// "setup-n", published at 1000 + n.
inline ruroz::CommunitySetup setup(const std::string& origin, int n) {
  return setupNamed(origin, "setup-" + std::to_string(n), 1, 1000 + n);
}

inline std::string setupJSON(const std::string& origin, int n) {
  const auto s = setup(origin, n);
  return "{\"handle\":\"" + s.handle + "\",\"displayName\":\"" + s.displayName +
         "\",\"summary\":\"\",\"revision\":" + std::to_string(s.revision) +
         ",\"publishedAt\":" + std::to_string(s.publishedAt) + ",\"url\":\"" + s.url + "\",\"revisionURL\":\"" +
         s.revisionURL + "\"}";
}

inline ruroz::CommunityReference reference(std::string folder, std::string ref) {
  return {kRepository, std::move(folder), std::move(ref)};
}

// The value with the member at `path` set (or added).
inline SyncJSON with(SyncJSON value, std::initializer_list<std::string_view> path, SyncJSON member) {
  std::vector<std::string_view> keys(path);
  auto set = [&](auto& self, SyncJSON& at, std::size_t depth) -> void {
    SyncJSON::Object object = *at.object();
    if (depth + 1 == keys.size()) {
      object.insert_or_assign(std::string(keys[depth]), member);
    } else {
      SyncJSON inner = object.at(std::string(keys[depth]));
      self(self, inner, depth + 1);
      object.insert_or_assign(std::string(keys[depth]), std::move(inner));
    }
    at = SyncJSON(std::move(object));
  };
  set(set, value, 0);
  return value;
}

inline SyncJSON without(SyncJSON value, const std::string& key) {
  SyncJSON::Object object = *value.object();
  object.erase(key);
  return SyncJSON(std::move(object));
}

// A skill "skill-n" of the person "ana".
inline SyncJSON personItem(const std::string& origin, int n) {
  const std::string profile = origin + "/u/ana";
  const auto link = ruroz::HostedSkillLink::make(id(0xa, n), id(0xb, n));
  return SyncJSON::Object{
      {"kind", "person"},
      {"title", "Skill " + std::to_string(n)},
      {"summary", "What it does"},
      {"url", profile + "/skills/skill-" + std::to_string(n)},
      {"publishedAt", 1'700'000'000 + n},
      {"owner",
       SyncJSON::Object{
           {"handle", "ana"}, {"displayName", "Ana"}, {"url", profile}, {"avatarUrl", origin + "/avatars/ana.png"}}},
      {"install",
       SyncJSON::Object{{"publicationId", id(0xa, n)}, {"releaseId", id(0xb, n)}, {"handoffUrl", link->url()}}},
  };
}

inline SyncJSON sharerJSON(const std::string& origin, const std::string& name, std::optional<std::string> handle) {
  return SyncJSON::Object{{"displayName", name},
                          {"handle", handle ? SyncJSON(*handle) : SyncJSON()},
                          {"url", handle ? SyncJSON(origin + "/u/" + *handle) : SyncJSON()}};
}

// A skill of "Group n".
inline SyncJSON groupItem(const std::string& origin, int n, SyncJSON sharedBy) {
  const std::string group = origin + "/groups/" + id(0xc, n);
  return SyncJSON::Object{
      {"kind", "group"},
      {"title", "Group skill " + std::to_string(n)},
      {"summary", ""},
      {"url", group + "/skills/" + id(0xd, n)},
      {"publishedAt", 1'700'000'000 + n},
      {"owner", SyncJSON::Object{{"groupId", id(0xc, n)},
                                 {"name", "Group " + std::to_string(n)},
                                 {"url", group},
                                 {"sharedBy", std::move(sharedBy)}}},
      {"install",
       SyncJSON::Object{
           {"groupId", id(0xc, n)}, {"collectionId", id(0xe, n)}, {"releaseId", id(0xf, n)}, {"skillId", id(0xd, n)}}},
  };
}

inline SyncJSON directoryPageJSON(SyncJSON::Array items, std::optional<std::string> next = {}) {
  return SyncJSON::Object{
      {"version", 1}, {"skills", std::move(items)}, {"nextCursor", next ? SyncJSON(*next) : SyncJSON()}};
}

}  // namespace community_fixtures
