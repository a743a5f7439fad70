#include "hosted_skills_view.h"

namespace ruroz {

std::string HostedDiscoveryPaused::description() const { return {}; }

HostedSkillsView::HostedSkillsView(LibraryModel& model, bool embedded, QWidget* parent)
    : QWidget(parent), model_(model), embedded_(embedded) {}

HostedSkillsView::~HostedSkillsView() { task_.cancel(); }

void HostedSkillsView::load(bool) {}
void HostedSkillsView::showEvent(QShowEvent* event) { QWidget::showEvent(event); }
void HostedSkillsView::hideEvent(QHideEvent* event) { QWidget::hideEvent(event); }

}  // namespace ruroz
