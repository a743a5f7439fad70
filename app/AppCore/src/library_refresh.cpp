#include "ruroz_app_core/library_model.h"

namespace ruroz {

void LibraryModel::refresh(std::optional<std::string>, bool) {}
void LibraryModel::noteHostFailure(const AppFailure&) {}
bool LibraryModel::isHostFailure(const AppFailure&) { return false; }
std::chrono::seconds LibraryModel::retryDelay(std::int64_t) { return std::chrono::seconds(4); }
tasks::Task<void> LibraryModel::runRefresh(EngineClient*, std::optional<std::filesystem::path>,
                                           std::map<std::string, HostLibrary::Known>, std::optional<std::string>,
                                           bool, std::int64_t) {
  co_return;
}

}  // namespace ruroz
