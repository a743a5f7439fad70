#pragma once
// The plugin marketplaces each agent is configured with: the list of Claude
// Code's or Codex's marketplaces from the host, adding one (owner/repository,
// an HTTPS Git address or a local folder) and removing one after a
// confirmation, and refreshing one at once. Every change is one marketplace
// action the host carries out with the agent's own tool.
//
// The page sits in the settings window's Sources tab (`embedded`) or, in a
// sheet made by `sheet`, over the Discover place; the sheet is 660 × 590 with
// "Done" and cannot be dismissed while a change runs.
//
// Object names: "marketplaceSources", "sourceType" (the segmented picker,
// segments "claudeSegment" and "codexSegment"), "marketplaceList"
// (QListWidget; items carry the source's id in Qt::UserRole, row widgets
// "marketplaceRow" with "marketplaceName", "marketplaceSource",
// "refreshMarketplace"), "addMarketplace" (the "+" button),
// "removeMarketplace" (the "−" button), "marketplaceNote", "addBox" (the
// "Add Marketplace" box, with "sourceField", "chooseFolder",
// "addToAgent"), "sourcesProgress" (with "sourcesProgressLabel"), "sourcesMessage" (in
// "sourcesMessageArea"), "reloadList", "done".
// The confirmation: a dialog "sourceConfirmation" with "confirmValue",
// "confirmConsequence", "cancel", "confirm". The sheet: a dialog
// "marketplaceSourcesSheet".
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_window_shell/action_outcome.h"

class QAbstractButton;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace ruroz {

class LibraryModel;
class ScrollingMessage;

class MarketplaceSourcesView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 660;
  static constexpr int kHeight = 590;
  static constexpr int kConfirmationWidth = 570;
  static constexpr int kMessageHeight = 70;
  static constexpr auto kSymbol = "tray.2";
  static constexpr auto kTitle = "Plugin Marketplaces";
  static constexpr auto kSubtitle = "Connect catalogues for your agents\u2019 plugins.";
  static constexpr auto kSourceType = "Source type";
  static constexpr auto kProvidedByAgent = "Provided by the agent";
  static constexpr auto kRefresh = "Refresh";
  static constexpr auto kAddTip = "Add marketplace";
  static constexpr auto kRemoveTip = "Remove selected marketplace";
  static constexpr auto kNote =
      "Built-in or managed sources may be controlled by the agent. Refresh can update marketplace snapshots and their "
      "local plugin files.";
  static constexpr auto kAddBox = "Add Marketplace";
  static constexpr auto kPlaceholder = "owner/repository, HTTPS Git URL, or local folder";
  static constexpr auto kChooseFolder = "Choose Folder\u2026";
  static constexpr auto kAddTo = "Add to ";
  static constexpr auto kRemoveFrom = "Remove from ";
  static constexpr auto kEllipsis = "\u2026";
  static constexpr auto kUpdating = "Updating source\u2026";
  static constexpr auto kLoading = "Loading sources\u2026";
  static constexpr auto kReloadList = "Reload List";
  static constexpr auto kDone = "Done";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kRemoveTitle = "Remove Source?";
  static constexpr auto kAddTitle = "Add Source?";
  static constexpr auto kAllScopes = " \u00b7 all marketplace scopes";
  static constexpr auto kUserLevel = " \u00b7 user level";
  static constexpr auto kAddConsequence =
      "The agent will register and fetch this marketplace. A source can offer plugins with tools, hooks, and "
      "executable code. Add only sources you trust.";
  static constexpr auto kRemoveConsequence =
      "The agent will remove this marketplace. Claude removes its declarations across all scopes, including "
      "projects. Associated plugins may also be removed or lose their update source.";
  static constexpr auto kUpdated = "Source updated. Discover will reload when you close this window.";
  static constexpr auto kNotRefreshed = " The list couldn\u2019t be refreshed: ";

  // One marketplace change, waiting for its confirmation or running.
  struct SourceOperation {
    std::string id;  // new for every operation
    MarketplaceAction action = MarketplaceAction::add;
    AgentTool agent = AgentTool::claude;
    // add: the trimmed source text; refresh and remove: the marketplace's name.
    std::string value;
  };

  MarketplaceSourcesView(LibraryModel& model, bool embedded, QWidget* parent = nullptr);

  // The page in a sheet of its own over `window`, not embedded.
  static QDialog* sheet(LibraryModel& model, QWidget* window);

  // The confirmation's title, subtitle and consequence for an operation.
  static QString confirmationTitle(const SourceOperation& operation);
  static QString confirmationSubtitle(const SourceOperation& operation);
  static QString consequence(const SourceOperation& operation);

  // Reloads the current agent's marketplaces.
  void load();
  // Runs one change through the host, then refreshes the library and the list.
  // `control`: the one the change was asked from.
  void perform(SourceOperation operation, QWidget* control = nullptr);

  // The agent whose marketplaces the page shows.
  AgentTool agent() const { return agent_; }
  const std::vector<MarketplaceSource>& sources() const { return sources_; }
  bool busy() const { return busy_; }
  // A change (not a list load) runs.
  bool operation() const { return operation_; }
  const std::optional<std::string>& message() const { return message_; }

 signals:
  // "Done" was pressed.
  void doneRequested();
  // `operation()` changed.
  void operationChanged(bool running);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setAgent(AgentTool agent);
  void setBusy(bool busy);
  void setOperation(bool running);
  void setMessage(std::optional<std::string> message);
  void setSources(std::vector<MarketplaceSource> sources);
  void showState();
  QWidget* makeRow(const MarketplaceSource& source);
  // The configurable source the list's selection names, if any.
  const MarketplaceSource* selectedConfigurable() const;
  void toggleAdding();
  void chooseFolder();
  void askToAdd();
  void askToRemove();
  // Shows the confirmation for `operation`, unless one is open.
  void ask(SourceOperation operation, QWidget* control);
  // The change's message told as its answer (`refused`: a failure's).
  void answer(bool refused);
  void dismiss();
  tasks::Task<void> runLoad(AgentTool agent);
  static tasks::Task<void> runChange(QPointer<MarketplaceSourcesView> self, LibraryModel& model,
                                     SourceOperation operation);

  LibraryModel& model_;
  bool embedded_;
  AgentTool agent_ = AgentTool::claude;
  std::optional<std::string> selectedSource_;
  bool adding_ = false;
  std::vector<MarketplaceSource> sources_;
  bool busy_ = false;
  bool operation_ = false;
  std::optional<std::string> message_;
  // The running list load; a change runs apart from it, to its end.
  std::optional<tasks::TaskHandle> task_;
  QPointer<QDialog> confirmation_;

  std::vector<QAbstractButton*> agentButtons_;
  QListWidget* list_ = nullptr;
  QToolButton* plus_ = nullptr;
  QToolButton* minus_ = nullptr;
  QGroupBox* addBox_ = nullptr;
  QLineEdit* sourceField_ = nullptr;
  QPushButton* addButton_ = nullptr;
  QWidget* progress_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  ScrollingMessage* messageArea_ = nullptr;
  // A change's answer: told once, the focus kept.
  ActionOutcome outcome_{this};
  QPushButton* reloadButton_ = nullptr;
  QPushButton* doneButton_ = nullptr;

  // Last, so that a reply after the page is gone resumes nothing.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
