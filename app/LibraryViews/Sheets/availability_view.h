#pragma once
// The "Agent Availability" sheet: both agents of one skill set in one call.
#include <QDialog>
#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;

class AvailabilityView : public QDialog {
  Q_OBJECT

 public:
  AvailabilityView(LibraryModel& model, Skill skill, QWidget* parent = nullptr);
};

}  // namespace ruroz
