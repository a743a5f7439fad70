#include "update_checks.h"

#include "ruroz_app_core/library_model.h"

namespace ruroz {

UpdateChecks& UpdateChecks::install(LibraryModel& model) { return *new UpdateChecks(model); }

UpdateChecks::UpdateChecks(LibraryModel& model) : QObject(&model), model_(model) {}

void UpdateChecks::checkSkillUpdates() {}
void UpdateChecks::checkScheduledSkillUpdates() {}
void UpdateChecks::loadHostUpdateStatus() {}
void UpdateChecks::refreshHostUpdate(const Skill&) {}
std::vector<InboxEntry> UpdateChecks::hostEntries(const HostUpdateCheck&, const std::vector<Skill>&) { return {}; }
void UpdateChecks::persistUpdateResults() {}
std::int64_t UpdateChecks::untrackedSkillCount() const { return 0; }
void UpdateChecks::saveFeatures() {}
void UpdateChecks::finishOnboarding() {}
std::string UpdateChecks::rateLimited(Date) { return {}; }

}  // namespace ruroz
