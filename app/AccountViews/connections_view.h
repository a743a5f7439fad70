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
#include <memory>
#include <optional>
#include <string>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_window_shell/action_outcome.h"
#include "ruroz_skill_core/agent_records.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ruroz {

class HostLibrary;
class HostPlugins;
class LibraryModel;
class MiddleElidedText;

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

  // Asks the user for the agent's tool and stores the file chosen, as
  // chosen; cancelling does nothing.
  void choose(AgentTool agent);
  // Stores the user's choice for the agent, or without `path` lets the host
  // find the tool itself. Nothing happens without a host client.
  void setHostExecutable(AgentTool agent, std::optional<std::string> path);
  // Reads the tools' locations from the host; a reply of an earlier showing
  // that arrives after the screen went away is dropped.
  void loadHostExecutables();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void loadAccount();
  void connectGitHub();
  void disconnectGitHub();
  tasks::Task<void> runAccount(HostLibrary library);
  tasks::Task<void> runExecutables(HostPlugins plugins);
  tasks::Task<void> runConnect(HostLibrary library, std::string token);
  tasks::Task<void> runDisconnect(HostLibrary library);
  tasks::Task<void> runSetExecutable(HostPlugins plugins, AgentTool agent, std::optional<std::string> path);

  void setBusy(bool busy);
  // The line's message, shown and told; `refused`: the host refused what
  // the button pressed asked. `by`: the action it answers (GitHub's when
  // none).
  void setMessage(std::optional<std::string> message, bool refused = false, ActionOutcome* by = nullptr);
  // How an agent's Choose… or Auto ends: the location the host gave told on
  // the agent's line, a refusal on the message line, the focus kept on the
  // button. One per agent, as each agent's change is sent on its own.
  ActionOutcome& locationOutcome(AgentTool agent);
  void setHostLogin(std::string login);
  void setHostExecutables(std::map<AgentTool, HostExecutable> executables);
  void updateButtons();

  LibraryModel& model_;
  bool embedded_;
  bool busy_ = false;
  std::optional<std::string> message_;
  std::string hostLogin_;
  std::map<AgentTool, HostExecutable> hostExecutables_;

  QLabel* status_ = nullptr;
  QLineEdit* tokenField_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  std::map<AgentTool, MiddleElidedText*> locations_;
  // Each agent's Choose… and Auto, which carry its location as their
  // description: the text beside them is no Tab stop.
  std::multimap<AgentTool, QPushButton*> locationButtons_;
  QWidget* progress_ = nullptr;
  QLabel* messageLine_ = nullptr;
  // How Connect and Disconnect end: on the message line, the focus kept.
  ActionOutcome outcome_{this};
  std::map<AgentTool, std::unique_ptr<ActionOutcome>> locationOutcomes_;

  // The two reads of the current showing.
  tasks::TaskHandle accountLoad_;
  tasks::TaskHandle executablesLoad_;
  // Last: waiting tasks are abandoned before the widgets they touch go.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
