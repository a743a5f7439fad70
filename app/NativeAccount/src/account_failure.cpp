#include "ruroz_native_account/account_failure.h"

namespace ruroz {

std::string_view userText(AccountFailure failure) {
  using F = AccountFailure;
  switch (failure) {
    case F::unavailable: return "Account sync is unavailable in this build. Your local library is ready to use.";
    case F::invalidResponse: return "The service response could not be verified. Sync has stopped safely.";
    case F::invalidCallback: return "Sign-in could not be verified. Start a new sign-in.";
    case F::cancelled: return "Sign-in was cancelled.";
    case F::signInRequired: return "Sign in again to reconnect. Your local files and pending changes are preserved.";
    case F::secureStorage: return "Secure storage could not be updated. Unlock your computer and try again.";
    case F::signOutNotProtected:
      return "Local sign-in could not be protected or removed from secure storage. Unlock your computer and retry "
             "Clear Local Sign-In. Server cleanup has not been attempted.";
    case F::signOutRemovalIncomplete:
      return "Local credentials are protected from reuse, but their secure storage record could not be removed. "
             "Retry Clear Local Sign-In to finish removal and server cleanup.";
    case F::groupDirectoryLimit:
      return "The complete directory exceeds this computer\u2019s limit of 1,000 items or 100 pages. Previous results "
             "are retained; no truncated list is treated as complete.";
    case F::upgradeNotApplied: return "Publishing wasn\u2019t turned on. Nothing else changed. You can try again.";
  }
  return {};
}

}  // namespace ruroz
