#pragma once
// The sheet of one installed agent plugin: what its package holds (the
// skills it includes, each readable in a document viewer, and its other
// components), where it is installed, and the install, enable or disable,
// update and uninstall actions, each confirmed on a second sheet. Reads the
// package through the plugin service when it shows, and again whenever the
// shown plugin's folder or version changes.
#include <QDialog>
#include <QPointer>
#include <optional>
#include <string>
#include <string_view>

#include "Plugins/plugin_service.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/plugin_preview.h"
#include "ruroz_window_shell/action_outcome.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ruroz {

class LibraryModel;

// The warning of a package whose reviewed snapshot is incomplete, naming at
// most five of the entries that could not be read.
QWidget* snapshotIncompleteNote(const PluginInspection& inspection, QWidget* parent = nullptr);

class PluginDetailsView : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kWidth = 760;
  static constexpr int kHeight = 690;
  static constexpr int kConfirmationWidth = 550;
  static constexpr int kViewerWidth = 800;
  static constexpr int kViewerHeight = 640;
  static constexpr int kNoteLines = 5;  // skipped entries the snapshot warning names

  static constexpr std::string_view kOwns =
      "This plugin owns the skills below. Updating the plugin updates its bundle; personal copies are maintained "
      "separately.";
  static constexpr std::string_view kReading = "Reading installed package\u2026";
  static constexpr std::string_view kIncluded = "Included skills";
  static constexpr std::string_view kNoSkills = "No readable skill files found in this local package.";
  static constexpr std::string_view kReadableOnly =
      "Based on readable local files; additional package contents may exist.";
  static constexpr std::string_view kOtherComponents = "Other bundled components";
  static constexpr std::string_view kOtherNote =
      "These belong to this plugin too. Copying one skill does not copy or configure these capabilities.";
  static constexpr std::string_view kInstallationDetails = "Installation details";
  static constexpr std::string_view kApplying = "Applying plugin change\u2026";
  static constexpr std::string_view kOwnerScopeBefore = "Manage changes in the owning agent\u2019s ";
  static constexpr std::string_view kOwnerScopeAfter = " scope.";
  static constexpr std::string_view kCompletedFor = " completed for ";
  static constexpr std::string_view kRestart = ". Restart the agent to apply changes.";
  static constexpr std::string_view kListNotRefreshed = " The plugin list couldn\u2019t be refreshed: ";
  static constexpr std::string_view kSnapshotWarning =
      "Some files in this plugin couldn\u2019t be read, so this preview is incomplete and can\u2019t be compared "
      "after installing.";

  // "Claude · User scope": the agent and the scope with every word capitalised.
  static std::string scopeLine(const AgentPlugin& plugin);

  // Object names: "pluginDetails" (the sheet), "pluginState", "pluginVersion",
  // "loadingPackage", "includedSkills" (the box; each row a button
  // "includedSkill"; "noIncludedSkills" when it has none),
  // "otherComponents" (its list "otherComponentList"), "snapshotNote" (its
  // lines "snapshotItems"), "installationDetails" (the disclosure; its values
  // "detailMarketplace", "detailScope", "detailLocation"), "pluginMessage",
  // "applyingChange", "ownerScope", "pluginActions" (the menu button; its
  // actions named by the action's host name: "install", "enable", "disable",
  // "update", "remove"), "done"; the confirmation sheet "pluginConfirmation"
  // with "confirmationTitle", "confirmationScope", "confirmationConsequence",
  // "cancel" and "confirm"; the document viewer "pluginDocument" with
  // "documentTitle", "documentSource", "documentText" and "done".
  PluginDetailsView(LibraryModel& model, AgentPlugin initial, QWidget* parent = nullptr);
  ~PluginDetailsView() override;

  // The plugin the sheet shows: the one listed after the last action, else
  // the one it was opened for.
  const AgentPlugin& shown() const;
  bool loading() const { return loading_; }
  bool removed() const { return removed_; }
  const std::optional<std::string>& message() const { return message_; }
  // The confirmation sheet while an action waits for it; null otherwise.
  QDialog* confirmation() const { return confirmation_; }

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Shows the state in the widgets.
  void render();
  // Rebuilds the package's boxes from the preview and the inspection.
  void renderPackage();
  // Reads the package again when the shown plugin's folder or version changed.
  void loadIfKeyChanged();
  tasks::Task<void> load(AgentPlugin plugin);
  void confirm(PluginAction action);
  void openDocument(const PluginDocument& document);
  // Runs a confirmed action; dropped while another plugin action or an update
  // check runs, or while the user may not navigate.
  void perform(PluginAction action);
  // The action's task: runs on the model's behalf to its end, writing to the
  // sheet only while the sheet is there.
  static tasks::Task<void> runAction(QPointer<PluginDetailsView> self, LibraryModel& model, PluginAction action,
                                     AgentPlugin plugin);

  LibraryModel& model_;
  AgentPlugin initial_;
  std::optional<AgentPlugin> current_;
  std::optional<PluginPreview> preview_;
  std::optional<PluginInspection> inspection_;
  bool loading_ = true;
  bool removed_ = false;
  std::optional<std::string> message_;
  std::optional<std::string> loadedKey_;
  tasks::TaskHandle loadTask_;

  QVBoxLayout* headingHolder_ = nullptr;
  QWidget* heading_ = nullptr;
  std::string headingText_;
  QLabel* state_ = nullptr;
  QLabel* version_ = nullptr;
  QWidget* loadingRow_ = nullptr;
  QVBoxLayout* packageColumn_ = nullptr;
  QWidget* package_ = nullptr;
  QLabel* marketplace_ = nullptr;
  QLabel* scope_ = nullptr;
  QWidget* locationRow_ = nullptr;
  QLabel* location_ = nullptr;
  QLabel* messageLine_ = nullptr;
  // An action's answer: told once, the focus kept.
  ActionOutcome outcome_{this};
  QWidget* applyingRow_ = nullptr;
  QLabel* ownerScope_ = nullptr;
  QToolButton* actions_ = nullptr;
  QPushButton* done_ = nullptr;
  QPointer<QDialog> confirmation_;

  // Last, so that a late reply finds nothing to resume once the sheet is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
