#include "ruroz_app_core/library_model.h"

namespace ruroz {

std::optional<Skill> LibraryModel::selected() const { return std::nullopt; }
std::vector<Skill> LibraryModel::scopedSkills() const { return {}; }
std::vector<Skill> LibraryModel::filtered() const { return {}; }
std::optional<std::string> LibraryModel::sourceFilter() const { return std::nullopt; }
std::vector<std::string> LibraryModel::sourceGroups() const { return {}; }
std::set<std::string> LibraryModel::skillUpdateIDs() const { return {}; }
std::int64_t LibraryModel::availableUpdateCount() const { return 0; }
bool LibraryModel::isFromGroup(const Skill&) const { return false; }
bool LibraryModel::matchesCategory(const Skill&, const std::optional<std::set<std::string>>&) const { return true; }
bool LibraryModel::permitNavigation() { return true; }
void LibraryModel::select(std::optional<std::string>) {}
void LibraryModel::setCategory(std::string) {}
void LibraryModel::setUpdatesOnly(bool) {}
void LibraryModel::changeAgent(std::string) {}
void LibraryModel::navigate(std::optional<std::string>) {}
void LibraryModel::finishQuickAccess() {}
bool LibraryModel::saveBeforeLeaving() { return false; }
void LibraryModel::saved(const Skill&, const HostLibrary::Record&, const std::string&, const std::string&) {}
void LibraryModel::keepSelectionInList() {}

}  // namespace ruroz
