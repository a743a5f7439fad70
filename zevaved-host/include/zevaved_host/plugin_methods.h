#pragma once
// The host's agent-tool methods: the plugin and marketplace listings of both
// agents, the choice of their executables, and the plugin and marketplace
// actions carried out through the agents' tools. None holds the shared-state
// lock across a tool run; the Codex configuration lock and the executables
// setting lock come before it.
#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_host/agents.h"
#include "zevaved_host/plugins.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::string_view EXECUTABLES_SETTING = "agents.executables";
inline constexpr std::string_view PATH_PARAM_TEXT = "path is an absolute path, or null to reset";
inline constexpr std::string_view CHOOSE_EXECUTABLE_FILE_TEXT = "choose an executable file (an absolute path)";
inline constexpr std::string_view CODEX_SAVED_TEXT = "Saved Codex user configuration. Restart the agent to apply.";
inline constexpr std::string_view PLUGIN_DONE_TEXT = "Completed. Restart the agent to apply.";
inline constexpr std::string_view MARKETPLACE_DONE_TEXT = "Done.";
inline constexpr std::string_view QUALIFIED_PLUGIN_TEXT = "A marketplace-qualified plugin is required.";
inline constexpr std::string_view KEPT_OFF_FAILED_TEXT =
    "the plugin was updated, but it could not be kept turned off; it is now enabled. Disable it again";

// How often, and how far apart, the Codex switch tries an engine that
// answers busy.
inline constexpr int CODEX_SWITCH_ATTEMPTS = 4;
inline constexpr std::chrono::milliseconds CODEX_SWITCH_PAUSE{100};

// The names the router hands to `answer_agent_tools`.
inline constexpr std::array<std::string_view, 6> AGENT_TOOL_METHODS = {
    "agents.executables", "agents.executable.set", "marketplaces.list",
    "marketplaces.action", "plugins.list",         "plugins.action"};

// The setting "agents.executables" when it is an object, else {}; read under
// the shared-state lock.
std::expected<zevaved_contracts::json::Value, RpcError> agents_executables(Shared& shared);

// The agent's plugin catalogue and its known marketplaces, as its tool lists
// them now.
std::expected<std::vector<plugins::Plugin>, RpcError> list_agent_plugins(Shared& shared, agents::Agent agent,
                                                                         const zevaved_contracts::json::Value& setting);
std::expected<std::vector<plugins::Marketplace>, RpcError> run_agent_listing(
    Shared& shared, agents::Agent agent, const zevaved_contracts::json::Value& setting);

// The row an action refers to: the selector's user-scope row first, then an
// installed one; not_found NOT_LISTED_TEXT when the agent lists none.
std::expected<plugins::Plugin, RpcError> find_plugin(const std::vector<plugins::Plugin>& rows,
                                                     std::string_view selector);

// plugins.list: {errors, plugins}, each row with the library skills that
// came from it; an agent whose listing fails is an `errors` entry.
std::expected<zevaved_contracts::json::Value, RpcError> list_plugins(Shared& shared,
                                                                     const zevaved_contracts::json::Value& params);
// marketplaces.list: {errors, marketplaces}.
std::expected<zevaved_contracts::json::Value, RpcError> list_marketplaces(Shared& shared,
                                                                          const zevaved_contracts::json::Value& params);
// agents.executable.set: stores or removes the agent's chosen tool and
// answers the tools in use, as agents.executables does.
std::expected<zevaved_contracts::json::Value, RpcError> set_agent_executable(
    Shared& shared, const zevaved_contracts::json::Value& params);

// A plugin action ready to run: the row it acts on and what to do.
struct PluginJob {
  Shared& shared;
  agents::Agent agent;
  std::string action;
  std::string selector;
  plugins::PluginCommand command;
  zevaved_contracts::json::Value setting;  // "agents.executables"
  plugins::Plugin plugin;
};

// Carries out the job: the Codex switch, or the tool run (for a Codex update
// from a git marketplace after upgrading it; a Codex plugin that was off is
// switched off again afterwards). {installedHash, message, restartRequired}.
std::expected<zevaved_contracts::json::Value, RpcError> run_plugin_action(const PluginJob& job);

// Switches a Codex plugin in the library home's Codex configuration through
// the engine, retrying an engine that is busy; the shared-state lock is held
// for each attempt only.
std::expected<void, RpcError> set_codex_plugin(Shared& shared, std::string_view selector, bool on);

// The snapshot hash of the selector's installed folder as the agent lists it
// now; null when anything on the way fails or finds nothing.
zevaved_contracts::json::Value plugin_folder_snapshot(Shared& shared, agents::Agent agent, std::string_view selector,
                                                      const zevaved_contracts::json::Value& setting);

// The plugin's folder inside a local marketplace checkout: `known` when
// given, else the entry for the plugin name in the named marketplace's
// manifests, when it resolves within the checkout.
std::optional<std::filesystem::path> local_marketplace_plugin(std::optional<std::filesystem::path> known,
                                                              std::span<const plugins::Marketplace> marketplaces,
                                                              std::string_view selector);

// plugins.action: {installedHash, message, restartRequired}; publishes
// status.changed [plugins, library] once the action has run, whatever it gave.
std::expected<zevaved_contracts::json::Value, RpcError> plugin_action(Shared& shared,
                                                                      const zevaved_contracts::json::Value& params);
// marketplaces.action: {message}; publishes status.changed [plugins] once the
// tool has run, whatever it gave.
std::expected<zevaved_contracts::json::Value, RpcError> marketplace_action(
    Shared& shared, const zevaved_contracts::json::Value& params);

inline constexpr std::string_view NO_LOCAL_COPY_TEXT =
    "this plugin has no local copy to preview; install it or preview its GitHub bundle";
inline constexpr std::string_view REFRESH_FAILED_TEXT = "Marketplace refresh failed ({}).";
inline constexpr std::string_view MANAGED_SOURCE_TEXT =
    "This source is managed by the owning agent and cannot be refreshed here.";
// The room a reply's envelope ({"id":...,"result":...}) may take around a
// preview; an id longer than the reserve leaves the reply too large to send.
inline constexpr std::size_t PREVIEW_ENVELOPE_RESERVE = 1024;

// The names the router hands to `answer_plugin_inspection`.
inline constexpr std::array<std::string_view, 2> PLUGIN_INSPECTION_METHODS = {"plugins.preview", "plugins.updates"};

// plugins.preview: a GitHub folder downloaded into memory (`github`), or the
// on-disk copy of a plugin an agent lists (`agent`, `selector`), with its
// snapshot report, where it came from and the shared skills it overlaps.
// Documents that would not fit into one reply frame are left out and named
// in `omittedDocuments`.
std::expected<zevaved_contracts::json::Value, RpcError> preview_plugin(Shared& shared,
                                                                       const zevaved_contracts::json::Value& params);
// plugins.updates: {checks, errors}, the user's own installed plugins of
// both agents checked after their marketplaces were refreshed.
std::expected<zevaved_contracts::json::Value, RpcError> plugin_updates(Shared& shared);
// The first document whose `path` is the included skill's `path`.
const zevaved_contracts::json::Value* document_for_path(const zevaved_contracts::json::Value& included,
                                                        std::span<const zevaved_contracts::json::Value> documents);
// The document's `text` when it is a string.
std::optional<std::string> document_text(const zevaved_contracts::json::Value& document);
// One of PLUGIN_INSPECTION_METHODS.
std::expected<zevaved_contracts::json::Value, RpcError> answer_plugin_inspection(
    Shared& shared, std::string_view method, const zevaved_contracts::json::Value& params);

#ifdef ZEVAVED_FAULT_HOOKS
// Test builds: asked before each attempt of set_codex_plugin; an error it
// gives stands for the engine's answer to that attempt. Empty to remove.
void on_codex_switch_attempt(std::function<std::optional<zevaved_core::Error>()> hook);
#endif

// One of AGENT_TOOL_METHODS.
std::expected<zevaved_contracts::json::Value, RpcError> answer_agent_tools(Shared& shared, std::string_view method,
                                                                           const zevaved_contracts::json::Value& params);

}  // namespace zevaved_host::service
