#pragma once
// The "More actions" button of the skill header: every action on the shown
// skill that is not a per-agent toggle. Its items are built afresh each time
// the menu opens.
#include <QToolButton>
#include <functional>
#include <vector>

#include "ruroz_skill_core/skill.h"

class QMenu;

namespace ruroz {

class LibraryModel;

class SkillActionsMenu : public QToolButton {
  Q_OBJECT

 public:
  SkillActionsMenu(LibraryModel& model, Skill skill, std::vector<Skill> otherCopies,
                   std::function<void()> compareCopies, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
  Skill skill_;
  std::vector<Skill> otherCopies_;
  std::function<void()> compareCopies_;
};

}  // namespace ruroz
