#include "onboarding_view.h"

namespace ruroz {

OnboardingView::OnboardingView(LibraryModel& model, QWidget* parent) : QWidget(parent), model_(model) {}

}  // namespace ruroz
