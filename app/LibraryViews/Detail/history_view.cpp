#include "Detail/history_view.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

HistoryView::HistoryView(LibraryModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName("historyView");
}

}  // namespace ruroz
