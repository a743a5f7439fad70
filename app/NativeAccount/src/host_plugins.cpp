// The plugin operations over the host, their tolerant reply reading, and the
// user texts of plugin failures.
#include "ruroz_native_account/host_plugins.h"

#include <algorithm>
#include <ranges>

#include "host_library_detail.h"
#include "ruroz_native_account/host_library.h"

namespace ruroz {

namespace {

using detail::strings;

// Only the exact wire texts name an agent.
std::optional<AgentTool> wireAgent(const JSONValue& value) {
  const auto text = value.string();
  if (!text) return std::nullopt;
  for (AgentTool agent : allAgentTools())
    if (executable(agent) == *text) return agent;
  return std::nullopt;
}

std::string text(const JSONValue& value, std::string fallback = {}) { return value.string().value_or(fallback); }
bool flag(const JSONValue& value) { return value.boolean().value_or(false); }

template <class Entry, class Read>
std::vector<Entry> entries(const JSONValue& list, Read read) {
  std::vector<Entry> out;
  if (const auto* items = list.asArray())
    for (const auto& item : *items)
      if (auto entry = read(item)) out.push_back(std::move(*entry));
  return out;
}

std::optional<AgentPlugin> plugin(const JSONValue& item) {
  const auto agent = wireAgent(item["agent"]);
  const auto selector = item["selector"].string();
  if (!agent || !selector) return std::nullopt;
  AgentPlugin p;
  p.agent = *agent;
  p.selector = *selector;
  p.name = text(item["name"], *selector);
  p.version = text(item["version"]);
  p.installed = flag(item["installed"]);
  p.enabled = flag(item["enabled"]);
  p.scope = text(item["scope"], "user");
  p.managed = flag(item["managed"]);
  p.marketplaceSourceType = text(item["marketplaceSourceType"]);
  p.summary = text(item["summary"]);
  p.sourceDescription = text(item["source"]);
  p.localPath = text(item["localPath"]);
  return p;
}

// The plugin of a check carries only what the check names; the rest is that
// of an installed, enabled user plugin.
std::optional<PluginUpdateCheck> updateCheck(const JSONValue& item) {
  const auto agent = wireAgent(item["agent"]);
  const auto selector = item["selector"].string();
  if (!agent || !selector) return std::nullopt;
  PluginUpdateCheck check;
  check.plugin.agent = *agent;
  check.plugin.selector = *selector;
  check.plugin.name = selector->substr(0, selector->find('@'));
  check.plugin.version = text(item["installedVersion"]);
  check.plugin.installed = true;
  check.plugin.enabled = true;
  check.plugin.scope = "user";
  const auto status = item["status"].string();
  check.status = PluginUpdateCheck::statusFrom(status.value_or("")).value_or(PluginUpdateCheck::Status::unknown);
  check.latestVersion = item["latestVersion"].string();
  check.detail = text(item["detail"]);
  return check;
}

std::optional<MarketplaceSource> marketplaceSource(const JSONValue& item) {
  const auto agent = wireAgent(item["agent"]);
  const auto name = item["name"].string();
  if (!agent || !name) return std::nullopt;
  return MarketplaceSource{*agent, *name, text(item["source"]), text(item["root"]), flag(item["configurable"])};
}

// Every element becomes a failure, however little it says: a failure the
// user never sees would leave an agent silently empty.
std::vector<HostPlugins::AgentFailure> failures(const JSONValue& list) {
  std::vector<HostPlugins::AgentFailure> out;
  if (const auto* items = list.asArray())
    for (const auto& item : *items) {
      const auto agent = wireAgent(item["agent"]);
      const EngineError error =
          EngineError::host(text(item["code"]), text(item["message"]), false, std::nullopt, item["data"]);
      out.push_back({agent, HostPlugins::message(error, agent, HostPlugins::Context::action)});
    }
  return out;
}

// A document path the host could only mean inside the plugin folder.
bool insideFolder(std::string_view path) {
  if (path.starts_with('/')) return false;
  for (const auto piece : std::views::split(path, '/'))
    if (std::string_view(piece.begin(), piece.end()) == "..") return false;
  return true;
}

HostPluginInspection inspection(const JSONValue& reply) {
  HostPluginInspection out;
  out.localPath = reply["localPath"].string();
  const std::filesystem::path base = out.localPath.value_or(std::string(HostPlugins::kSnapshotFolder));
  out.preview.documents = entries<PluginDocument>(reply["documents"], [&](const JSONValue& item) {
    const auto path = item["path"].string();
    if (!path || !insideFolder(*path)) return std::optional<PluginDocument>();
    return std::optional(PluginDocument{base / *path, text(item["text"]), text(item["title"], *path)});
  });
  out.snapshotComplete = flag(reply["snapshotComplete"]);
  out.snapshotHash = reply["snapshotHash"].string();
  out.preview.components = strings(reply["components"]);
  out.overlaps = entries<HostPluginInspection::Overlap>(reply["overlaps"], [](const JSONValue& item) {
    const auto included = item["included"].string();
    const auto localID = item["localId"].string();
    if (!included || !localID) return std::optional<HostPluginInspection::Overlap>();
    return std::optional(HostPluginInspection::Overlap{*included, *localID, flag(item["identicalInstructions"])});
  });
  // A hash stands for the whole plugin only when the host read all of it.
  if (out.snapshotComplete) out.snapshotComplete = out.snapshotHash.has_value();
  else out.snapshotHash.reset();
  out.snapshotSkipped = strings(reply["snapshotSkipped"]);
  out.commit = reply["commit"].string();
  return out;
}

HostPlugins::Executables executablesFrom(const JSONValue& reply) {
  HostPlugins::Executables out;
  for (AgentTool agent : allAgentTools()) {
    const JSONValue& entry = reply[executable(agent)];
    out[agent] = {entry["path"].string(), flag(entry["overridden"])};
  }
  return out;
}

}  // namespace

EngineResult<HostPlugins::Plugins> HostPlugins::list(std::optional<AgentTool> agent) const {
  // No agent means every agent: the member is left out, never sent as null.
  const JSONValue params = agent ? JSONValue::object({{"agent", executable(*agent)}}) : JSONValue::object();
  auto reply = client_->call("plugins.list", params);
  if (!reply) return std::unexpected(reply.error());
  return Plugins{entries<AgentPlugin>((*reply)["plugins"], plugin), failures((*reply)["errors"])};
}

EngineResult<HostPluginActionResult> HostPlugins::perform(PluginAction action, const AgentPlugin& target) const {
  auto reply = client_->call("plugins.action", JSONValue::object({{"agent", executable(target.agent)},
                                                                  {"selector", target.selector},
                                                                  {"action", hostAction(action)}}));
  if (!reply) return std::unexpected(reply.error());
  return HostPluginActionResult{text((*reply)["message"]), flag((*reply)["restartRequired"]),
                                (*reply)["installedHash"].string()};
}

EngineResult<HostPluginInspection> HostPlugins::inspect(const AgentPlugin& target) const {
  auto reply = client_->call(
      "plugins.preview", JSONValue::object({{"agent", executable(target.agent)}, {"selector", target.selector}}));
  if (!reply) return std::unexpected(reply.error());
  return inspection(*reply);
}

EngineResult<HostPluginInspection> HostPlugins::inspect(const std::string& repository, const std::string& folder,
                                                        const std::string& ref) const {
  JSONValue::Object github{{"repository", repository}};
  if (!folder.empty()) github["folder"] = folder;
  if (!ref.empty()) github["ref"] = ref;
  auto reply = client_->call("plugins.preview", JSONValue::object({{"github", JSONValue(std::move(github))}}));
  if (!reply) return std::unexpected(reply.error());
  return inspection(*reply);
}

EngineResult<HostPlugins::Updates> HostPlugins::updates() const {
  auto reply = client_->call("plugins.updates", JSONValue::object());
  if (!reply) return std::unexpected(reply.error());
  return Updates{entries<PluginUpdateCheck>((*reply)["checks"], updateCheck), failures((*reply)["errors"])};
}

EngineResult<HostPlugins::Marketplaces> HostPlugins::marketplaces(AgentTool agent) const {
  auto reply = client_->call("marketplaces.list", JSONValue::object({{"agent", executable(agent)}}));
  if (!reply) return std::unexpected(reply.error());
  return Marketplaces{entries<MarketplaceSource>((*reply)["marketplaces"], marketplaceSource),
                      failures((*reply)["errors"])};
}

EngineResult<std::string> HostPlugins::marketplace(MarketplaceAction action, AgentTool agent,
                                                   const std::string& value) const {
  auto reply = client_->call("marketplaces.action", JSONValue::object({{"agent", executable(agent)},
                                                                       {"action", rawValue(action)},
                                                                       {"value", value}}));
  if (!reply) return std::unexpected(reply.error());
  return text((*reply)["message"]);
}

EngineResult<HostPlugins::Executables> HostPlugins::executables() const {
  auto reply = client_->call("agents.executables", JSONValue::object());
  if (!reply) return std::unexpected(reply.error());
  return executablesFrom(*reply);
}

EngineResult<HostPlugins::Executables> HostPlugins::setExecutable(AgentTool agent,
                                                                  const std::optional<std::string>& path) const {
  auto reply = client_->call("agents.executable.set",
                             JSONValue::object({{"agent", executable(agent)},
                                                {"path", path ? JSONValue(*path) : JSONValue(nullptr)}}));
  if (!reply) return std::unexpected(reply.error());
  return executablesFrom(*reply);
}

}  // namespace ruroz
