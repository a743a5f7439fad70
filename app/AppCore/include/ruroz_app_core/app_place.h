#pragma once
// Where the main window is: its place, the Discover page's section and the
// skills list's filter chip.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ruroz {

class AppPlace {
 public:
  enum class Kind { skills, updates, removed, plugins, discover, sync, group };

  constexpr AppPlace(Kind kind = Kind::skills) : kind_(kind) {}
  static AppPlace group(std::string id) {
    AppPlace place(Kind::group);
    place.groupID_ = std::move(id);
    return place;
  }

  Kind kind() const { return kind_; }
  // The group's id; empty for every other place.
  const std::string& groupID() const { return groupID_; }

  bool operator==(const AppPlace&) const = default;

 private:
  Kind kind_;
  std::string groupID_;
};

struct AppPlaceHash {
  std::size_t operator()(const AppPlace& place) const;
};

class DiscoverSection {
 public:
  enum Case { community, published, repositories };
  constexpr DiscoverSection(Case c = community) : case_(c) {}
  // Exact raw texts only.
  static std::optional<DiscoverSection> fromRawValue(std::string_view raw);
  static std::span<const DiscoverSection> allCases();
  // "Community", "Published", "Repositories": also the title and the id.
  std::string_view rawValue() const;
  Case value() const { return case_; }
  bool operator==(const DiscoverSection&) const = default;

 private:
  Case case_;
};

class SkillChip {
 public:
  enum Case { all, mine, groups, plugins };
  constexpr SkillChip(Case c) : case_(c) {}
  // Exact raw texts only.
  static std::optional<SkillChip> fromRawValue(std::string_view raw);
  static std::span<const SkillChip> allCases();
  // "All Skills", "My Library", "Group Skills", "Plugin & Built-in Skills".
  std::string_view rawValue() const;
  Case value() const { return case_; }
  bool operator==(const SkillChip&) const = default;

 private:
  Case case_;
};

}  // namespace ruroz
