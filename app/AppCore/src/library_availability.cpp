#include "ruroz_app_core/library_model.h"

namespace ruroz {

void LibraryModel::changeAvailability(const Skill&, AgentTool, bool) {}
void LibraryModel::copyToUserLibraryThroughHost(HostLibrary, const Skill&) {}
tasks::Task<void> LibraryModel::runAvailabilityChange(EngineClient*, std::optional<HostLibrary::Record>, std::string,
                                                      AgentTool, bool, bool, bool,
                                                      std::optional<std::filesystem::path>) {
  co_return;
}
tasks::Task<void> LibraryModel::runCopy(HostLibrary, Skill, HostLibrary::Record) { co_return; }

}  // namespace ruroz
