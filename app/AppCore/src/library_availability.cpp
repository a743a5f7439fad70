// Which agents load a skill, changed one agent at a time through the host,
// and the independent copy of a project skill in the user library.
#include <algorithm>

#include "prompt_buttons.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_skill_core/paths.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

constexpr std::string_view kCopyInformative =
    "An independent copy will be available across your projects, with the same agent choices. Your project files "
    "and links stay untouched. Edits to either copy will not automatically update the other.";
constexpr std::string_view kCopyConfirm = "Copy to User Library";

std::string nameTakenText(const std::string& folder) {
  return "Your library already has a skill named \u201c" + folder + "\u201d. Rename one of them first.";
}

// Skills name their agents by display name, the agent's raw value.
bool uses(const Skill& skill, AgentTool agent) { return skill.agents.contains(std::string(rawValue(agent))); }

std::set<std::string> agentNames(bool claude, bool codex) {
  std::set<std::string> agents;
  if (claude) agents.emplace(rawValue(AgentTool::claude));
  if (codex) agents.emplace(rawValue(AgentTool::codex));
  return agents;
}

}  // namespace

void LibraryModel::changeAvailability(const Skill& skill, AgentTool agent, bool enabled) {
  // One change at a time; a second click is dropped.
  if (changingAvailability_) return;
  if (!permitNavigation()) return;
  if (skill.managed) return;
  // The listing's copy decides the agent that is not being changed: the
  // caller's copy may be older than the last listing.
  const auto found = std::ranges::find_if(skills(), [&](const Skill& s) { return s.id() == skill.id(); });
  if (found == skills().end()) return;
  const Skill current = *found;
  // A managed copy is the agent's or the plugin's to change, whatever the
  // caller's copy says.
  if (current.managed) return;
  const auto scope = library_.sharedScope(current, settings_.projects);
  if (!scope) return;

  const bool claude = agent == AgentTool::claude ? enabled : uses(current, AgentTool::claude);
  const bool codex = agent == AgentTool::codex ? enabled : uses(current, AgentTool::codex);
  ++availabilityRevision_;
  setChangingAvailability(current.id());

  EngineClient* client = accountSync().host();
  std::optional<HostLibrary::Record> record;
  if (const auto entry = hostRecords_.find(current.id()); entry != hostRecords_.end()) record = entry->second;
  // The user library goes without a project. The scope is the home or a
  // project as the settings spell it: "." and ".." or a trailing separator
  // do not make the home a project; links are not followed.
  std::optional<fs::path> project;
  if (paths::standardized(*scope) != paths::standardized(library_.home())) project = *scope;
  tasks_.start(runAvailabilityChange(client, std::move(record), current.id(), agent, enabled, claude, codex,
                                     std::move(project)));
}

tasks::Task<void> LibraryModel::runAvailabilityChange(EngineClient* client, std::optional<HostLibrary::Record> record,
                                                      std::string id, AgentTool agent, bool enabled, bool claude,
                                                      bool codex, std::optional<fs::path> project) {
  if (!client || !record) {
    setChangingAvailability(std::nullopt);
    // Every listed skill has its record: one without is no longer where the
    // listing found it.
    setError(client ? movedOrRemovedText(id, false) : userText(AppFailure(HostUnavailable{})));
    co_return;
  }
  auto call = tasks::onClientThread(*client, [client, record = *record, claude, codex, project](std::stop_token) {
    return HostLibrary(*client).setAgents(record, claude, codex, project);
  });
  auto changed = co_await call;
  if (!changed) {
    // The skill and the filters stay as they were: the host changed nothing.
    setChangingAvailability(std::nullopt);
    setError(userText(AppFailure(changed.error())));
    co_return;
  }

  // The controls show the new state at once; the listing below replaces it.
  auto list = skills();
  const auto entry = std::ranges::find_if(list, [&](const Skill& s) { return s.id() == id; });
  if (entry != list.end()) {
    entry->agents = agentNames(claude, codex);
    setSkills(std::move(list));
  }
  // Keep the skill in view: an inactive skill shows only on disk, and an
  // agent filter for the agent just turned off would hide it.
  if (!claude && !codex) setStatusFilter(std::string(allOnDisk));
  if (!enabled && agentFilter_ == rawValue(agent)) setAgentFilter(std::string(allAgents));
  setChangingAvailability(std::nullopt);
  refresh(selection_, false);
}

void LibraryModel::copyToUserLibraryThroughHost(HostLibrary host, const Skill& skill) {
  const auto found = hostRecords_.find(skill.id());
  if (found == hostRecords_.end()) return;
  const HostLibrary::Record record = found->second;
  const auto answer = options_.prompts->alert("Copy " + skill.name + " to User Library?", std::string(kCopyInformative),
                                              {std::string(kCopyConfirm), std::string(kCancel)});
  if (answer.button != 0) return;
  setChangingAvailability(skill.id());
  tasks_.start(runCopy(host, skill, record));
}

tasks::Task<void> LibraryModel::runCopy(HostLibrary host, Skill skill, HostLibrary::Record record) {
  // The copy takes the folder's name, which the host matches against the
  // user library's folders; the display name may differ.
  const std::string name = skill.folder().filename().string();
  const bool claude = uses(skill, AgentTool::claude);
  const bool codex = uses(skill, AgentTool::codex);
  auto call = tasks::onClientThread(host.client(), [host, record, name, claude, codex](std::stop_token) {
    return host.duplicate(record, name, claude, codex);
  });
  auto copied = co_await call;
  if (!copied) {
    setChangingAvailability(std::nullopt);
    if (copied.error().code() == "name_taken") {
      setError(nameTakenText(name));
    } else {
      setError(HostLibrary::setupMessage(AppFailure(copied.error()), HostLibrary::SetupContext::create));
    }
    co_return;
  }

  ++availabilityRevision_;
  setChangingAvailability(std::nullopt);
  // The copy lives in the user library: show it there with nothing hiding it.
  setProject(std::string());
  writeCategory(std::string(SkillChip(SkillChip::all).rawValue()));
  setSearch(std::string());
  setAgentFilter(std::string(allAgents));
  setStatusFilter(std::string(allOnDisk));
  std::optional<std::string> select;
  if (*copied) select = (**copied / "SKILL.md").string();
  refresh(std::move(select), false);
}

}  // namespace ruroz
