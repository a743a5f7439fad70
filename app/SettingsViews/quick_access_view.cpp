#include "quick_access_view.h"

namespace ruroz {

QuickAccessView::QuickAccessView(LibraryModel& model, QWidget* parent) : QDialog(parent), model_(model) {}

std::vector<Skill> QuickAccessView::results(const std::vector<Skill>&, const QString&) { return {}; }
void QuickAccessView::move(int) {}
void QuickAccessView::perform(QuickAction) {}

}  // namespace ruroz
