#pragma once
// The Plugins place: one agent's installed plugins at a time, searchable by
// selector, each opening its details, and enable or disable, update and
// uninstall for the user-scope plugins the agent does not manage, confirmed
// on a sheet; a plugin installed by its typed selector; "Browse Plugins…"
// shows the marketplace catalogue in place of the page. Embedded it fills
// the Plugins page; as a sheet it is 1080 × 760 with "Done".
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_window_shell/action_outcome.h"

class QAbstractButton;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace ruroz {
class ScrollingMessage;
}
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ruroz {

class LibraryModel;

class PluginsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1080;
  static constexpr int kHeight = 760;
  static constexpr int kConfirmationWidth = 590;
  static constexpr int kMessageHeight = 90;
  static constexpr int kPickerWidth = 200;
  static constexpr int kActionsWidth = 100;

  static constexpr auto kTitle = "Plugins";
  static constexpr auto kSymbol = "shippingbox";
  static constexpr auto kSubtitle = "Manage packages with Claude or Codex.";
  static constexpr auto kNote =
      "Manage packages through the owning agent. Plugins may include hooks, tools and executable code; review and "
      "trust their publisher before installing. Restart agents after changes.";
  static constexpr auto kAgent = "Agent";
  static constexpr auto kSearch = "Search plugins";
  static constexpr auto kWorkingBefore = "Working with ";
  static constexpr auto kWorkingAfter = "\u2026";
  static constexpr auto kNoInstalledTitle = "No Installed Plugins";
  static constexpr auto kNoInstalledDescription = "Browse plugins to find skills and tools for your agents.";
  static constexpr auto kNoMatchTitle = "No Matching Plugins";
  static constexpr auto kNoMatchDescription = "Try another name or agent.";
  static constexpr auto kInstallByName = "Install by name";
  static constexpr auto kSelectorPlaceholder = "plugin@marketplace";
  static constexpr auto kInstallByNameButton = "Install by Name\u2026";
  static constexpr auto kRefresh = "Refresh";
  static constexpr auto kDone = "Done";
  static constexpr auto kMarketplace = "Marketplace: ";
  static constexpr auto kEnabled = "Enabled";
  static constexpr auto kDisabled = "Disabled";
  static constexpr auto kJoin = " \u00b7 ";
  static constexpr auto kManaged = "Managed in owning scope";
  static constexpr auto kActions = "Actions";
  static constexpr auto kItemSuffix = "\u2026";
  static constexpr auto kUserScope = "user";
  static constexpr auto kQuestion = "?";
  static constexpr auto kAgentLine = "Agent: ";
  static constexpr auto kAgentLineEnd = " \u00b7 user scope";
  static constexpr auto kPackageLine = "Package: ";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kConfirm = "Confirm ";
  static constexpr auto kListNotRefreshed = " The plugin list couldn\u2019t be refreshed: ";
  static constexpr auto kBrowse = "Browse Plugins\u2026";

  // Makes the marketplace catalogue that replaces the page while browsing,
  // given the catalogue's way back to the installed list.
  using Catalogue = std::function<QWidget*(std::function<void()> onBack)>;

  // One action awaiting confirmation.
  struct Operation {
    AgentPlugin plugin;
    PluginAction action = PluginAction::install;
  };

  // Object names: "pluginsView", "agentPicker" (its buttons "claude",
  // "codex"), "pluginSearch", "browsePlugins", "pluginList" (rows "pluginRow", each with the
  // link "pluginName", "pluginSummary", "pluginMarketplace", "pluginDetail",
  // "pluginManaged" or the menu button "pluginActions" whose actions are
  // named by the action's host name: "enable" or "disable", "update",
  // "remove"), "pluginsBusy" (its label "pluginsWorking"), "pluginsEmpty",
  // "installByName" (the disclosure), "manualSelector",
  // "installByNameButton", "pluginsMessage" (in "pluginsMessageArea"),
  // "refresh", "done"; the confirmation sheet "pluginConfirmation" with
  // "confirmationTitle", "confirmationAgent", "confirmationPackage",
  // "confirmationConsequence", "cancel" and "confirm"; the details sheet
  // "pluginDetails".
  PluginsView(LibraryModel& model, bool embedded, QWidget* parent = nullptr);
  ~PluginsView() override;

  // What "Browse Plugins…" opens; without one the button does nothing.
  void setCatalogue(Catalogue catalogue) { catalogue_ = std::move(catalogue); }
  // The catalogue shown in place of the page; null when not browsing.
  QWidget* browsing() const { return browsing_; }
  // Shows the catalogue in place of the page; its back action returns to
  // the installed list and lists it again.
  void browse();

  // The installed plugins of the listing whose selector holds the query.
  static std::vector<AgentPlugin> filtered(const std::vector<AgentPlugin>& plugins, const QString& query);
  // Reloads the list of the page's agent.
  void refresh();
  // Carries out a confirmed action; dropped while another plugin action or
  // an update check runs.
  // `control`: the one the confirmation was asked from.
  void perform(Operation operation, QWidget* control = nullptr);

  AgentTool agent() const { return agent_; }
  const std::vector<AgentPlugin>& plugins() const { return plugins_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& message() const { return message_; }
  // The confirmation sheet while an action awaits confirmation.
  QDialog* confirmation() const { return confirmation_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void setAgent(AgentTool agent);
  void setBusy(bool busy);
  void setMessage(std::optional<std::string> message);
  void setPlugins(std::vector<AgentPlugin> plugins);
  // A listing about to start: its number, the latest from now on.
  std::int64_t startListing() { return ++listings_; }
  // Takes a finished listing when it is still the one the page waits for.
  bool applies(std::int64_t listing, AgentTool agent) const { return listing == listings_ && agent == agent_; }
  void showRows();
  void showArea();
  void showControls();
  QWidget* makeRow(const AgentPlugin& plugin);
  void ask(Operation operation, QWidget* control);
  void installByName();
  void openDetails(const AgentPlugin& plugin);
  void dismiss();

  tasks::Task<void> runListing(AgentTool agent, std::int64_t listing);
  // Lives on the model, so that the action's bookkeeping runs and
  // `updatingPlugin` is let go even when the page is gone first.
  static tasks::Task<void> runAction(QPointer<PluginsView> self, LibraryModel& model, Operation operation,
                                     AgentTool agent);

  LibraryModel& model_;
  bool embedded_;
  AgentTool agent_ = AgentTool::claude;
  std::vector<AgentPlugin> plugins_;
  QString query_;
  bool busy_ = false;
  std::optional<std::string> message_;
  // Counts the listings started; a listing is applied only when it is the
  // latest and its agent is still the page's.
  std::int64_t listings_ = 0;

  Catalogue catalogue_;
  QWidget* page_ = nullptr;
  QPointer<QWidget> browsing_;
  QPushButton* browseButton_ = nullptr;
  QWidget* controls_ = nullptr;
  std::vector<QAbstractButton*> agentButtons_;
  QLineEdit* search_ = nullptr;
  QStackedWidget* area_ = nullptr;
  QScrollArea* list_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QWidget* busyPage_ = nullptr;
  QLabel* working_ = nullptr;
  QWidget* empty_ = nullptr;
  QToolButton* disclosure_ = nullptr;
  QWidget* installRow_ = nullptr;
  QLineEdit* manualSelector_ = nullptr;
  QPushButton* installButton_ = nullptr;
  ScrollingMessage* messageArea_ = nullptr;
  // An action's answer: told once, the focus kept.
  ActionOutcome outcome_{this};
  QPushButton* refreshButton_ = nullptr;
  QPushButton* doneButton_ = nullptr;
  QPointer<QDialog> confirmation_;
  QPointer<QWidget> watchedWindow_;

  // Last, so that a late reply finds nothing to resume once the page is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
