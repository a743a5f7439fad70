// Agent, plugin and plugin-update records with their JSON forms.
#include "ruroz_skill_core/agent_records.h"

#include <array>

namespace ruroz {

namespace {

constexpr std::array kAgents{AgentTool::claude, AgentTool::codex};
constexpr std::array kActions{PluginAction::install, PluginAction::enable, PluginAction::disable,
                              PluginAction::update, PluginAction::remove};

// A record field holding one raw value of an enumeration.
template <class T, class F>
std::optional<T> enumField(RecordReader& r, std::string_view key, F from) {
  auto raw = r.text(key);
  if (!r.ok()) return std::nullopt;
  return from(raw);
}

}  // namespace

std::string_view rawValue(AgentTool a) { return a == AgentTool::claude ? "Claude" : "Codex"; }
std::string_view executable(AgentTool a) { return a == AgentTool::claude ? "claude" : "codex"; }
std::optional<AgentTool> agentToolFrom(std::string_view raw) {
  for (auto a : kAgents)
    if (rawValue(a) == raw) return a;
  return std::nullopt;
}
std::span<const AgentTool> allAgentTools() { return kAgents; }

std::string AgentPlugin::id() const { return std::string(rawValue(agent)) + ":" + selector + ":" + scope; }

std::string AgentPlugin::marketplace() const {
  auto at = selector.find('@');
  return at == std::string::npos ? std::string() : selector.substr(at + 1);
}

JSONValue AgentPlugin::toJSONValue() const {
  return JSONValue::object({{"agent", rawValue(agent)},
                            {"selector", selector},
                            {"name", name},
                            {"version", version},
                            {"installed", installed},
                            {"enabled", enabled},
                            {"scope", scope},
                            {"managed", managed},
                            {"marketplaceSourceType", marketplaceSourceType},
                            {"summary", summary},
                            {"sourceDescription", sourceDescription},
                            {"localPath", localPath}});
}

RecordResult<AgentPlugin> AgentPlugin::read(const JSONValue& value) {
  RecordReader r(value);
  AgentPlugin p;
  auto agent = enumField<AgentTool>(r, "agent", agentToolFrom);
  p.selector = r.text("selector");
  p.name = r.text("name");
  p.version = r.text("version");
  p.installed = r.boolean("installed");
  p.enabled = r.boolean("enabled");
  p.scope = r.text("scope");
  p.managed = r.boolean("managed");
  p.marketplaceSourceType = r.text("marketplaceSourceType");
  p.summary = r.text("summary");
  p.sourceDescription = r.text("sourceDescription");
  p.localPath = r.text("localPath");
  if (r.ok() && !agent) return std::unexpected(RecordError{"agent"});
  p.agent = agent.value_or(AgentTool::claude);
  return r.finish(std::move(p));
}

std::string_view rawValue(PluginAction a) {
  switch (a) {
    case PluginAction::install: return "Install";
    case PluginAction::enable: return "Enable";
    case PluginAction::disable: return "Disable";
    case PluginAction::update: return "Update";
    case PluginAction::remove: break;
  }
  return "Uninstall";
}

std::string_view hostAction(PluginAction a) {
  switch (a) {
    case PluginAction::install: return "install";
    case PluginAction::enable: return "enable";
    case PluginAction::disable: return "disable";
    case PluginAction::update: return "update";
    case PluginAction::remove: break;
  }
  return "remove";
}

std::optional<PluginAction> pluginActionFrom(std::string_view raw) {
  for (auto a : kActions)
    if (rawValue(a) == raw) return a;
  return std::nullopt;
}

std::string_view PluginUpdateCheck::rawValue(Status s) {
  return s == Status::available ? "available" : s == Status::current ? "current" : "unknown";
}

std::optional<PluginUpdateCheck::Status> PluginUpdateCheck::statusFrom(std::string_view raw) {
  for (auto s : {Status::available, Status::current, Status::unknown})
    if (rawValue(s) == raw) return s;
  return std::nullopt;
}

JSONValue PluginUpdateCheck::toJSONValue() const {
  JSONValue::Object o{{"plugin", plugin.toJSONValue()}, {"status", rawValue(status)}, {"detail", detail}};
  if (latestVersion) o.emplace("latestVersion", *latestVersion);
  return JSONValue(std::move(o));
}

RecordResult<PluginUpdateCheck> PluginUpdateCheck::read(const JSONValue& value) {
  RecordReader r(value);
  PluginUpdateCheck c;
  c.plugin = r.record<AgentPlugin>("plugin", AgentPlugin::read);
  auto status = enumField<Status>(r, "status", statusFrom);
  c.latestVersion = r.optionalText("latestVersion");
  c.detail = r.text("detail");
  if (r.ok() && !status) return std::unexpected(RecordError{"status"});
  c.status = status.value_or(Status::unknown);
  return r.finish(std::move(c));
}

std::string_view rawValue(MarketplaceAction a) {
  return a == MarketplaceAction::add ? "add" : a == MarketplaceAction::refresh ? "refresh" : "remove";
}

std::optional<MarketplaceAction> marketplaceActionFrom(std::string_view raw) {
  for (auto a : {MarketplaceAction::add, MarketplaceAction::refresh, MarketplaceAction::remove})
    if (rawValue(a) == raw) return a;
  return std::nullopt;
}

}  // namespace ruroz
