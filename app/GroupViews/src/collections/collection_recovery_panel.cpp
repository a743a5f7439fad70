#include "collections/collection_recovery_panel.h"

namespace ruroz {

CollectionRecoveryPanel::CollectionRecoveryPanel(CollectionRecoveryPresentation recovery, bool busy,
                                                 CollectionSend send, QWidget* parent)
    : QWidget(parent), recovery_(std::move(recovery)), send_(std::move(send)) {
  setBusy(busy);
}
void CollectionRecoveryPanel::setBusy(bool) {}

}  // namespace ruroz
