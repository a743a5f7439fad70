#pragma once
// The sheet of one installed agent plugin: what its package holds (the
// skills it includes, each readable in a document viewer, and its other
// components), where it is installed, and the install, enable or disable,
// update and uninstall actions, each confirmed on a second sheet. Reads the
// package through the plugin service when it shows, and again whenever the
// shown plugin's folder or version changes.
#include <QDialog>
#include <optional>
#include <string>

#include "Plugins/plugin_service.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/plugin_preview.h"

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

  // Object names: "pluginDetails" (the sheet), "pluginState", "pluginVersion",
  // "includedSkills" (the box; each row a button "includedSkill"),
  // "otherComponents", "snapshotNote", "installationDetails" (the
  // disclosure), "pluginMessage", "applyingChange", "ownerScope", "pluginActions"
  // (the menu button; its actions named by the action's raw value:
  // "install", "enable", "disable", "update", "remove"), "done"; the
  // confirmation sheet "pluginConfirmation" with "cancel" and "confirm"; the
  // document viewer "pluginDocument" with "done".
  PluginDetailsView(LibraryModel& model, AgentPlugin initial, QWidget* parent = nullptr);
  ~PluginDetailsView() override;

  // The plugin the sheet shows: the one listed after the last action, else
  // the one it was opened for.
  const AgentPlugin& shown() const;
  bool loading() const { return loading_; }
  bool removed() const { return removed_; }
  const std::optional<std::string>& message() const { return message_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  LibraryModel& model_;
  AgentPlugin initial_;
  std::optional<AgentPlugin> current_;
  std::optional<PluginPreview> preview_;
  std::optional<PluginInspection> inspection_;
  bool loading_ = true;
  bool removed_ = false;
  std::optional<std::string> message_;

  // Last, so that a late reply finds nothing to resume once the sheet is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
