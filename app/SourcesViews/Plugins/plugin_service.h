#pragma once
// The app's one way to the agents' plugins and marketplaces. A value over the
// library model, made on the spot wherever it is needed: each call finds the
// account session's host client afresh (a service made before the host came
// up works once it is there), runs one request of the plugins facade on the
// client's threads and resumes on the GUI thread, where it turns the reply
// into what the views show: merged lists with per-agent error lines,
// inspections with their library overlaps, outcomes with a ready sentence.
//
// The operations are tasks to await inside another task. Keep the service a
// named local while it runs (`PluginService service(model); auto call =
// service.list(agent); auto listed = co_await call;`).
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/host_plugins.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/plugin_preview.h"

namespace ruroz {

class LibraryModel;

// What the app keeps of one reviewed plugin bundle.
struct PluginInspection {
  PluginPreview preview;
  std::vector<SkillOverlap> overlaps;       // plugin skills the library also has
  std::optional<std::string> snapshotHash;  // of the reviewed snapshot
  bool snapshotComplete = false;            // the snapshot covers every file
  std::vector<std::string> snapshotSkipped;
  std::optional<std::string> commit;  // of a bundle read from GitHub
};

// The result of a plugin action.
struct PluginOutcome {
  std::string message;  // "Done." or the restart sentence
  std::optional<std::string> installedHash;
  bool operator==(const PluginOutcome&) const = default;
};

class PluginService {
 public:
  struct Listing {
    std::vector<AgentPlugin> plugins;
    std::vector<std::string> errors;  // one line per failed agent
  };
  struct UpdateChecks {
    std::vector<PluginUpdateCheck> checks;
    std::vector<std::string> errors;
  };

  static constexpr auto kDone = "Done.";

  explicit PluginService(LibraryModel& model) : model_(&model) {}

  // Both agents' plugins in the host's order; never fails: problems are
  // error lines labelled "Claude", "Codex" or "Plugins".
  tasks::Task<Listing> listAll() const;
  // One agent's plugins; fails when that agent's listing failed and nothing
  // was listed.
  tasks::Task<AppResult<std::vector<AgentPlugin>>> list(AgentTool agent) const;
  tasks::Task<AppResult<PluginInspection>> inspect(AgentPlugin plugin) const;
  tasks::Task<AppResult<PluginInspection>> inspectGitHub(std::string repository, std::string folder,
                                                         std::string ref) const;
  tasks::Task<AppResult<PluginOutcome>> perform(PluginAction action, AgentPlugin plugin) const;
  // Reports "plugins" to `progress` first; never fails.
  tasks::Task<UpdateChecks> updateChecks(std::function<void(std::string)> progress) const;
  // One agent's marketplaces; fails when a failure came with no source at all.
  tasks::Task<AppResult<std::vector<MarketplaceSource>>> marketplaces(AgentTool agent) const;

  // The user's sentence for a failed plugin operation: a library error's or
  // the missing host's own text, else the plugins facade's wording.
  static std::string message(const AppFailure& error, std::optional<AgentTool> agent, HostPlugins::Context context);
  // After a plugin action, whatever its result: the library reloads, and the
  // update results are marked stale, saved and checked again (a check under
  // way is asked to run once more instead).
  static void catchUp(LibraryModel& model);
  // The second half of catching up: the update results marked stale, saved
  // and checked again, or the check under way asked to run once more.
  static void recheckUpdates(LibraryModel& model);
  // Compares what an action installed with the reviewed snapshot; begins
  // with a space, to follow the outcome's message.
  static std::string verification(const PluginInspection& inspection, const PluginOutcome& installed);

 private:
  // The host's reply with its overlaps resolved to the library's own skills.
  PluginInspection inspection(const HostPluginInspection& reply) const;

  LibraryModel* model_;
};

}  // namespace ruroz
