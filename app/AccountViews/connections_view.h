#pragma once
// The Connections screen: GitHub connected with a fine-grained token, and the
// agents' command-line tools the host runs for plugin operations. It keeps
// only view state: the token goes to the host and is then cleared from the
// field, and the GitHub account and the tools' locations are read from the
// host each time the screen is shown (late replies of an earlier showing
// are dropped). Every host call runs on the client's threads.
#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <string>

#include "ruroz_skill_core/agent_records.h"

namespace ruroz {

class LibraryModel;

class ConnectionsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Connections";
  static constexpr auto kSubtitle = "GitHub access and the agents installed on your computer.";
  static constexpr auto kConnectedAs = "Connected as ";
  static constexpr auto kPublicOnly = "Public repositories work without signing in.";
  static constexpr auto kTokenPlaceholder = "Fine-grained access token";
  static constexpr auto kTokenGuidance =
      "Select only the repositories you need and grant Contents: read. Zevaved keeps the token in this computer\u2019s "
      "secure storage for this profile. It is never shown again, and never written to settings, provenance, command "
      "arguments or logs.";
  static constexpr auto kConnect = "Connect GitHub";
  static constexpr auto kDisconnect = "Disconnect";
  static constexpr auto kCreateToken = "Create a fine-grained token on GitHub";
  static constexpr auto kCreateTokenAddress = "https://github.com/settings/personal-access-tokens/new";
  static constexpr auto kAgentGuidance =
      "Zevaved runs these CLIs for plugin operations with fixed arguments (never a shell), a limited environment and "
      "a time limit. Agents keep their settings and sign-in inside your Zevaved library, so an agent signed in only "
      "elsewhere may need to sign in again.";
  static constexpr auto kChoose = "Choose\u2026";
  static constexpr auto kAuto = "Auto";
  static constexpr auto kChecking = "Checking\u2026";
  static constexpr auto kNotFound = "Not found";
  static constexpr auto kChosen = " (chosen)";
  static constexpr auto kVerifying = "Verifying GitHub access\u2026";
  static constexpr auto kConnected =
      "Connected. Private GitHub imports and upstream update checks now use this account.";
  static constexpr auto kRemoved = "GitHub connection removed.";
  static constexpr auto kReadFailed = "Couldn\u2019t read the GitHub connection. ";

  // An agent's tool as the host last reported it.
  struct HostExecutable {
    std::optional<std::string> path;  // none: the host found no tool
    bool overridden = false;          // the user chose the path
    bool operator==(const HostExecutable&) const = default;
  };

  // The settings window embeds the screen in a tab (`embedded`).
  ConnectionsView(LibraryModel& model, bool embedded, QWidget* parent = nullptr);

  // The location text of an agent's row: "Checking…" before any reply,
  // "Not found", or the path with " (chosen)" for the user's choice.
  QString executablePath(AgentTool agent) const;

 private:
  LibraryModel& model_;
  bool embedded_;
  std::map<AgentTool, HostExecutable> hostExecutables_;
};

}  // namespace ruroz
