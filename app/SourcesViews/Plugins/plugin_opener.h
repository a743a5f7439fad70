#pragma once
// Opens the details of the installed plugin that supplies a cached plugin
// skill: given to the library model as its openPlugin hook, so that the skill
// header and the actions menu reach it without linking these views. Lives as
// the model's child; each call runs one lookup, which ends in the model's
// `pluginDetails` (the details sheet opens) or its `error`.
#include <QObject>
#include <string>
#include <string_view>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;

class PluginOpener : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view kNoLongerListedPrefix = "This cached skill\u2019s plugin is no longer listed by ";
  static constexpr std::string_view kNoLongerListedSuffix = ". Open Plugins to inspect current installations.";

  // Makes the opener for `model`, as its child, and gives the model its
  // openPlugin hook.
  static PluginOpener& install(LibraryModel& model);

  explicit PluginOpener(LibraryModel& model);

  // Returns at once; the lookup runs as a task.
  void open(const Skill& skill);

 private:
  // Lists the agent's plugins and opens the one `file` belongs to.
  tasks::Task<void> lookUp(AgentTool agent, std::string selector, std::string file);

  LibraryModel& model_;

  // Last, so that a late reply finds nothing to resume once the opener goes.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
