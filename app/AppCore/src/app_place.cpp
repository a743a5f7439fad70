#include "ruroz_app_core/app_place.h"

#include <array>
#include <functional>

namespace ruroz {

std::size_t AppPlaceHash::operator()(const AppPlace& place) const {
  const std::size_t kind = std::hash<int>()(static_cast<int>(place.kind()));
  if (place.kind() != AppPlace::Kind::group) return kind;
  return kind ^ (std::hash<std::string>()(place.groupID()) + 0x9e3779b97f4a7c15ULL + (kind << 6) + (kind >> 2));
}

namespace {

constexpr std::array<DiscoverSection, 3> kSections{DiscoverSection::community, DiscoverSection::published,
                                                   DiscoverSection::repositories};
constexpr std::array<SkillChip, 4> kChips{SkillChip::all, SkillChip::mine, SkillChip::groups, SkillChip::plugins};

}  // namespace

std::string_view DiscoverSection::rawValue() const {
  switch (case_) {
    case community: return "Community";
    case published: return "Published";
    case repositories: return "Repositories";
  }
  return "Community";
}

std::span<const DiscoverSection> DiscoverSection::allCases() { return kSections; }

std::optional<DiscoverSection> DiscoverSection::fromRawValue(std::string_view raw) {
  for (const auto& section : kSections)
    if (section.rawValue() == raw) return section;
  return std::nullopt;
}

std::string_view SkillChip::rawValue() const {
  switch (case_) {
    case all: return "All Skills";
    case mine: return "My Library";
    case groups: return "Group Skills";
    case plugins: return "Plugin & Built-in Skills";
  }
  return "All Skills";
}

std::span<const SkillChip> SkillChip::allCases() { return kChips; }

std::optional<SkillChip> SkillChip::fromRawValue(std::string_view raw) {
  for (const auto& chip : kChips)
    if (chip.rawValue() == raw) return chip;
  return std::nullopt;
}

}  // namespace ruroz
