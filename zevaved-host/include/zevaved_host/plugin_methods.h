#pragma once
// The host's agent-tool methods that read or set: the plugin and marketplace
// listings of both agents and the choice of their executables. The router
// answers them without the legacy gate. None holds the shared-state lock
// across a tool run; the executables setting lock comes before it.
#include <array>
#include <expected>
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

// The names the router hands to `answer_agent_tools`.
inline constexpr std::array<std::string_view, 4> AGENT_TOOL_METHODS = {
    "agents.executables", "agents.executable.set", "marketplaces.list", "plugins.list"};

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

// One of AGENT_TOOL_METHODS.
std::expected<zevaved_contracts::json::Value, RpcError> answer_agent_tools(Shared& shared, std::string_view method,
                                                                           const zevaved_contracts::json::Value& params);

}  // namespace zevaved_host::service
