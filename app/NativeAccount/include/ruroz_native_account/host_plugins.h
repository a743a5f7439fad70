#pragma once
// The app's front for the agents' plugins, marketplaces and command-line
// tools. The app never runs an agent's tool itself: every operation is one
// host call, and the host runs `claude` or `codex`. Holds only the client;
// copies are free and calls are independent. Calls block their thread (never
// the GUI thread) and pass the client's errors on unchanged.
//
// Replies never fail to read: a missing or mistyped member takes its default
// and a malformed list entry is dropped, except the per-agent failures of the
// listings, which are always kept, so that one missing tool never hides the
// other agent's results.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/engine_client.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/plugin_preview.h"

namespace ruroz {

struct HostPluginActionResult {
  std::string message;
  bool restartRequired = false;  // the agent must restart for the change to apply
  std::optional<std::string> installedHash;
  bool operator==(const HostPluginActionResult&) const = default;
};

struct HostPluginInspection {
  // A skill the plugin ships that the library also has.
  struct Overlap {
    std::string included;  // the plugin skill's name
    std::string localID;   // the library skill's identifier
    bool identical = false;
    bool operator==(const Overlap&) const = default;
  };

  PluginPreview preview;
  std::vector<Overlap> overlaps;
  std::optional<std::string> snapshotHash;  // only with a complete snapshot
  bool snapshotComplete = false;            // only with a hash
  std::vector<std::string> snapshotSkipped;
  std::optional<std::string> commit;     // of a GitHub preview
  std::optional<std::string> localPath;  // the installed folder, when there is one
};

class HostPlugins {
 public:
  // One agent whose listing failed, already worded for the user.
  struct AgentFailure {
    std::optional<AgentTool> agent;  // absent when the host named no known agent
    std::string message;
    bool operator==(const AgentFailure&) const = default;
  };

  // What the user was doing when an error happened.
  enum class Context { list, action, preview, github, marketplace, executable };

  struct Executable {
    std::optional<std::string> path;  // absent when none is found or the set one is unusable
    bool overridden = false;          // the user chose the path
    bool operator==(const Executable&) const = default;
  };
  // Always both agents.
  using Executables = std::map<AgentTool, Executable>;

  struct Plugins {
    std::vector<AgentPlugin> plugins;
    std::vector<AgentFailure> failures;
  };
  struct Updates {
    std::vector<PluginUpdateCheck> checks;
    std::vector<AgentFailure> failures;
  };
  struct Marketplaces {
    std::vector<MarketplaceSource> sources;
    std::vector<AgentFailure> failures;
  };

  // Where documents of a preview without a local copy are anchored; never read.
  static constexpr std::string_view kSnapshotFolder = "/github-snapshot";

  explicit HostPlugins(EngineClient& client) : client_(&client) {}
  EngineClient& client() const { return *client_; }

  // Every agent's plugins without `agent`.
  EngineResult<Plugins> list(std::optional<AgentTool> agent) const;
  EngineResult<HostPluginActionResult> perform(PluginAction action, const AgentPlugin& plugin) const;
  // An installed plugin's local folder.
  EngineResult<HostPluginInspection> inspect(const AgentPlugin& plugin) const;
  // A plugin bundle on GitHub; an empty folder or ref is left to the host.
  EngineResult<HostPluginInspection> inspect(const std::string& repository, const std::string& folder,
                                             const std::string& ref) const;
  EngineResult<Updates> updates() const;
  EngineResult<Marketplaces> marketplaces(AgentTool agent) const;
  // A source to add, or a marketplace name to refresh or remove, passed on
  // unchanged; the host's message.
  EngineResult<std::string> marketplace(MarketplaceAction action, AgentTool agent, const std::string& value) const;
  EngineResult<Executables> executables() const;
  // Without `path` the host goes back to searching for the tool.
  EngineResult<Executables> setExecutable(AgentTool agent, const std::optional<std::string>& path) const;

  // The user's sentence for a failure of any plugin operation.
  static std::string message(const AppFailure& error, std::optional<AgentTool> agent, Context context);

 private:
  EngineClient* client_;
};

}  // namespace ruroz
