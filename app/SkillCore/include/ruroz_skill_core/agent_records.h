#pragma once
// The agents and their plugins as the app shows them.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"

namespace ruroz {

// Which agent; the raw value is also its display name, the executable its
// name on the host protocol.
enum class AgentTool { claude, codex };
std::string_view rawValue(AgentTool a);
std::string_view executable(AgentTool a);
std::optional<AgentTool> agentToolFrom(std::string_view raw);
std::span<const AgentTool> allAgentTools();

struct AgentPlugin {
  AgentTool agent = AgentTool::claude;
  std::string selector;
  std::string name;
  std::string version;
  bool installed = false;
  bool enabled = false;
  std::string scope;
  bool managed = false;
  std::string marketplaceSourceType;
  std::string summary;
  std::string sourceDescription;
  std::string localPath;

  // "<agent>:<selector>:<scope>"
  std::string id() const;
  // The selector after its first "@"; empty without one.
  std::string marketplace() const;
  JSONValue toJSONValue() const;
  static RecordResult<AgentPlugin> read(const JSONValue& value);
  bool operator==(const AgentPlugin&) const = default;
};

// What the user can do to a plugin: its title, and its name on the host.
enum class PluginAction { install, enable, disable, update, remove };
std::string_view rawValue(PluginAction a);
std::string_view hostAction(PluginAction a);
std::optional<PluginAction> pluginActionFrom(std::string_view raw);

struct PluginUpdateCheck {
  enum class Status { available, current, unknown };
  AgentPlugin plugin;
  Status status = Status::unknown;
  std::optional<std::string> latestVersion;
  std::string detail;

  std::string id() const { return plugin.id(); }
  static std::string_view rawValue(Status s);
  static std::optional<Status> statusFrom(std::string_view raw);
  JSONValue toJSONValue() const;
  static RecordResult<PluginUpdateCheck> read(const JSONValue& value);
  bool operator==(const PluginUpdateCheck&) const = default;
};

// One marketplace an agent knows.
struct MarketplaceSource {
  AgentTool agent = AgentTool::claude;
  std::string name;
  std::string source;
  std::string root;
  bool configurable = false;
  // "<agent>:<name>"
  std::string id() const { return std::string(rawValue(agent)) + ":" + name; }
};

// The changes to a marketplace; the raw values are the host's action names.
enum class MarketplaceAction { add, refresh, remove };
std::string_view rawValue(MarketplaceAction a);
std::optional<MarketplaceAction> marketplaceActionFrom(std::string_view raw);

}  // namespace ruroz
