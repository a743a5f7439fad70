#include "bundle_approval_view.h"

namespace ruroz {

BundleApprovalView::BundleApprovalView(PersonalSyncSession& account, PersonalSyncSession::Review review,
                                       QWidget* parent)
    : QDialog(parent), account_(account), review_(std::move(review)) {
  setObjectName("bundleApproval");
}

}  // namespace ruroz
