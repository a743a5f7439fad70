// Plugin copies recognised from their place in the agents' plugin caches.
#include "ruroz_skill_core/plugin_source.h"

#include <string_view>
#include <vector>

namespace ruroz {

namespace {

struct CachePlace {
  // Views of the path's own components: a search reads the place of every
  // skill, and only the few texts a caller keeps are copied.
  std::vector<std::string_view> components;
  std::size_t at;  // the ".claude" or ".codex" component
};

std::optional<CachePlace> cachePlace(const Skill& skill) {
  // Most copies lie nowhere near a plugin cache: their paths need no split.
  const auto& text = skill.file.native();
  if (text.find("plugins") == std::string::npos || text.find("cache") == std::string::npos) return std::nullopt;
  std::vector<std::string_view> c;
  for (const auto& part : skill.file) c.push_back(part.native());
  for (std::size_t i = 0; i + 4 < c.size(); ++i)
    if ((c[i] == ".claude" || c[i] == ".codex") && c[i + 1] == "plugins" && c[i + 2] == "cache")
      return CachePlace{std::move(c), i};
  return std::nullopt;
}

}  // namespace

std::string PluginSource::label() const { return plugin + " \u00B7 " + agent + " / " + provider; }

std::optional<PluginSource> pluginSource(const Skill& skill) {
  auto place = cachePlace(skill);
  if (!place) return std::nullopt;
  const auto& c = place->components;
  const std::size_t i = place->at;
  return PluginSource{c[i] == ".claude" ? "Claude" : "Codex", std::string(c[i + 3]), std::string(c[i + 4])};
}

std::set<std::string> browsingSources(const Skill& skill) {
  if (auto source = pluginSource(skill)) return {source->label()};
  return skill.sources;
}

std::optional<std::string> pluginVersion(const Skill& skill) {
  // Counted from the cache folder of the plugin source itself: a "cache"
  // folder higher up (a home below /var/cache, say) is no part of the layout.
  auto place = cachePlace(skill);
  if (!place || place->at + 5 >= place->components.size()) return std::nullopt;
  return std::string(place->components[place->at + 5]);
}

std::string ownershipLabel(const Skill& skill) {
  if (auto source = pluginSource(skill)) return source->plugin + " plugin \u00B7 " + source->agent;
  if (skill.managed) return "Built-in \u00B7 " + skill.source();
  if (skill.scopes.contains("Project")) return "Yours \u00B7 Project";
  return "Yours";
}

}  // namespace ruroz
