#include "ruroz_app_core/library_model.h"

namespace ruroz {

void LibraryModel::save() {}
void LibraryModel::renameSelected() {}
void LibraryModel::removeSelected() {}
void LibraryModel::fork() {}
tasks::Task<void> LibraryModel::runSave(EngineClient*, Skill, HostLibrary::Record, std::string) { co_return; }
tasks::Task<void> LibraryModel::runRename(EngineClient*, HostLibrary::Record, std::string) { co_return; }
tasks::Task<void> LibraryModel::runRemove(EngineClient*, HostLibrary::Record) { co_return; }

}  // namespace ruroz
