#pragma once
// The app's central model, one per run: everything the library window shows
// and every library operation. It lives on the GUI thread and takes no lock;
// host calls run in tasks on the host client's threads (main_tasks.h) and
// apply their results back on the GUI thread.
//
// Observed fields have a getter, a setter and a `<field>Changed()` signal,
// emitted (followed by `changed()`) only when the value changes. Plain fields
// change silently: one accessor gives the field itself.
#include <QObject>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ruroz_app_core/app_place.h"
#include "ruroz_app_core/app_records.h"
#include "ruroz_app_core/skill_presentation.h"
#include "ruroz_app_core/user_prompts.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/app_settings.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/community/shared_skill_link.h"
#include "ruroz_skill_core/feature_preferences.h"
#include "ruroz_skill_core/hosted/hosted_skill_link.h"
#include "ruroz_skill_core/library_discovery.h"
#include "ruroz_skill_core/plugin_source.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/update_snapshot.h"

namespace ruroz {

class LibraryModel : public QObject {
  Q_OBJECT

 public:
  using SessionFactory = std::function<std::unique_ptr<PersonalSyncSession>(const Library&)>;

  // What the model starts from; `production()` fills every member from the
  // running process.
  struct Options {
    std::vector<std::string> arguments;  // the command line, the program's path first
    std::filesystem::path home;          // the user's home folder
    std::filesystem::path configFolder;  // XDG_CONFIG_HOME, or home/.config
    std::filesystem::path dataFolder;    // XDG_DATA_HOME, or home/.local/share
    SessionFactory sessionFactory;       // PersonalSyncSession::production by default
    std::shared_ptr<UserPrompts> prompts = unansweredPrompts();
    std::shared_ptr<Desktop> desktop = systemDesktop();
    std::function<Date()> clock;  // the system clock by default

    static Options production();
  };

  // Operations that later pages give the model, so that views call them on
  // the model without linking the module that does them; until they are
  // given, these do nothing (and the two that answer give nothing).
  struct Hooks {
    std::function<void(LibraryModel&)> loadHostUpdateStatus;
    std::function<void(LibraryModel&)> checkScheduledSkillUpdates;
    std::function<void(LibraryModel&, const Skill&)> openPlugin;
    std::function<void(LibraryModel&)> checkSkillUpdates;
    std::function<void(LibraryModel&, const Skill&)> refreshHostUpdate;
    std::function<void(LibraryModel&)> persistUpdateResults;
    std::function<std::vector<InboxEntry>(LibraryModel&, const HostUpdateCheck&, const std::vector<Skill>&)>
        hostEntries;
    std::function<std::int64_t(const LibraryModel&)> untrackedSkillCount;
    std::function<void(LibraryModel&)> saveFeatures;
    std::function<void(LibraryModel&)> finishOnboarding;
  };

  // Texts of the model.
  static constexpr std::string_view libraryHomeArgument = "--library-home";
  // The library home a command line names with libraryHomeArgument; none
  // when it names none.
  static std::optional<std::filesystem::path> explicitHome(const std::vector<std::string>& arguments);
  static constexpr std::string_view updateResultsUnreadable =
      "Saved update results could not be read. Check again to rebuild them.";
  static constexpr std::string_view settingsUnreadable = "Couldn\u2019t load settings: ";
  static constexpr std::string_view stillSaving =
      "Zevaved is still saving this skill. Try again in a moment; your edits are kept.";
  // Shown while the guard waits for its save: what is clicked or typed
  // meanwhile is dropped, not carried out once the save answers.
  static constexpr std::string_view savingSetsInputAside =
      "Saving\u2026 Clicks and keys are ignored until the save answers.";
  // The refusal of a save into a folder that cannot be written:
  // unwritableBefore + the folder + unwritableAfter.
  static constexpr std::string_view unwritableBefore = "Zevaved can\u2019t write to ";
  static constexpr std::string_view unwritableAfter =
      ": the folder is read-only or locked. Nothing was saved and your draft is kept; make the folder writable, "
      "then save again.";
  // The host's refusal of a save over a changed file closes with
  // "Reload before saving" (again, for SKILL.md); the app has no Reload, so
  // the refusal names the way it has to load the new text instead.
  static constexpr std::string_view staleSkillWay =
      "Copy it, then Refresh (Ctrl+R) and choose Discard Changes to load the new text before saving again";
  static constexpr std::string_view staleFileWay =
      "Copy it, then choose Discard & Close and open the file again to load the new text before saving";
  // The same for a file that refuses to be replaced where its folder takes
  // writes: unwritableBefore + the file + unwritableFileAfter.
  static constexpr std::string_view unwritableFileAfter =
      ": the file is read-only or locked. Nothing was saved and your draft is kept; make the file writable, then "
      "save again.";
  // A save refused for its draft or for what the file has become:
  // saveRefusedBefore + the file + ": " + the host's words (a link, front
  // matter that does not read) + saveRefusedAfter; for a full disk,
  // saveRefusedBefore + the file + diskFullAfter.
  static constexpr std::string_view saveRefusedBefore = "Zevaved can\u2019t save ";
  static constexpr std::string_view saveRefusedAfter = ". Nothing was saved and your draft is kept.";
  static constexpr std::string_view diskFullAfter =
      ": the disk is full (or your disk quota is used up). Nothing was saved and your draft is kept; free some "
      "space, then save again.";
  // The refusal of a change to a skill the library no longer lists
  // (renamed, moved or removed from outside): movedOrRemovedBefore + its
  // folder + movedOrRemovedAfter, and for a save of its draft draftKept.
  static constexpr std::string_view movedOrRemovedBefore = "the skill moved or was removed: ";
  static constexpr std::string_view movedOrRemovedAfter = " is no longer in your library";
  static constexpr std::string_view draftKept = "; your draft is kept";
  // A save of such a draft whose SKILL.md, or folder, now is a link (the
  // listing follows the link to the skill it leads to): saveRefusedBefore +
  // the SKILL.md + ": " + one of these + saveRefusedAfter, the host's words
  // for the same refusal.
  static constexpr std::string_view skillMdIsLink = "this SKILL.md is a link; edit the file it points to";
  static constexpr std::string_view folderIsLink =
      "this skill's folder is a link; edit the skill in the folder it points to";
  static constexpr std::string_view invalidReleasePage = "Enter a valid HTTPS release-page URL in Settings.";
  static constexpr std::string_view allAgents = "All agents";
  static constexpr std::string_view allOnDisk = "All on disk";
  static constexpr std::string_view availableStatus = "Available";
  static constexpr std::string_view sourcePrefix = "source:";
  static constexpr std::string_view noDescriptionYet = "No description yet";

  // Runs the start-up: reads the library's place and the stored preferences,
  // update results and settings. Contacts no host; never fails (problems go
  // to the fields).
  explicit LibraryModel(Options options = Options::production(), QObject* parent = nullptr);
  ~LibraryModel() override;

  // The account and personal-sync session, made by the factory on the first
  // call and kept.
  PersonalSyncSession& accountSync();
  const Library& library() const { return library_; }
  const std::optional<SeparateLibraryNotice>& separateLibraryNotice() const { return separateLibraryNotice_; }
  const Options& options() const { return options_; }
  Date now() const;

  void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }
  // For a module that gives some of the hooks and keeps the others.
  Hooks& hooks() { return hooks_; }

  // --- Observed fields ----------------------------------------------------------------------
  const std::vector<Skill>& skills() const { return *skills_; }
  // The skills as they are now, kept alive for as long as the caller holds
  // them: the skills are only ever replaced as a whole, never changed in
  // place, so a view can point into them instead of copying thousands.
  const std::shared_ptr<const std::vector<Skill>>& sharedSkills() const { return skills_; }
  void setSkills(std::vector<Skill> value);
  const std::map<std::string, SkillPresentation>& presentations() const { return presentations_; }
  void setPresentations(std::map<std::string, SkillPresentation> value);
  const std::optional<std::string>& hostFailure() const { return hostFailure_; }
  void setHostFailure(std::optional<std::string> value);
  bool hostNeedsReinstall() const { return hostNeedsReinstall_; }
  void setHostNeedsReinstall(bool value);
  bool savingEditor() const { return savingEditor_; }
  // Whether the guard waits for its save; the window's input is dropped then.
  bool awaitingGuardSave() const { return awaitingGuardSave_; }
  void setSavingEditor(bool value);
  // The host took a call and has not answered it for a few seconds, nor a
  // greeting since: the window says so, and the call waits on.
  bool hostNotAnswering() const { return hostNotAnswering_; }
  void setHostNotAnswering(bool value);
  bool retryingHost() const { return retryingHost_; }
  void setRetryingHost(bool value);
  const std::optional<std::string>& selection() const { return selection_; }
  void setSelection(std::optional<std::string> value);
  const std::string& search() const { return search_; }
  void setSearch(std::string value);
  bool focusSearch() const { return focusSearch_; }
  void setFocusSearch(bool value);
  const std::string& category() const { return category_; }
  // Without the guard; setCategory() is the list's guarded change.
  void writeCategory(std::string value);
  const AppPlace& place() const { return place_; }
  void setPlace(AppPlace value);
  const DiscoverSection& discoverSection() const { return discoverSection_; }
  void setDiscoverSection(DiscoverSection value);
  bool showAccountPopover() const { return showAccountPopover_; }
  void setShowAccountPopover(bool value);
  bool showInspector() const { return showInspector_; }
  void setShowInspector(bool value);
  bool welcomeRequested() const { return welcomeRequested_; }
  void setWelcomeRequested(bool value);
  // "Your Groups" without groups of the account's own asks Discover's
  // community for its groups; the community view takes the request and
  // clears it.
  bool communityGroupsRequested() const { return communityGroupsRequested_; }
  void setCommunityGroupsRequested(bool value);
  bool updatesOnly() const { return updatesOnly_; }
  // Without the guard; setUpdatesOnly() is the list's guarded change.
  void writeUpdatesOnly(bool value);
  const std::string& draft() const { return draft_; }
  void setDraft(std::string value);
  const std::string& baseline() const { return baseline_; }
  void setBaseline(std::string value);
  bool editing() const { return editing_; }
  void setEditing(bool value);
  const std::optional<std::string>& error() const { return error_; }
  void setError(std::optional<std::string> value);
  bool scanning() const { return scanning_; }
  void setScanning(bool value);
  // Whether `skills` holds only the skills of a first listing whose texts
  // came in so far, the rest still being read.
  bool partialListing() const { return partialListing_; }
  void setPartialListing(bool value);
  const std::optional<LibraryDiscovery>& discoverySummary() const { return discoverySummary_; }
  void setDiscoverySummary(std::optional<LibraryDiscovery> value);
  bool showGuide() const { return showGuide_; }
  void setShowGuide(bool value);
  const std::vector<std::string>& warnings() const { return warnings_; }
  // The listing's warnings as its reply carried them, and how many it found:
  // more than it carried when the reply cut them short (its last one then
  // counts the rest); none given, as many as there are.
  void setWarnings(std::vector<std::string> value, std::optional<std::size_t> found = std::nullopt);
  std::size_t warningsFound() const { return warningsFound_.value_or(warnings_.size()); }
  const QUuid& quickNavigationID() const { return quickNavigationID_; }
  void setQuickNavigationID(QUuid value);
  bool showQuickAccess() const { return showQuickAccess_; }
  void setShowQuickAccess(bool value);
  bool showNew() const { return showNew_; }
  void setShowNew(bool value);
  bool showGitHub() const { return showGitHub_; }
  void setShowGitHub(bool value);
  const std::optional<SharedSkillLink>& pendingSharedSkill() const { return pendingSharedSkill_; }
  void setPendingSharedSkill(std::optional<SharedSkillLink> value);
  const std::optional<SharedSkillLink>& sharedSkill() const { return sharedSkill_; }
  void setSharedSkill(std::optional<SharedSkillLink> value);
  const std::optional<HostedSkillLink>& pendingHostedSkill() const { return pendingHostedSkill_; }
  void setPendingHostedSkill(std::optional<HostedSkillLink> value);
  const std::optional<HostedSkillLink>& hostedSkill() const { return hostedSkill_; }
  void setHostedSkill(std::optional<HostedSkillLink> value);
  bool showHistory() const { return showHistory_; }
  void setShowHistory(bool value);
  const std::optional<Skill>& forkEditor() const { return forkEditor_; }
  void setForkEditor(std::optional<Skill> value);
  const std::vector<Revision>& revisions() const { return revisions_; }
  void setRevisions(std::vector<Revision> value);
  const std::string& agentFilter() const { return agentFilter_; }
  void setAgentFilter(std::string value);
  const AppSettings& settings() const { return settings_; }
  void setSettings(AppSettings value);
  const std::string& project() const { return project_; }
  void setProject(std::string value);
  const std::string& statusFilter() const { return statusFilter_; }
  void setStatusFilter(std::string value);
  const std::optional<std::string>& changingAvailability() const { return changingAvailability_; }
  void setChangingAvailability(std::optional<std::string> value);
  const std::optional<Skill>& availabilityEditor() const { return availabilityEditor_; }
  void setAvailabilityEditor(std::optional<Skill> value);
  const std::optional<Skill>& updateEditor() const { return updateEditor_; }
  void setUpdateEditor(std::optional<Skill> value);
  const std::optional<SupportingFile>& supportingEditor() const { return supportingEditor_; }
  void setSupportingEditor(std::optional<SupportingFile> value);
  bool auxiliaryDirty() const { return auxiliaryDirty_; }
  void setAuxiliaryDirty(bool value);
  bool externallyChanged() const { return externallyChanged_; }
  void setExternallyChanged(bool value);
  const FeaturePreferences& features() const { return features_; }
  void setFeatures(FeaturePreferences value);
  const std::optional<PluginSource>& discoveryTarget() const { return discoveryTarget_; }
  void setDiscoveryTarget(std::optional<PluginSource> value);
  bool discoveryInstalling() const { return discoveryInstalling_; }
  void setDiscoveryInstalling(bool value);
  const std::optional<AgentPlugin>& pluginDetails() const { return pluginDetails_; }
  void setPluginDetails(std::optional<AgentPlugin> value);
  const std::optional<Skill>& organiseSkill() const { return organiseSkill_; }
  void setOrganiseSkill(std::optional<Skill> value);
  const std::optional<std::string>& syncRequest() const { return syncRequest_; }
  void setSyncRequest(std::optional<std::string> value);
  const std::vector<InboxEntry>& updateEntries() const { return updateEntries_; }
  void setUpdateEntries(std::vector<InboxEntry> value);
  const std::vector<PluginUpdateCheck>& pluginUpdateEntries() const { return pluginUpdateEntries_; }
  void setPluginUpdateEntries(std::vector<PluginUpdateCheck> value);
  const std::vector<std::string>& updateCheckErrors() const { return updateCheckErrors_; }
  void setUpdateCheckErrors(std::vector<std::string> value);
  bool updatingPlugin() const { return updatingPlugin_; }
  void setUpdatingPlugin(bool value);
  bool updatingSkills() const { return updatingSkills_; }
  void setUpdatingSkills(bool value);
  const std::optional<Date>& gitHubRetryNotBefore() const { return gitHubRetryNotBefore_; }
  void setGitHubRetryNotBefore(std::optional<Date> value);
  const std::optional<Date>& updateResultsDate() const { return updateResultsDate_; }
  void setUpdateResultsDate(std::optional<Date> value);
  bool updateResultsStale() const { return updateResultsStale_; }
  void setUpdateResultsStale(bool value);
  bool checkingUpdates() const { return checkingUpdates_; }
  void setCheckingUpdates(bool value);
  const std::string& checkingName() const { return checkingName_; }
  void setCheckingName(std::string value);

  // --- Plain fields -------------------------------------------------------------------------
  std::map<std::string, HostLibrary::Record>& hostRecords() { return hostRecords_; }
  const std::map<std::string, HostLibrary::Record>& hostRecords() const { return hostRecords_; }
  std::optional<Date>& hostRetryAt() { return hostRetryAt_; }
  const std::optional<Date>& hostRetryAt() const { return hostRetryAt_; }
  std::int64_t& hostFailures() { return hostFailures_; }
  const std::int64_t& hostFailures() const { return hostFailures_; }
  bool& scanInFlight() { return scanInFlight_; }
  const bool& scanInFlight() const { return scanInFlight_; }
  std::optional<std::pair<std::string, QuickAction>>& pendingQuickAction() { return pendingQuickAction_; }
  const std::optional<std::pair<std::string, QuickAction>>& pendingQuickAction() const { return pendingQuickAction_; }
  std::int64_t& availabilityRevision() { return availabilityRevision_; }
  const std::int64_t& availabilityRevision() const { return availabilityRevision_; }
  std::optional<std::string>& discoveryTargetPath() { return discoveryTargetPath_; }
  const std::optional<std::string>& discoveryTargetPath() const { return discoveryTargetPath_; }
  bool& loadedHostUpdates() { return loadedHostUpdates_; }
  const bool& loadedHostUpdates() const { return loadedHostUpdates_; }
  std::vector<SavedSkillUpdate>& savedSkillUpdates() { return savedSkillUpdates_; }
  const std::vector<SavedSkillUpdate>& savedSkillUpdates() const { return savedSkillUpdates_; }
  bool& updateRefreshRequested() { return updateRefreshRequested_; }
  const bool& updateRefreshRequested() const { return updateRefreshRequested_; }
  std::optional<Date>& sessionUpdateCheck() { return sessionUpdateCheck_; }
  const std::optional<Date>& sessionUpdateCheck() const { return sessionUpdateCheck_; }
  std::optional<tasks::TaskHandle>& updateTask() { return updateTask_; }
  const std::optional<tasks::TaskHandle>& updateTask() const { return updateTask_; }

  // --- Refresh and host failures --------------------------------------------------------------
  // Reloads the library from the host and selects `select` once it is in.
  // Returns at once; a refresh while another runs is dropped, unless it is
  // the user's and selects a skill, or is a Refresh asked for: those wait
  // for it.
  void refresh(std::optional<std::string> select = std::nullopt, bool automatic = false);
  // The refresh after a skill action the user asked for (a new skill, a
  // removal): once the listing selects `select`, skillActionDone(said)
  // tells the window, which puts the focus on the selected row and tells
  // `said` (empty: the row says it all).
  void refreshAfterAction(std::optional<std::string> select, std::string said);
  // The refresh the person asked for (Refresh, Ctrl+R): refreshedAsAsked()
  // follows its listing, so that the window tells what is listed. Asked
  // while another listing runs, which began before it, it is under way at
  // once and lists the library again after that one. With a draft open it
  // asks about the draft first, and is asked for only once that question
  // lets it go on.
  void refreshAsAsked();
  // What a skill's action done in place did (Copy File Path, a restore from
  // its history), for the skill's page to tell: toldForSkill(said, from).
  // `from`: where the focus goes with it: the control the action left it on,
  // or the editor, which holds what a restore brought back.
  enum class ToldFrom { control, editor };
  void tellForSkill(const std::string& said, ToldFrom from = ToldFrom::control) { emit toldForSkill(said, from); }
  // Records a failed host call as the window's host failure and sets the
  // next retry.
  void noteHostFailure(const AppFailure& error);
  // Whether the error means the host is unreachable or unusable, rather than
  // a refusal of the request.
  static bool isHostFailure(const AppFailure& error);
  static std::chrono::seconds retryDelay(std::int64_t failures);
  // Whether the window's own periodic refresh may list the library again:
  // the pause since the last listing is long enough for its size.
  bool idleRefreshDue() const;

  // --- Selection, filters and navigation ------------------------------------------------------
  // The selected skill as listed, or the skill of the draft the editor
  // holds after a listing found it gone.
  std::optional<Skill> selected() const;
  // Whether the selected skill is that of a draft whose skill the listing
  // no longer holds: the draft can be copied, not saved.
  bool selectionGone() const { return !selectionMoving_ && selection_ && isHeldDraft(*selection_); }
  std::vector<Skill> scopedSkills() const;
  // How many skills scopedSkills() lists, without copying them.
  std::size_t scopedCount() const;
  std::vector<Skill> filtered() const;
  // The skills filtered() lists, in its order, without copying them: valid
  // until the skills change.
  std::vector<const Skill*> passingFilters() const;
  std::optional<std::string> sourceFilter() const;
  std::vector<std::string> sourceGroups() const;
  std::set<std::string> skillUpdateIDs() const;
  std::int64_t availableUpdateCount() const;
  bool isFromGroup(const Skill& skill) const;
  bool matchesCategory(const Skill& skill, const std::optional<std::set<std::string>>& updates) const;

  // The unsaved-edit guard: true when the caller may leave the open skill.
  bool permitNavigation();
  void select(std::optional<std::string> id);
  void setCategory(std::string value);
  void setUpdatesOnly(bool value);
  void changeAgent(std::string value);
  // Keeps the selection inside `filtered` after a filter change: the selected
  // skill stays when still listed, else the first listed one, or none.
  void keepSelectionInList();
  void navigate(std::optional<std::string> raw);
  void finishQuickAccess();
  // Moves to the account's first group, or to the community section of
  // Discover when the account has none.
  void showGroups();
  // Saves the draft as the editor does and waits for the host's answer, at
  // most 10 seconds and no longer than the host is told not answering,
  // while the window goes on without the user's input; true when it was
  // saved. A save still out then stays in flight as the editor's.
  bool saveBeforeLeaving();
  // Keeps the model in step with a text the host stored.
  void saved(const Skill& skill, const HostLibrary::Record& record, const std::string& revision,
             const std::string& text);
  // What a refused save of a file in `folder` says: the host's own words
  // when the file changed on disk since it was loaded (closing with the
  // app's way to load the new text) or the skill moved or was removed
  // (closing with draftKept), the folder named when it cannot be
  // written, the file `fileName` in it named when the file cannot be
  // replaced, the disk is full, its draft's front matter does not read or a
  // link stands where it was, the sizes of a text too large to open again,
  // else the error's user text.
  static std::string saveRefusalText(const EngineError& error, const std::filesystem::path& folder,
                                     std::string_view fileName = "SKILL.md");

  // --- Saving, renaming and removing ----------------------------------------------------------
  void save();
  void renameSelected();
  void removeSelected();
  void fork();
  // Fetches the selected skill's saved revisions, one text after another,
  // then opens the Edit History sheet; a failure goes to `error` and opens
  // nothing.
  void history();

  // --- Imports, projects and the release page -------------------------------------------------
  void importFolder();
  void importThroughHost(HostLibrary host, std::filesystem::path folder, bool claude, bool codex);
  void addProject();
  void forgetProject(const std::string& path);
  void persistSettings();
  void openReleasePage();

  // --- Availability ---------------------------------------------------------------------------
  void changeAvailability(const Skill& skill, AgentTool agent, bool enabled);
  void copyToUserLibraryThroughHost(HostLibrary host, const Skill& skill);

  // --- Handed to later pages (Hooks) ----------------------------------------------------------
  void loadHostUpdateStatus();
  void checkScheduledSkillUpdates();
  void openPlugin(const Skill& skill);
  // Starts a full update check of the plugins and the tracked skills unless
  // one runs; returns at once.
  void checkSkillUpdates();
  // Checks one skill again and replaces its row.
  void refreshHostUpdate(const Skill& skill);
  // Writes the shown results to "Update Results.json".
  void persistUpdateResults();
  // The inbox rows of a host's check among `candidates`; sets
  // `gitHubRetryNotBefore`.
  std::vector<InboxEntry> hostEntries(const HostUpdateCheck& check, const std::vector<Skill>& candidates);
  // Personal skills the host knows that track no source.
  std::int64_t untrackedSkillCount() const;
  // Writes `features` to "Features.json"; a failure goes to `error`.
  void saveFeatures();
  // Ends the onboarding: resets the list, picks the place and selection, and
  // saves the preferences.
  void finishOnboarding();

 signals:
  // After every change of an observed field.
  void changed();
  void skillsChanged();
  // See refreshAfterAction().
  void skillActionDone(const std::string& said);
  // See refreshAsAsked().
  void refreshedAsAsked();
  // See tellForSkill().
  void toldForSkill(const std::string& said, ToldFrom from);
  // The selected skill's folder was moved outside (renamed, or moved to
  // another skills folder), its SKILL.md unchanged: the selection, with any
  // draft, goes over to `to`, the skill the listing found there, right
  // after this signal.
  void selectionMoved(const Skill& to);
  void presentationsChanged();
  void hostFailureChanged();
  void hostNeedsReinstallChanged();
  void savingEditorChanged();
  void awaitingGuardSaveChanged();
  void hostNotAnsweringChanged();
  void retryingHostChanged();
  void selectionChanged();
  void searchChanged();
  void focusSearchChanged();
  void categoryChanged();
  void placeChanged();
  void discoverSectionChanged();
  void showAccountPopoverChanged();
  void showInspectorChanged();
  void welcomeRequestedChanged();
  void communityGroupsRequestedChanged();
  void updatesOnlyChanged();
  void draftChanged();
  void baselineChanged();
  void editingChanged();
  void errorChanged();
  void scanningChanged();
  void partialListingChanged();
  void discoverySummaryChanged();
  void showGuideChanged();
  void warningsChanged();
  void quickNavigationIDChanged();
  void showQuickAccessChanged();
  void showNewChanged();
  void showGitHubChanged();
  void pendingSharedSkillChanged();
  void sharedSkillChanged();
  void pendingHostedSkillChanged();
  void hostedSkillChanged();
  void showHistoryChanged();
  void forkEditorChanged();
  void revisionsChanged();
  void agentFilterChanged();
  void settingsChanged();
  void projectChanged();
  void statusFilterChanged();
  void changingAvailabilityChanged();
  void availabilityEditorChanged();
  void updateEditorChanged();
  void supportingEditorChanged();
  void auxiliaryDirtyChanged();
  void externallyChangedChanged();
  void featuresChanged();
  void discoveryTargetChanged();
  void discoveryInstallingChanged();
  void pluginDetailsChanged();
  void organiseSkillChanged();
  void syncRequestChanged();
  void updateEntriesChanged();
  void pluginUpdateEntriesChanged();
  void updateCheckErrorsChanged();
  void updatingPluginChanged();
  void updatingSkillsChanged();
  void gitHubRetryNotBeforeChanged();
  void updateResultsDateChanged();
  void updateResultsStaleChanged();
  void checkingUpdatesChanged();
  void checkingNameChanged();

 private:
  // Makes the search texts of the skills as they are now.
  // `before`: the skills the texts were made for; a skill at the same place
  // with the same searched fields keeps its text.
  void indexSearchTexts(const std::vector<Skill>* before = nullptr) const;
  // The text a search looks in for this skill.
  static QString searchTextOf(const Skill& skill);
  // Sets the skills with their search texts made already (one per skill),
  // off the window's thread.
  void setSkills(std::vector<Skill> value, std::vector<QString> searchTexts);
  template <class T>
  void assign(T& field, T value, void (LibraryModel::*signal)()) {
    if (field == value) return;
    field = std::move(value);
    emit(this->*signal)();
    emit changed();
  }

  // The refresh's host half; see refresh().
  tasks::Task<void> runRefresh(EngineClient* client, std::optional<std::filesystem::path> project,
                               std::map<std::string, HostLibrary::Known> known, std::optional<std::string> select,
                               bool automatic, std::int64_t revision, std::int64_t saves);
  // Starts the refresh a user's action asked for while another ran, if any.
  void runWaitingRefresh();
  // From this many skills a library is large: its listing takes a noticeable
  // share of a tick and of the processor.
  static constexpr std::size_t kLargeLibrary = 1000;
  // A first listing's skills as shown while their texts come in: the
  // listing's index of each skill shown, and how many of them were
  // presented with their texts.
  struct Arrived {
    std::vector<std::size_t> listed;
    std::size_t withText = 0;
    // What the first call shows, made with the listing off the window's
    // thread: the skills and their presentations. Taken once shown.
    std::vector<Skill> skills;
    std::vector<QString> searchTexts;
    std::map<std::string, SkillPresentation> presentations;
    bool shown = false;
  };
  // A first listing's skills as they are shown before their texts come.
  static Arrived arrivalOf(const HostLibrary::Listing& listing);
  // Presents these skills again, in place: a few of thousands change.
  void updatePresentations(std::vector<std::pair<std::string, SkillPresentation>> updates);
  // The presentations of the shown skills whose texts came in since the last
  // call, in the listing's order. Reads only its arguments: it runs where the
  // texts were read.
  static std::vector<std::pair<std::string, SkillPresentation>> presentedWithTexts(
      const HostLibrary::Listing& listing, Arrived& arrived);
  // Shows every skill of a first listing at once, with the texts it holds.
  void showArrivedSkills(const HostLibrary::Listing& listing, Arrived& arrived);
  tasks::Task<void> runSave(EngineClient* client, Skill skill, HostLibrary::Record record, std::string text);
  // The editor loaded from the skill's listed text (empty for none), with
  // the revision of the record that listed it.
  void loadBaseline(const std::optional<Skill>& skill);
  // The record a save of the draft sends: the skill's, expecting the
  // revision the draft was loaded from.
  HostLibrary::Record savingRecord(const HostLibrary::Record& record) const;
  // Whether the editor's draft is of a skill that the listing no longer
  // holds (heldDraftSkill_).
  bool isHeldDraft(const std::string& skillID) const;
  // Where the selected skill went, among the skills of a new listing, when
  // its folder was moved outside; none when it is gone or cannot be told
  // apart from a copy.
  std::optional<Skill> movedTo(const Skill& selected, const std::vector<Skill>& listed) const;
  // The refusal of a change to a skill the listing no longer holds, the
  // folder of its SKILL.md (the skill's id) named; with `draft`, that of a
  // save of its draft, which names a link where the SKILL.md or its folder
  // was.
  static std::string movedOrRemovedText(const std::string& skillID, bool draft);
  tasks::Task<void> runRename(EngineClient* client, HostLibrary::Record record, std::string name);
  tasks::Task<void> runRemove(EngineClient* client, HostLibrary::Record record, std::optional<std::string> neighbour,
                              std::string name);
  tasks::Task<void> runHistory(EngineClient* client, HostLibrary::Record record);
  tasks::Task<void> runImport(HostLibrary host, std::filesystem::path folder, bool claude, bool codex);
  tasks::Task<void> runAvailabilityChange(EngineClient* client, std::optional<HostLibrary::Record> record,
                                          std::string id, AgentTool agent, bool enabled, bool claude, bool codex,
                                          std::optional<std::filesystem::path> project);
  tasks::Task<void> runCopy(HostLibrary host, Skill skill, HostLibrary::Record record);
  Options options_;
  Hooks hooks_;
  Library library_;
  std::optional<SeparateLibraryNotice> separateLibraryNotice_;
  std::unique_ptr<PersonalSyncSession> accountSync_;

  // Fields, in the order of the model's description.
  // What the filters read. The skills, the presentations and the update
  // entries count their changes (counted before a change is announced, so
  // that whoever hears of it filters the new ones); the rest are compared.
  struct FilterInputs {
    std::uint64_t skills = 0;
    std::uint64_t presentations = 0;
    std::uint64_t updates = 0;
    std::string search;
    std::string category;
    std::string project;
    std::string status;
    std::string agent;
    bool updatesOnly = false;
    bool operator==(const FilterInputs&) const = default;
  };
  FilterInputs filterInputs() const;
  std::uint64_t skillsChanges_ = 0;
  std::uint64_t presentationsChanges_ = 0;
  std::uint64_t updateEntriesChanges_ = 0;
  // What the filters passed, and how many skills the scope holds, for the
  // inputs they read: the list, the footer and the empty states all ask,
  // several times per change, and a search of 10,000 skills takes
  // milliseconds.
  struct Passing {
    FilterInputs inputs;
    std::vector<const Skill*> skills;
    std::size_t scoped = 0;
  };
  mutable std::optional<Passing> passing_;
  const Passing& passing() const;
  std::shared_ptr<const std::vector<Skill>> skills_ = std::make_shared<const std::vector<Skill>>();
  // Per skill of `skills_`, the text the search looks in (it reads the skill
  // alone); made whenever the skills are set.
  mutable std::vector<QString> searchTexts_;
  std::map<std::string, SkillPresentation> presentations_;
  std::map<std::string, HostLibrary::Record> hostRecords_;
  std::optional<std::string> hostFailure_;
  bool hostNeedsReinstall_ = false;
  bool savingEditor_ = false;
  // The guard waits for its save: asked again meanwhile, it refuses.
  bool awaitingGuardSave_ = false;
  bool hostNotAnswering_ = false;
  // The model's observer of whether the host answers, on the session's client.
  std::optional<std::string> answeringObserver_;
  bool retryingHost_ = false;
  std::optional<Date> hostRetryAt_;
  std::int64_t hostFailures_ = 0;
  bool scanInFlight_ = false;
  std::optional<std::string> selection_;
  // The skill an unsaved draft was made of, kept while a listing no longer
  // holds it, so that the editor keeps the draft for the user to copy; the
  // list itself shows only what the listing found.
  std::optional<Skill> heldDraftSkill_;
  // The held skill only moved: the selection goes over to its new place.
  bool selectionMoving_ = false;
  std::string search_;
  bool focusSearch_ = false;
  std::string category_ = std::string(SkillChip(SkillChip::all).rawValue());
  AppPlace place_;
  DiscoverSection discoverSection_ = DiscoverSection::community;
  bool showAccountPopover_ = false;
  bool showInspector_ = false;
  bool welcomeRequested_ = false;
  bool communityGroupsRequested_ = false;
  bool updatesOnly_ = false;
  std::string draft_;
  std::string baseline_;
  // The revision of the SKILL.md bytes that `baseline_` was read from, or
  // that its save made: what every save of the draft expects on disk. A
  // listing that finds the file changed under an unsaved draft leaves it,
  // so that the host refuses to write over the outside change.
  std::optional<std::string> baselineRevision_;
  bool editing_ = false;
  std::optional<std::string> error_;
  bool scanning_ = false;
  bool partialListing_ = false;
  // When the last listing started and ended, on the model's clock.
  struct ListingTime {
    Date started;
    Date finished;
  };
  std::optional<ListingTime> lastListing_;
  std::optional<LibraryDiscovery> discoverySummary_;
  bool showGuide_ = false;
  std::vector<std::string> warnings_;
  std::optional<std::size_t> warningsFound_;
  QUuid quickNavigationID_ = QUuid::createUuid();
  bool showQuickAccess_ = false;
  std::optional<std::pair<std::string, QuickAction>> pendingQuickAction_;
  bool showNew_ = false;
  bool showGitHub_ = false;
  std::optional<SharedSkillLink> pendingSharedSkill_;
  std::optional<SharedSkillLink> sharedSkill_;
  std::optional<HostedSkillLink> pendingHostedSkill_;
  std::optional<HostedSkillLink> hostedSkill_;
  bool showHistory_ = false;
  std::optional<Skill> forkEditor_;
  std::vector<Revision> revisions_;
  std::string agentFilter_ = "All agents";
  AppSettings settings_;
  std::string project_;
  std::string statusFilter_ = "Available";
  std::int64_t availabilityRevision_ = 0;
  // Counts the saves applied to the model; a listing that began before one
  // of them is not applied.
  std::int64_t savesApplied_ = 0;
  // The skill to select that a user's refresh asked for while another ran.
  std::optional<std::string> waitingSelection_;
  // The skill action whose listing is awaited: the skill it selects, and
  // what it did.
  struct ActionDone {
    std::optional<std::string> select;
    std::string said;
  };
  std::optional<ActionDone> actionDone_;
  // A Refresh asked for whose listing has not begun yet, and whether the
  // listing running is one.
  bool refreshAsked_ = false;
  bool listingAsked_ = false;
  std::optional<std::string> changingAvailability_;
  std::optional<Skill> availabilityEditor_;
  std::optional<Skill> updateEditor_;
  std::optional<SupportingFile> supportingEditor_;
  bool auxiliaryDirty_ = false;
  bool externallyChanged_ = false;
  FeaturePreferences features_;
  std::optional<std::string> discoveryTargetPath_;
  std::optional<PluginSource> discoveryTarget_;
  bool discoveryInstalling_ = false;
  std::optional<AgentPlugin> pluginDetails_;
  std::optional<Skill> organiseSkill_;
  std::optional<std::string> syncRequest_;
  std::vector<InboxEntry> updateEntries_;
  std::vector<PluginUpdateCheck> pluginUpdateEntries_;
  std::vector<std::string> updateCheckErrors_;
  bool updatingPlugin_ = false;
  bool updatingSkills_ = false;
  std::optional<Date> gitHubRetryNotBefore_;
  bool loadedHostUpdates_ = false;
  std::optional<Date> updateResultsDate_;
  bool updateResultsStale_ = false;
  std::vector<SavedSkillUpdate> savedSkillUpdates_;
  bool updateRefreshRequested_ = false;
  std::optional<Date> sessionUpdateCheck_;
  bool checkingUpdates_ = false;
  std::string checkingName_;
  std::optional<tasks::TaskHandle> updateTask_;

  // Last, so that its tasks are abandoned before any field goes.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
