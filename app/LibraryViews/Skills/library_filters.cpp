#include "Skills/library_filters.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

ProjectPicker::ProjectPicker(LibraryModel& model, QWidget* parent) : QToolButton(parent), model_(model) {
  setObjectName("projectPicker");
}

QString ProjectPicker::title() const { return {}; }

void ProjectPicker::choose(const std::string&) {}

SkillFilterMenu::SkillFilterMenu(LibraryModel& model, std::function<void()> openSettings, QWidget* parent)
    : QToolButton(parent), model_(model), openSettings_(std::move(openSettings)) {
  setObjectName("filterMenu");
}

bool SkillFilterMenu::active() const { return false; }

}  // namespace ruroz
