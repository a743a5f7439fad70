#include "ruroz_app_core/library_model.h"

namespace ruroz {

void LibraryModel::importFolder() {}
void LibraryModel::importThroughHost(HostLibrary, std::filesystem::path, bool, bool) {}
void LibraryModel::addProject() {}
void LibraryModel::forgetProject(const std::string&) {}
void LibraryModel::persistSettings() {}
void LibraryModel::openReleasePage() {}
tasks::Task<void> LibraryModel::runImport(HostLibrary, std::filesystem::path, bool, bool) { co_return; }

}  // namespace ruroz
