#include "Plugins/plugin_opener.h"

#include <algorithm>

#include "Plugins/plugin_service.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/plugin_source.h"

namespace ruroz {

namespace {

// The listed plugin a cached skill belongs to: the one whose folder holds the
// skill's file, else the installed user-scope one, else the first.
const AgentPlugin& owner(const std::vector<const AgentPlugin*>& kept, const std::string& file) {
  for (const AgentPlugin* p : kept)
    if (!p->localPath.empty() && file.starts_with(p->localPath + "/")) return *p;
  for (const AgentPlugin* p : kept)
    if (p->installed && p->scope == "user") return *p;
  return *kept.front();
}

}  // namespace

PluginOpener& PluginOpener::install(LibraryModel& model) {
  auto* opener = new PluginOpener(model);
  model.hooks().openPlugin = [opener](LibraryModel&, const Skill& skill) { opener->open(skill); };
  return *opener;
}

PluginOpener::PluginOpener(LibraryModel& model) : QObject(&model), model_(model) {}

void PluginOpener::open(const Skill& skill) {
  if (!model_.permitNavigation()) return;
  const auto source = pluginSource(skill);
  if (!source) return;
  const AgentTool agent = source->agent == "Claude" ? AgentTool::claude : AgentTool::codex;
  tasks_.start(lookUp(agent, source->plugin + "@" + source->provider, skill.file.string()));
}

tasks::Task<void> PluginOpener::lookUp(AgentTool agent, std::string selector, std::string file) {
  PluginService service(model_);
  auto call = service.list(agent);
  auto listed = co_await call;
  if (!listed) {
    model_.setError(PluginService::message(listed.error(), agent, HostPlugins::Context::list));
    co_return;
  }
  std::vector<const AgentPlugin*> kept;
  for (const AgentPlugin& p : *listed)
    if (p.selector == selector) kept.push_back(&p);
  if (kept.empty()) {
    model_.setError(std::string(kNoLongerListedPrefix) + std::string(rawValue(agent)) +
                    std::string(kNoLongerListedSuffix));
    co_return;
  }
  model_.setPluginDetails(owner(kept, file));
}

}  // namespace ruroz
