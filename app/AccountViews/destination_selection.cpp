#include "destination_selection.h"

namespace ruroz {

DestinationSelection::DestinationSelection(PersonalSyncSession& account, SyncCloudSkill skill, QWidget* parent)
    : QDialog(parent), account_(account), skill_(std::move(skill)) {
  setObjectName("destinationSelection");
}

DestinationSelection::DestinationSelection(PersonalSyncSession& account, SyncPendingOperation operation,
                                           QWidget* parent)
    : QDialog(parent), account_(account), operation_(std::move(operation)) {
  setObjectName("destinationSelection");
}

bool DestinationSelection::acceptable(const std::string&, const std::string&) { return false; }

}  // namespace ruroz
