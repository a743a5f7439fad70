#pragma once
// The Plugins place: one agent's installed plugins at a time, searchable by
// selector, each opening its details, and enable or disable, update and
// uninstall for the user-scope plugins the agent does not manage, confirmed
// on a sheet; a plugin installed by its typed selector. Embedded it fills
// the Plugins page; as a sheet it is 1080 × 760 with "Done".
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_skill_core/agent_records.h"

namespace ruroz {

class LibraryModel;

class PluginsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1080;
  static constexpr int kHeight = 760;
  static constexpr int kConfirmationWidth = 590;
  static constexpr int kMessageHeight = 90;

  // Object names: "pluginsView", "agentPicker" (its buttons "claude",
  // "codex"), "pluginSearch", "pluginList" (rows "pluginRow", each with the
  // link "pluginName", "pluginManaged" or the menu button "pluginActions"
  // whose actions are named by the action's raw value), "pluginsBusy",
  // "pluginsEmpty", "installByName" (the disclosure), "manualSelector",
  // "installByNameButton", "pluginsMessage", "refresh", "done"; the
  // confirmation sheet "pluginConfirmation" with "cancel" and "confirm".
  PluginsView(LibraryModel& model, bool embedded, QWidget* parent = nullptr);
  ~PluginsView() override;

  // The installed plugins of the listing whose selector holds the query.
  static std::vector<AgentPlugin> filtered(const std::vector<AgentPlugin>& plugins, const QString& query);
  void refresh();

  AgentTool agent() const { return agent_; }
  const std::vector<AgentPlugin>& plugins() const { return plugins_; }
  bool busy() const { return busy_; }
  const std::optional<std::string>& message() const { return message_; }

 private:
  LibraryModel& model_;
  bool embedded_;
  AgentTool agent_ = AgentTool::claude;
  std::vector<AgentPlugin> plugins_;
  bool busy_ = false;
  std::optional<std::string> message_;
  // Counts the listings started; a listing is applied only when it is the
  // latest and its agent is still the page's.
  std::int64_t listings_ = 0;

  // Last, so that a late reply finds nothing to resume once the page is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
