// The session's host start, coalesced refresh, events and network path.
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

tasks::TaskHandle PersonalSyncSession::start() { return {}; }
PersonalSyncSession::Task<void> PersonalSyncSession::hostStart() { co_return; }
void PersonalSyncSession::scheduleHostRefresh(bool) {}
void PersonalSyncSession::startHostEvents() {}
void PersonalSyncSession::scheduleHostStartRetry(const AppFailure&) {}
std::chrono::milliseconds PersonalSyncSession::retryDelay(int) const { return timing_.retryBase; }
bool PersonalSyncSession::externallySwitched(const std::string&) const { return false; }
void PersonalSyncSession::startMonitoring() {}
std::optional<SyncSkillState> PersonalSyncSession::syncState(const Skill&) const { return std::nullopt; }
bool PersonalSyncSession::matches(const SyncSkillState&, const Skill&) { return false; }

}  // namespace ruroz
