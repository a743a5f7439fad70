#include "discovery_entry.h"

namespace ruroz {

DiscoveryEntry DiscoveryEntry::forPlugin(AgentPlugin plugin) {
  DiscoveryEntry entry;
  entry.plugin = std::move(plugin);
  return entry;
}

DiscoveryEntry DiscoveryEntry::forSkill(CatalogSkill skill, bool starter, std::optional<std::string> repositorySource) {
  DiscoveryEntry entry;
  entry.skill = std::move(skill);
  entry.starter = starter;
  entry.repositorySource = std::move(repositorySource);
  return entry;
}

std::string DiscoveryEntry::id() const {
  if (plugin) return "plugin:" + std::string(rawValue(plugin->agent)) + ":" + plugin->selector + ":" + plugin->scope;
  return "skill:" + (skill ? skill->id() : std::string());
}

std::string DiscoveryEntry::source() const {
  if (plugin) return std::string(rawValue(plugin->agent)) + " \u00b7 " + plugin->marketplace();
  if (repositorySource) return *repositorySource;
  return starter ? kRecommended : kSavedSkills;
}

std::string DiscoveryEntry::sourceID() const {
  if (plugin) return std::string(rawValue(plugin->agent)) + ":" + plugin->marketplace();
  if (repositorySource) return *repositorySource;
  return starter ? "starter" : "saved";
}

}  // namespace ruroz
