// Signing in, turning on publishing, cancelling a sign-in and signing out.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

void PersonalSyncSession::signIn(std::string, AccountGrant) {}
void PersonalSyncSession::enablePublishing() {}
void PersonalSyncSession::cancelSignIn() {}
void PersonalSyncSession::signOut() {}
std::optional<QUrl> PersonalSyncSession::validatedConsentURL(const std::optional<std::string>&) const {
  return std::nullopt;
}

}  // namespace ruroz
