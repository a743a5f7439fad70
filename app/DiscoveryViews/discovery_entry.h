#pragma once
// One row of the Discover pane: an agent's plugin or a catalogue skill, with
// the label and key of the source it came from.
#include <optional>
#include <string>

#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/skill_records.h"

namespace ruroz {

struct DiscoveryEntry {
  static constexpr auto kRecommended = "Recommended";
  static constexpr auto kSavedSkills = "Saved Skills";

  // Exactly one of the two is present.
  std::optional<AgentPlugin> plugin;
  std::optional<CatalogSkill> skill;
  // One of the built-in featured skills.
  bool starter = false;
  // For a skill of a skill repository: that repository's web address.
  std::optional<std::string> repositorySource;

  static DiscoveryEntry forPlugin(AgentPlugin plugin);
  static DiscoveryEntry forSkill(CatalogSkill skill, bool starter, std::optional<std::string> repositorySource);

  // "plugin:<agent>:<selector>:<scope>" or "skill:<repository>/<folder>".
  std::string id() const;
  // "<agent> · <marketplace>"; the repository, "Recommended" or "Saved Skills".
  std::string source() const;
  // "<agent>:<marketplace>"; the repository, "starter" or "saved".
  std::string sourceID() const;

  bool operator==(const DiscoveryEntry&) const = default;
};

}  // namespace ruroz
