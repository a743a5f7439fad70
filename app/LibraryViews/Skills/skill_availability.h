#pragma once
// Which agents load a skill, in two forms: the inline row of agent buttons
// under a skill's header, and the context menu of a skill in the list (with
// the copy of a project skill into the user library). Both are read-only for
// a skill an agent or a plugin manages, and locked while any change runs.
#include <QMenu>
#include <QWidget>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;

class SkillAvailabilityControls : public QWidget {
  Q_OBJECT

 public:
  SkillAvailabilityControls(LibraryModel& model, Skill skill, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
  Skill skill_;
};

class SkillAvailabilityMenu : public QMenu {
  Q_OBJECT

 public:
  SkillAvailabilityMenu(LibraryModel& model, Skill skill, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
  Skill skill_;
};

}  // namespace ruroz
