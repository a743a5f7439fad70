#include "Sheets/availability_view.h"

namespace ruroz {

AvailabilityView::AvailabilityView(LibraryModel&, Skill, QWidget* parent) : QDialog(parent) {}

}  // namespace ruroz
