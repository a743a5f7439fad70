#pragma once
// How a plugin action is named and what it is said to change, and how the
// entries a reviewed snapshot could not hold are shown.
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_skill_core/agent_records.h"

namespace ruroz {

// "Uninstall Formatter for Claude".
std::string actionTitle(const AgentPlugin& plugin, PluginAction action);
// Where the action takes effect and what it leaves alone.
std::string consequence(const AgentPlugin& plugin, PluginAction action);

// Every word with its first letter in capitals and the rest in lower case,
// as scopes are shown ("project local" → "Project Local").
std::string capitalisedWords(std::string_view text);

// The warning of a plugin whose reviewed snapshot is incomplete.
struct SnapshotIncompleteNote {
  // One line per skipped entry, in order.
  static std::vector<std::string> items(const std::vector<std::string>& skipped);
};

}  // namespace ruroz
