// plugins.updates: the user's own installed plugins of both agents, each
// checked against its marketplace after the marketplaces the host may
// refresh were refreshed. Failures stay inside the reply; only an unreadable
// executables setting fails the call.
#include <map>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_host/plugin_methods.h"

namespace zevaved_host::service {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using agents::Agent;

namespace {

constexpr std::string_view TOOL_NOT_LOCATED_TEXT = "agent CLI not found";

bool remote(const plugins::Marketplace& m) { return !m.source.starts_with('/'); }

// Runs the marketplace's refresh through the agent's tool; a Codex refresh
// holds the Codex configuration lock, so that it never overlaps another
// connection's Codex change.
std::expected<void, RpcError> refresh(const std::expected<fs::path, RpcError>& tool, Agent agent,
                                      const plugins::Marketplace& marketplace, const fs::path& home) {
  if (!tool) return std::unexpected(RpcError(code::AGENT_UNAVAILABLE, std::string(TOOL_NOT_LOCATED_TEXT)));
  const auto arguments = ZV_TRY(plugins::marketplace_arguments("refresh", agent, marketplace.name, home));
  std::unique_lock<std::mutex> codex_held;
  if (agent == Agent::Codex) codex_held = agents::codex_configuration();
  ZV_TRY(agents::run(*tool, arguments, home));
  return {};
}

// The checks of one agent's selected plugins, appended to `checks`; a
// listing failure is one `errors` entry instead.
void check_agent(Shared& shared, Agent agent, const json::Value& setting, json::Value& checks, json::Value& errors) {
  const fs::path& home = shared.identity.library_home;
  auto rows = list_agent_plugins(shared, agent, setting);
  auto marketplaces = run_agent_listing(shared, agent, setting);
  if (!rows || !marketplaces) {
    const RpcError& error = !rows ? rows.error() : marketplaces.error();
    json::Value entry = json::Value::object();
    entry.add("agent", agent.wire_name()).add("code", error.code).add("message", error.message);
    errors.push(std::move(entry));
    return;
  }
  std::vector<plugins::Plugin> selected;
  for (auto& row : *rows)
    if (row.installed && !row.managed && row.scope == "user") selected.push_back(std::move(row));
  const auto tool = agents::executable(agent, setting);

  // Per agent: the two agents keep separate checkouts, even of marketplaces
  // that share a name.
  std::map<std::string, std::string> messages;
  for (const auto& m : *marketplaces) {
    const bool used = std::ranges::any_of(selected, [&](const auto& p) { return p.marketplace() == m.name; });
    if (!used || !remote(m)) continue;
    if (!m.configurable) {
      messages[m.name] = std::string(MANAGED_SOURCE_TEXT);
      continue;
    }
    // The tool's output is not needed: the checkout on disk is read later.
    if (auto refreshed = refresh(tool, agent, m, home); !refreshed)
      messages[m.name] = zevaved_contracts::fill(REFRESH_FAILED_TEXT, {refreshed.error().code});
  }
  if (std::ranges::any_of(*marketplaces, [](const auto& m) { return m.configurable && remote(m); }))
    if (auto relisted = run_agent_listing(shared, agent, setting)) marketplaces = std::move(relisted);

  for (const auto& plugin : selected) {
    const std::string marketplace = plugin.marketplace();
    if (auto message = messages.find(marketplace); message != messages.end()) {
      checks.push(plugins::unknown_update(plugin, message->second));
      continue;
    }
    const auto row = std::ranges::find_if(*marketplaces, [&](const auto& m) { return m.name == marketplace; });
    checks.push(plugins::inspect_update(plugin, row == marketplaces->end() ? nullptr : &*row, home));
  }
}

}  // namespace

std::expected<json::Value, RpcError> plugin_updates(Shared& shared) {
  const json::Value setting = ZV_TRY(agents_executables(shared));
  json::Value checks = json::Value::array();
  json::Value errors = json::Value::array();
  for (Agent agent : {Agent::Claude, Agent::Codex}) check_agent(shared, agent, setting, checks, errors);
  json::Value out = json::Value::object();
  out.add("checks", std::move(checks)).add("errors", std::move(errors));
  return out;
}

}  // namespace zevaved_host::service
