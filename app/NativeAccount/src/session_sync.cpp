// Sync now, pause and resume, device recovery and journal recovery.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

void PersonalSyncSession::sync(SyncTrigger) {}
void PersonalSyncSession::pause() {}
void PersonalSyncSession::resume() {}
void PersonalSyncSession::approveDeviceRecovery() {}
void PersonalSyncSession::recoverJournals() {}
AppResult<SyncAccount> PersonalSyncSession::attachedAccount() const {
  return std::unexpected(AppFailure(AccountFailure::signInRequired));
}
PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostReviewDeviceRecovery() {
  co_return succeeded;
}
PersonalSyncSession::Task<AppResult<void>> PersonalSyncSession::hostApproveDeviceRecovery() {
  co_return succeeded;
}

}  // namespace ruroz
