#pragma once
// The public skill directory: skills people publish and skills groups share,
// one page at a time. The records store what they are given; the community
// client's page reading is what checks an answer (CommunityClient::skills).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ruroz_skill_core/hosted/hosted_skill_link.h"

namespace ruroz {

struct DirectorySkill {
  // A member of the group who shared the skill; `url` is present exactly
  // when `handle` is.
  struct Sharer {
    std::string displayName;
    std::optional<std::string> handle;
    std::optional<std::string> url;
    bool operator==(const Sharer&) const = default;
  };
  // A skill published by one person, with the exact release to install.
  struct Person {
    std::string handle;
    std::string displayName;
    std::string url;
    HostedSkillLink release;
    bool operator==(const Person&) const = default;
  };
  // A skill a group shares, optionally naming who shared it.
  struct Group {
    std::string groupID;
    std::string name;
    std::string url;
    std::optional<Sharer> sharedBy;
    bool operator==(const Group&) const = default;
  };
  using Owner = std::variant<Person, Group>;

  std::string title;
  std::string summary;
  std::string url;
  std::int64_t publishedAt = 0;
  Owner owner;
  std::string key;

  const std::string& id() const { return key; }
  // The owner line of the directory list: "@handle", "<group> · owned by the
  // group", or "<group> · shared by @handle" (the display name without one).
  std::string attribution() const;

  bool operator==(const DirectorySkill&) const = default;
};

class DirectoryFilter {
 public:
  enum Case { everyone, people, groups };
  constexpr DirectoryFilter(Case c) : case_(c) {}
  // Exact raw values only.
  static std::optional<DirectoryFilter> fromRawValue(std::string_view raw);
  // everyone, people, groups.
  static std::span<const DirectoryFilter> allCases();
  std::string_view rawValue() const;
  Case kind() const { return case_; }
  bool operator==(const DirectoryFilter&) const = default;

 private:
  Case case_;
};

struct DirectoryPage {
  std::vector<DirectorySkill> skills;
  std::optional<std::string> nextCursor;
  bool operator==(const DirectoryPage&) const = default;
};

}  // namespace ruroz

template <>
struct std::hash<ruroz::DirectoryFilter> {
  std::size_t operator()(const ruroz::DirectoryFilter& f) const noexcept { return static_cast<std::size_t>(f.kind()); }
};
