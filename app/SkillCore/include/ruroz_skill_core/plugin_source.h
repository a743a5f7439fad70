#pragma once
// A skill copy inside Claude's or Codex's plugin cache belongs to a plugin:
// which one, under which labels the library lists it, and its cached version.
#include <optional>
#include <set>
#include <string>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct PluginSource {
  std::string agent;     // "Claude" or "Codex"
  std::string provider;  // the provider or marketplace folder in the cache
  std::string plugin;    // the plugin folder

  // "<plugin> · <agent> / <provider>"
  std::string label() const;
  auto operator<=>(const PluginSource&) const = default;
};

// Found from the path of the skill's SKILL.md: the first ".claude" or
// ".codex" followed by "plugins/cache/<provider>/<plugin>".
std::optional<PluginSource> pluginSource(const Skill& skill);
// Only the plugin's label for a plugin copy; the skill's own sources otherwise.
std::set<std::string> browsingSources(const Skill& skill);
// The cached version folder that follows the plugin folder of a plugin copy.
std::optional<std::string> pluginVersion(const Skill& skill);
// Whose copy the skill is, in one line: "<plugin> plugin · <agent>" for a
// plugin copy, "Built-in · <sources>" for a managed one, "Yours · Project"
// for a project's, else "Yours".
std::string ownershipLabel(const Skill& skill);

}  // namespace ruroz
