// plugins.list, marketplaces.list, agents.executables and
// agents.executable.set.
#include <algorithm>

#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/engine.h"
#include "zevaved_host/params.h"
#include "zevaved_host/plugin_methods.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
using agents::Agent;

namespace {

json::Value error_entry(Agent agent, const RpcError& error) {
  json::Value entry = json::Value::object();
  entry.add("agent", agent.wire_name()).add("code", error.code).add("message", error.message);
  return entry;
}

// The skills of the library that came from the row's plugin for its agent.
json::Value plugin_skills(const plugins::Plugin& row, const std::vector<zevaved_core::manage::Skill>& skills) {
  json::Value out = json::Value::array();
  for (const auto& skill : skills) {
    if (!skill.plugin || !skill.plugin->is_object()) continue;
    const json::Value* id = skill.plugin->find("id");
    const json::Value* agent = skill.plugin->find("agent");
    if (!id || *id != json::Value(row.selector) || !agent || *agent != json::Value(row.agent.wire_name())) continue;
    json::Value entry = json::Value::object();
    entry.add("folder", profile::path_text(skill.folder)).add("name", skill.name);
    out.push(std::move(entry));
  }
  return out;
}

// The agent's tool, located with the setting and run with the library home.
std::expected<std::string, RpcError> run_listing(Shared& shared, Agent agent, const json::Value& setting,
                                                 const std::vector<std::string>& arguments) {
  const auto tool = ZV_TRY(agents::executable(agent, setting));
  return agents::run(tool, arguments, shared.identity.library_home);
}

void remove_members(json::Value& object, std::string_view key) {
  std::erase_if(object.as_object(), [&](const json::Member& m) { return m.key == key; });
}

}  // namespace

std::expected<json::Value, RpcError> agents_executables(Shared& shared) {
  auto state = shared.lock_state();
  auto stored = ZV_TRY(state->sync->engine().setting(EXECUTABLES_SETTING));
  if (stored && stored->is_object()) return std::move(*stored);
  return json::Value::object();
}

std::expected<std::vector<plugins::Plugin>, RpcError> list_agent_plugins(Shared& shared, Agent agent,
                                                                         const json::Value& setting) {
  const auto output = ZV_TRY(run_listing(shared, agent, setting, {"plugin", "list", "--available", "--json"}));
  return plugins::decode_catalogue(output, agent);
}

std::expected<std::vector<plugins::Marketplace>, RpcError> run_agent_listing(Shared& shared, Agent agent,
                                                                             const json::Value& setting) {
  const auto output = ZV_TRY(run_listing(shared, agent, setting, {"plugin", "marketplace", "list", "--json"}));
  return plugins::decode_sources(output, agent);
}

std::expected<plugins::Plugin, RpcError> find_plugin(const std::vector<plugins::Plugin>& rows,
                                                     std::string_view selector) {
  std::vector<const plugins::Plugin*> matching;
  for (const auto& row : rows)
    if (row.selector == selector) matching.push_back(&row);
  auto rank = [](const plugins::Plugin* p) { return (p->scope == "user" ? 0 : 2) + (p->installed ? 0 : 1); };
  std::ranges::stable_sort(matching, [&](auto* a, auto* b) { return rank(a) < rank(b); });
  if (matching.empty())
    return std::unexpected(RpcError(
        code::NOT_FOUND, zevaved_contracts::fill(plugins::NOT_LISTED_TEXT, {zevaved_contracts::echoed(selector)})));
  return *matching.front();
}

std::expected<json::Value, RpcError> list_plugins(Shared& shared, const json::Value& params) {
  const json::Value setting = ZV_TRY(agents_executables(shared));
  const auto chosen = ZV_TRY(agent_param(params));
  std::vector<plugins::Plugin> rows;
  json::Value errors = json::Value::array();
  for (Agent agent : chosen) {
    auto listed = list_agent_plugins(shared, agent, setting);
    if (!listed) {
      errors.push(error_entry(agent, listed.error()));
      continue;
    }
    std::ranges::move(*listed, std::back_inserter(rows));
  }
  zevaved_core::manage::LibraryListing library;
  {
    auto state = shared.lock_state();
    library = ZV_TRY(state->sync->engine().list_library(zevaved_core::manage::Layout(shared.identity.library_home), {}));
  }
  json::Value list = json::Value::array();
  for (const auto& row : rows) list.push(row.to_json().add("skills", plugin_skills(row, library.skills)));
  // `add` keeps insertion order; the reply's keys must be sorted.
  for (auto& entry : list.as_array()) entry = json::canonical(entry);
  json::Value out = json::Value::object();
  out.add("errors", std::move(errors)).add("plugins", std::move(list));
  return out;
}

std::expected<json::Value, RpcError> list_marketplaces(Shared& shared, const json::Value& params) {
  const json::Value setting = ZV_TRY(agents_executables(shared));
  const auto chosen = ZV_TRY(agent_param(params));
  json::Value errors = json::Value::array();
  json::Value list = json::Value::array();
  for (Agent agent : chosen) {
    auto listed = run_agent_listing(shared, agent, setting);
    if (!listed) {
      errors.push(error_entry(agent, listed.error()));
      continue;
    }
    for (const auto& row : *listed) list.push(row.to_json());
  }
  json::Value out = json::Value::object();
  out.add("errors", std::move(errors)).add("marketplaces", std::move(list));
  return out;
}

std::expected<json::Value, RpcError> set_agent_executable(Shared& shared, const json::Value& params) {
  const Agent agent = ZV_TRY(Agent::parse(ZV_TRY(required_str(params, "agent"))));
  const json::Value* path = params.is_object() ? params.find("path") : nullptr;
  if (path && !path->is_null() && !path->is_string())
    return std::unexpected(RpcError(code::INVALID_INPUT, std::string(PATH_PARAM_TEXT)));

  const auto held = agents::executables_setting();
  json::Value setting = ZV_TRY(agents_executables(shared));
  const std::string_view key = agent.wire_name();
  if (path && path->is_string()) {
    json::Value probe = json::Value::object();
    probe.add(std::string(key), *path);
    const std::string& text = path->as_string();
    if (text.empty() || !text.starts_with('/') || !agents::executable(agent, probe))
      return std::unexpected(RpcError(code::INVALID_INPUT, std::string(CHOOSE_EXECUTABLE_FILE_TEXT)));
    remove_members(setting, key);
    setting.add(std::string(key), *path);
  } else {
    remove_members(setting, key);
  }
  {
    auto state = shared.lock_state();
    ZV_TRY(state->sync->engine().set_setting(EXECUTABLES_SETTING, setting));
  }
  emit_status_changed(shared, {"plugins"}, "agents.executable.set");
  return agents::executables_json(setting);
}

std::expected<json::Value, RpcError> answer_agent_tools(Shared& shared, std::string_view method,
                                                        const json::Value& params) {
  if (method == "agents.executables") return agents::executables_json(ZV_TRY(agents_executables(shared)));
  if (method == "agents.executable.set") return set_agent_executable(shared, params);
  if (method == "marketplaces.list") return list_marketplaces(shared, params);
  if (method == "marketplaces.action") return marketplace_action(shared, params);
  if (method == "plugins.action") return plugin_action(shared, params);
  return list_plugins(shared, params);
}

}  // namespace zevaved_host::service
