#include "cloud_history_view.h"

namespace ruroz {

CloudHistoryView::CloudHistoryView(PersonalSyncSession& account, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), account_(account), prompts_(prompts) {
  setObjectName("cloudHistory");
}

}  // namespace ruroz
