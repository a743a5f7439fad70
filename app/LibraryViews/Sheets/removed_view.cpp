#include "Sheets/removed_view.h"

namespace ruroz {

RemovedView::RemovedView(LibraryModel&, bool, QWidget* parent) : QWidget(parent) {}

}  // namespace ruroz
