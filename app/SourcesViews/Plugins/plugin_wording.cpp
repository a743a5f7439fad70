#include "Plugins/plugin_wording.h"

#include <QString>

#include "ruroz_skill_core/qt_text.h"

namespace ruroz {

namespace {

struct Wording {
  std::string_view verb;
  std::string_view before;  // the consequence up to the place
  std::string_view after;   // and from the place on
};

Wording wording(PluginAction action) {
  switch (action) {
    case PluginAction::install:
      return {"Install", "Installs this plugin and its bundled capabilities in ",
              ". It does not install into the other agent or replace your personal copies. Some tools may need an "
              "account connection."};
    case PluginAction::enable:
      return {"Enable", "Makes this plugin\u2019s bundled skills and other capabilities available in ",
              ", subject to project settings and any required connections. Personal copies are unchanged."};
    case PluginAction::disable:
      return {"Disable", "Turns off this plugin\u2019s bundled skills and other capabilities in ",
              ". Files stay installed. Personal copies remain available according to their own agent choices; "
              "more-specific scope settings can still override this setting."};
    case PluginAction::update:
      return {"Update", "Updates this entire plugin in ",
              ", including its bundled skills and any tools or hooks. Your personal copies and installations in "
              "other agents or scopes remain unchanged."};
    case PluginAction::remove:
      return {"Uninstall", "Uninstalls this plugin from ",
              ". Its bundled capabilities will no longer be supplied by this installation. Personal copies and "
              "other installations are unchanged."};
  }
  return {};
}

constexpr std::string_view kTooLarge = "The plugin is too large to read completely.";
constexpr std::string_view kUnread = " (couldn\u2019t be read)";
// A skipped entry that stands for the rest of an oversized bundle.
constexpr std::string_view kOversizedPrefix = "more than";

}  // namespace

std::string actionTitle(const AgentPlugin& plugin, PluginAction action) {
  return std::string(wording(action).verb) + " " + plugin.name + " for " + std::string(rawValue(plugin.agent));
}

std::string consequence(const AgentPlugin& plugin, PluginAction action) {
  const Wording w = wording(action);
  // The scope goes in as the host lists it.
  return std::string(w.before) + std::string(rawValue(plugin.agent)) + " at " + plugin.scope + " scope" +
         std::string(w.after);
}

std::vector<std::string> SnapshotIncompleteNote::items(const std::vector<std::string>& skipped) {
  std::vector<std::string> lines;
  lines.reserve(skipped.size());
  for (const auto& entry : skipped) {
    if (entry.starts_with(kOversizedPrefix)) {
      lines.emplace_back(kTooLarge);
      continue;
    }
    // The path, without the reason the host gave after it.
    const auto reason = entry.find(": ");
    lines.push_back(entry.substr(0, reason) + std::string(kUnread));
  }
  return lines;
}

std::string capitalisedWords(std::string_view text) {
  QString out;
  bool wordStart = true;
  for (const QChar c : qtext(text)) {
    out += wordStart ? c.toUpper() : c.toLower();
    wordStart = c.isSpace();
  }
  return out.toStdString();
}

}  // namespace ruroz
