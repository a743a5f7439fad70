#include "pending_changes.h"

namespace ruroz {

PendingChangesView::PendingChangesView(PersonalSyncSession& account, AccountPageActions actions, QWidget* parent)
    : QWidget(parent), account_(account), actions_(std::move(actions)) {
  setObjectName("pendingChanges");
}

}  // namespace ruroz
