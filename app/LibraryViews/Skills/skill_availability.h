#pragma once
// Which agents load a skill, in two forms: the inline row of agent buttons
// under a skill's header, and the context menu of a skill in the list (with
// the copy of a project skill into the user library). Both are read-only for
// a skill an agent or a plugin manages, and locked while any change runs.
#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/skill.h"

class QLabel;

namespace ruroz {

class LibraryModel;
class SymbolView;

// What both forms derive from the model and the skill on every draw.
struct AvailabilityState {
  bool locked = false;  // a change runs for any skill, or the skill is in no shared folder
  bool busy = false;    // the change that runs is this skill's
  bool shared = false;  // the skill lies in a shared folder

  static AvailabilityState of(const LibraryModel& model, const Skill& skill);
};

// One agent's toggle in the inline form: the agent's badge in a rounded
// capsule, filled and ticked while the agent loads the skill. To assistive
// technology a check box, checked while on.
class AgentToggle : public QAbstractButton {
  Q_OBJECT

 public:
  AgentToggle(AgentTool agent, bool on, QWidget* parent = nullptr);
  AgentTool agent() const { return agent_; }
  bool isOn() const { return on_; }
  // Shows the state the library answers with.
  void setOn(bool on);
  // While locked a click does nothing and the toggle looks disabled; one
  // that holds the focus stays enabled meanwhile, so that the focus stays
  // where the user pressed instead of jumping to the next control.
  void setLocked(bool locked);
  bool isLocked() const { return locked_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // A click asks the library to change; the toggle shows the state the
  // library answers with (setOn), not a flipped mark of its own.
  void nextCheckState() override {}

 private:
  AgentTool agent_;
  bool on_ = false;
  bool locked_ = false;
  SymbolView* mark_ = nullptr;
};

class SkillAvailabilityControls : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kAvailableIn = "Available in";
  static constexpr auto kNotActive = "Not active \u00b7 cached, disabled or unverified";
  static constexpr auto kPluginControlled =
      "Controlled through its plugin in Zevaved. A personal copy has its own agent choices.";
  static constexpr auto kAgentControlled = "Built-in availability is managed by its agent.";
  static constexpr auto kUseWithBoth = "Use with Claude and Codex\u2026";
  static constexpr auto kKept = "Kept in your library. Turn on an agent when you need it.";
  static constexpr auto kRestart =
      "Changes apply after restarting the agent. Turning both off keeps the skill in your library.";

  SkillAvailabilityControls(LibraryModel& model, Skill skill, QWidget* parent = nullptr);
  const Skill& skill() const { return skill_; }

 private:
  // Shows the model's state: the editable form keeps its controls and only
  // their states change, so that the focus and the Tab order stay; a form
  // of the other kind is built in its place, the old one going once the
  // event that caused the change has been handled (it may be one of its
  // buttons').
  void rebuild();
  QWidget* managedForm();
  QWidget* editableForm();
  void showEditableState();

  LibraryModel& model_;
  Skill skill_;
  QPointer<QWidget> form_;
  bool managedShown_ = false;
  // The editable form's controls, null while the managed form shows.
  std::vector<AgentToggle*> toggles_;
  QWidget* busy_ = nullptr;
  QWidget* useWithBoth_ = nullptr;
  QLabel* caption_ = nullptr;
};

// Copies a project skill into the user library through the host, once the
// unsaved-edit guard allows it; without a host client the window is told that
// the app's own host program is missing, and nothing else happens.
void copyToUserLibrary(LibraryModel& model, const Skill& skill);

class SkillAvailabilityMenu : public QMenu {
  Q_OBJECT

 public:
  static constexpr auto kManagedByPlugin = "Availability managed by plugin";
  static constexpr auto kManagedByAgent = "Availability managed by agent";
  static constexpr auto kCopyToUser = "Copy to User Library\u2026";
  static constexpr auto kAvailableIn = "Available in";

  SkillAvailabilityMenu(LibraryModel& model, Skill skill, QWidget* parent = nullptr);
  const Skill& skill() const { return skill_; }

 private:
  void fill();
  // Fills the menu again after the current event: an action may be
  // delivering its own signal.
  void refillLater();
  void copyToUserLibrary();

  LibraryModel& model_;
  Skill skill_;
  bool refillPending_ = false;
};

}  // namespace ruroz
