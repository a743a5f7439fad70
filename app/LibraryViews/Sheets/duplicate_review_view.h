#pragma once
// Your copy of a skill beside the same-named skill a plugin ships, file by file
// and line by line.
#include <QDialog>
#include <functional>
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/plugin_preview.h"

namespace ruroz {

class LibraryModel;

class DuplicateReviewView : public QDialog {
  Q_OBJECT

 public:
  DuplicateReviewView(LibraryModel& model, SkillOverlap match, AgentPlugin plugin, std::function<void()> reviewPlugin,
                      QWidget* parent = nullptr);
};

}  // namespace ruroz
