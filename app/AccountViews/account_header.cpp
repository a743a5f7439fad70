#include "account_header.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

AccountHeader::AccountHeader(PersonalSyncSession& account, LibraryModel& library, QWidget* parent)
    : QWidget(parent), account_(account), library_(library) {
  setObjectName("accountHeader");
}

QString AccountHeader::deviceName() const { return {}; }

EarlierSignInBox::EarlierSignInBox(PersonalSyncSession& account, QWidget* parent)
    : QGroupBox(parent), account_(account) {
  setObjectName("earlierSignIn");
}

QString EarlierSignInBox::sentence(const PersonalSyncSession::RecoverySummary&) { return {}; }

}  // namespace ruroz
