// The setters of the model's observed fields.
#include "ruroz_app_core/library_model.h"

#include <QThreadPool>

#include <utility>

namespace ruroz {

void LibraryModel::setSkills(std::vector<Skill> value) { setSkills(std::move(value), {}); }
void LibraryModel::setSkills(std::vector<Skill> value, std::vector<QString> searchTexts) {
  if (*skills_ == value) return;
  std::shared_ptr<const std::vector<Skill>> previous =
      std::exchange(skills_, std::make_shared<const std::vector<Skill>>(std::move(value)));
  ++skillsChanges_;
  // Made with the listing, before the signal (its receivers filter the new
  // skills): typing in the search then only searches these texts.
  if (searchTexts.size() == skills_->size() && !skills_->empty())
    searchTexts_ = std::move(searchTexts);
  else
    indexSearchTexts(previous.get());
  emit skillsChanged();
  emit changed();
  // The views have let go of the skills they showed by now: thousands of
  // them are freed on a pool thread, which takes the window's thread a
  // frame's worth of time otherwise.
  if (previous->size() >= kLargeLibrary)
    QThreadPool::globalInstance()->start([previous = std::move(previous)]() mutable { previous.reset(); });
}
void LibraryModel::setPresentations(std::map<std::string, SkillPresentation> value) {
  ++presentationsChanges_;
  assign(presentations_, std::move(value), &LibraryModel::presentationsChanged);
}
void LibraryModel::updatePresentations(std::vector<std::pair<std::string, SkillPresentation>> updates) {
  if (updates.empty()) return;
  for (auto& [id, presentation] : updates) presentations_.insert_or_assign(std::move(id), std::move(presentation));
  ++presentationsChanges_;
  emit presentationsChanged();
  emit changed();
}
void LibraryModel::setHostFailure(std::optional<std::string> value) { assign(hostFailure_, std::move(value), &LibraryModel::hostFailureChanged); }
void LibraryModel::setHostNeedsReinstall(bool value) { assign(hostNeedsReinstall_, std::move(value), &LibraryModel::hostNeedsReinstallChanged); }
void LibraryModel::setSavingEditor(bool value) { assign(savingEditor_, std::move(value), &LibraryModel::savingEditorChanged); }
void LibraryModel::setHostNotAnswering(bool value) { assign(hostNotAnswering_, std::move(value), &LibraryModel::hostNotAnsweringChanged); }
void LibraryModel::setRetryingHost(bool value) { assign(retryingHost_, std::move(value), &LibraryModel::retryingHostChanged); }
void LibraryModel::setSelection(std::optional<std::string> value) { assign(selection_, std::move(value), &LibraryModel::selectionChanged); }
void LibraryModel::setSearch(std::string value) { assign(search_, std::move(value), &LibraryModel::searchChanged); }
void LibraryModel::setFocusSearch(bool value) { assign(focusSearch_, std::move(value), &LibraryModel::focusSearchChanged); }
void LibraryModel::writeCategory(std::string value) { assign(category_, std::move(value), &LibraryModel::categoryChanged); }
void LibraryModel::setPlace(AppPlace value) { assign(place_, std::move(value), &LibraryModel::placeChanged); }
void LibraryModel::setDiscoverSection(DiscoverSection value) { assign(discoverSection_, std::move(value), &LibraryModel::discoverSectionChanged); }
void LibraryModel::setShowAccountPopover(bool value) { assign(showAccountPopover_, std::move(value), &LibraryModel::showAccountPopoverChanged); }
void LibraryModel::setShowInspector(bool value) { assign(showInspector_, std::move(value), &LibraryModel::showInspectorChanged); }
void LibraryModel::setWelcomeRequested(bool value) { assign(welcomeRequested_, std::move(value), &LibraryModel::welcomeRequestedChanged); }
void LibraryModel::setCommunityGroupsRequested(bool value) { assign(communityGroupsRequested_, std::move(value), &LibraryModel::communityGroupsRequestedChanged); }
void LibraryModel::writeUpdatesOnly(bool value) { assign(updatesOnly_, std::move(value), &LibraryModel::updatesOnlyChanged); }
void LibraryModel::setDraft(std::string value) { assign(draft_, std::move(value), &LibraryModel::draftChanged); }
void LibraryModel::setBaseline(std::string value) { assign(baseline_, std::move(value), &LibraryModel::baselineChanged); }
void LibraryModel::setEditing(bool value) { assign(editing_, std::move(value), &LibraryModel::editingChanged); }
void LibraryModel::setError(std::optional<std::string> value) { assign(error_, std::move(value), &LibraryModel::errorChanged); }
void LibraryModel::setScanning(bool value) { assign(scanning_, std::move(value), &LibraryModel::scanningChanged); }
void LibraryModel::setPartialListing(bool value) { assign(partialListing_, std::move(value), &LibraryModel::partialListingChanged); }
void LibraryModel::setDiscoverySummary(std::optional<LibraryDiscovery> value) { assign(discoverySummary_, std::move(value), &LibraryModel::discoverySummaryChanged); }
void LibraryModel::setShowGuide(bool value) { assign(showGuide_, std::move(value), &LibraryModel::showGuideChanged); }
void LibraryModel::setWarnings(std::vector<std::string> value, std::optional<std::size_t> found) {
  if (found == warningsFound_) {
    assign(warnings_, std::move(value), &LibraryModel::warningsChanged);
    return;
  }
  warningsFound_ = found;
  warnings_ = std::move(value);
  emit warningsChanged();
}
void LibraryModel::setQuickNavigationID(QUuid value) { assign(quickNavigationID_, std::move(value), &LibraryModel::quickNavigationIDChanged); }
void LibraryModel::setShowQuickAccess(bool value) { assign(showQuickAccess_, std::move(value), &LibraryModel::showQuickAccessChanged); }
void LibraryModel::setShowNew(bool value) { assign(showNew_, std::move(value), &LibraryModel::showNewChanged); }
void LibraryModel::setShowGitHub(bool value) { assign(showGitHub_, std::move(value), &LibraryModel::showGitHubChanged); }
void LibraryModel::setPendingSharedSkill(std::optional<SharedSkillLink> value) { assign(pendingSharedSkill_, std::move(value), &LibraryModel::pendingSharedSkillChanged); }
void LibraryModel::setSharedSkill(std::optional<SharedSkillLink> value) { assign(sharedSkill_, std::move(value), &LibraryModel::sharedSkillChanged); }
void LibraryModel::setPendingHostedSkill(std::optional<HostedSkillLink> value) { assign(pendingHostedSkill_, std::move(value), &LibraryModel::pendingHostedSkillChanged); }
void LibraryModel::setHostedSkill(std::optional<HostedSkillLink> value) { assign(hostedSkill_, std::move(value), &LibraryModel::hostedSkillChanged); }
void LibraryModel::setShowHistory(bool value) { assign(showHistory_, std::move(value), &LibraryModel::showHistoryChanged); }
void LibraryModel::setForkEditor(std::optional<Skill> value) { assign(forkEditor_, std::move(value), &LibraryModel::forkEditorChanged); }
void LibraryModel::setRevisions(std::vector<Revision> value) { assign(revisions_, std::move(value), &LibraryModel::revisionsChanged); }
void LibraryModel::setAgentFilter(std::string value) { assign(agentFilter_, std::move(value), &LibraryModel::agentFilterChanged); }
void LibraryModel::setSettings(AppSettings value) { assign(settings_, std::move(value), &LibraryModel::settingsChanged); }
void LibraryModel::setProject(std::string value) { assign(project_, std::move(value), &LibraryModel::projectChanged); }
void LibraryModel::setStatusFilter(std::string value) { assign(statusFilter_, std::move(value), &LibraryModel::statusFilterChanged); }
void LibraryModel::setChangingAvailability(std::optional<std::string> value) { assign(changingAvailability_, std::move(value), &LibraryModel::changingAvailabilityChanged); }
void LibraryModel::setAvailabilityEditor(std::optional<Skill> value) { assign(availabilityEditor_, std::move(value), &LibraryModel::availabilityEditorChanged); }
void LibraryModel::setUpdateEditor(std::optional<Skill> value) { assign(updateEditor_, std::move(value), &LibraryModel::updateEditorChanged); }
void LibraryModel::setSupportingEditor(std::optional<SupportingFile> value) { assign(supportingEditor_, std::move(value), &LibraryModel::supportingEditorChanged); }
void LibraryModel::setAuxiliaryDirty(bool value) { assign(auxiliaryDirty_, std::move(value), &LibraryModel::auxiliaryDirtyChanged); }
void LibraryModel::setExternallyChanged(bool value) { assign(externallyChanged_, std::move(value), &LibraryModel::externallyChangedChanged); }
void LibraryModel::setFeatures(FeaturePreferences value) { assign(features_, std::move(value), &LibraryModel::featuresChanged); }
void LibraryModel::setDiscoveryTarget(std::optional<PluginSource> value) { assign(discoveryTarget_, std::move(value), &LibraryModel::discoveryTargetChanged); }
void LibraryModel::setDiscoveryInstalling(bool value) { assign(discoveryInstalling_, std::move(value), &LibraryModel::discoveryInstallingChanged); }
void LibraryModel::setPluginDetails(std::optional<AgentPlugin> value) { assign(pluginDetails_, std::move(value), &LibraryModel::pluginDetailsChanged); }
void LibraryModel::setOrganiseSkill(std::optional<Skill> value) { assign(organiseSkill_, std::move(value), &LibraryModel::organiseSkillChanged); }
void LibraryModel::setSyncRequest(std::optional<std::string> value) { assign(syncRequest_, std::move(value), &LibraryModel::syncRequestChanged); }
void LibraryModel::setUpdateEntries(std::vector<InboxEntry> value) {
  ++updateEntriesChanges_;
  assign(updateEntries_, std::move(value), &LibraryModel::updateEntriesChanged);
}
void LibraryModel::setPluginUpdateEntries(std::vector<PluginUpdateCheck> value) { assign(pluginUpdateEntries_, std::move(value), &LibraryModel::pluginUpdateEntriesChanged); }
void LibraryModel::setUpdateCheckErrors(std::vector<std::string> value) { assign(updateCheckErrors_, std::move(value), &LibraryModel::updateCheckErrorsChanged); }
void LibraryModel::setUpdatingPlugin(bool value) { assign(updatingPlugin_, std::move(value), &LibraryModel::updatingPluginChanged); }
void LibraryModel::setUpdatingSkills(bool value) { assign(updatingSkills_, std::move(value), &LibraryModel::updatingSkillsChanged); }
void LibraryModel::setGitHubRetryNotBefore(std::optional<Date> value) { assign(gitHubRetryNotBefore_, std::move(value), &LibraryModel::gitHubRetryNotBeforeChanged); }
void LibraryModel::setUpdateResultsDate(std::optional<Date> value) { assign(updateResultsDate_, std::move(value), &LibraryModel::updateResultsDateChanged); }
void LibraryModel::setUpdateResultsStale(bool value) { assign(updateResultsStale_, std::move(value), &LibraryModel::updateResultsStaleChanged); }
void LibraryModel::setCheckingUpdates(bool value) { assign(checkingUpdates_, std::move(value), &LibraryModel::checkingUpdatesChanged); }
void LibraryModel::setCheckingName(std::string value) { assign(checkingName_, std::move(value), &LibraryModel::checkingNameChanged); }

}  // namespace ruroz
