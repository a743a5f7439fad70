#include "Skills/skills_place.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

ChipButton::ChipButton(const QString& title, const QString& help, QWidget* parent) : QAbstractButton(parent) {
  setText(title);
  setToolTip(help);
  setCheckable(true);
}

QSize ChipButton::sizeHint() const { return {60, 24}; }

void ChipButton::paintEvent(QPaintEvent*) {}

SkillsHeader::SkillsHeader(LibraryModel& model, std::function<void()>, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName("skillsHeader");
}

EmptyLibraryState::EmptyLibraryState(LibraryModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName("emptyLibrary");
}

SkillsPlace::SkillsPlace(LibraryModel& model, Detail detail, std::function<void()> openSettings, QWidget* parent)
    : QSplitter(parent), model_(model), detail_(std::move(detail)), openSettings_(std::move(openSettings)) {
  setObjectName("skillsPlace");
}

QString SkillsPlace::footer() const { return {}; }
QString SkillsPlace::emptyTitle() const { return {}; }
QString SkillsPlace::emptyMessage() const { return {}; }

}  // namespace ruroz
