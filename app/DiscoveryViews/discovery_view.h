#pragma once
// The Discover pane. In the Discover place it is a header with the section
// picker over the community section, the published releases or the
// catalogue of repository skills; opened from the Plugins page with
// `pluginsOnly` it is the catalogue of marketplace plugins alone. The
// catalogue shows a source filter and a search field over a list of at most
// `limit` rows, and beside it the detail of the chosen row: a skill is
// previewed as the host reviews its GitHub folder and added for the chosen
// agents; a plugin is inspected and installed into its agent after a
// confirmation.
//
// The pane keeps one per-selection task: a new selection, leaving the
// catalogue or destroying the pane cancels it and removes the preview's
// temporary folder. Every write after a wait checks that the selection is
// still the one the task started for.
//
// Object names: the header "discoverHeader" ("discoverTitle",
// "communitySetupsLink", "editSetupLink", "discoverIntro", the picker
// "discoverSection" with the segments "community", "published",
// "repositories") over the stack "discoverSections" of the sections
// "communitySection", "publishedSection" and the catalogue "catalogue"; in
// it the row "catalogueHeader" ("catalogueTitle", "catalogueSubtitle",
// "sourcesButton", "importSkill", "closePane" in the plugins pane), the
// filter row "filterRow" ("sourceLabel", "sourcePicker", "catalogueSearch",
// "catalogueRefreshing", "refreshCatalogue"), "catalogueErrorsGroup" (the
// disclosure's button "catalogueErrors" over "catalogueErrorScroll" with
// "catalogueErrorText"), "splitArea" with "listArea" ("catalogueList", a
// QListView with "showMore" below it, and "catalogueEmpty" over it),
// "detailColumn" ("detailEmpty" or "detailScroll" holding "detailContent"
// with the detail), then "paneError" and "paneMessage". The detail:
// "detailTitle", "detailSubtitle", "installAction" (its button
// "installButton", the field "installNameField" after a name clash),
// "detailKind", "installationPicker", and the bodies below. Sheets:
// "skillSourcesSheet" / "marketplaceSourcesSheet", "gitHubImport",
// "installedPluginsSheet", "duplicateReview", "remoteBundle", and the
// confirmation "installConfirmation" (its "confirmationTitle", its text
// "confirmationMessage", its buttons "confirmInstall" and "cancel").
// The plugin body "pluginBody": "pluginFacts" ("pluginScope", "pluginVersion"), "pluginOwnership", "pluginSnapshot"
// ("snapshotSymbol", "snapshotTitle", "snapshotOrigin", "snapshotSource") or "snapshotNote", "previewRemote",
// "pluginComponents", "pluginSummary", "viewSource", "packageDetails" ("packageMarketplace", "packageStatus",
// "packageScope", "packageVersion", "packageSource"), "includedSkills" ("includedList" of "includedSkill" rows with
// "includedSymbol", "includedName", "includedOverlap"; "includedNote") or "includedUnavailable", "overlapGroup"
// ("overlapList" of "overlapRow" rows with "overlapName", "overlapKind", "compare"; "overlapNote"),
// "documentPicker", "personalCopy", "documentRaw" or "documentMarkdown", "pluginEmpty", "managedNote",
// "installTargetNote".
#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Plugins/plugin_service.h"
#include "discovery_entry.h"
#include "discovery_list.h"
#include "discovery_model.h"
#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/community/github_import.h"
#include "ruroz_skill_core/plugin_preview.h"
#include "ruroz_skill_core/skill_records.h"
#include "ruroz_window_shell/action_outcome.h"

class DiscoveryViewTest;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace ruroz {

class DiscoveryRows;
class LibraryModel;
class PreviewFolder;

// A plugin bundle read from GitHub through the bundle preview sheet, with
// the text that names where it came from.
struct RemoteInspection {
  PluginInspection inspection;
  std::string origin;
};

// What the pane knows of its selected row, reset by every selection change.
struct DiscoverySelection {
  // Agents a catalogue skill is added for.
  SkillAgentSelection agents{true, true};
  std::optional<GitHubImport::Preview> preview;
  // Owns the preview's temporary folder: dropping it removes the folder.
  std::shared_ptr<const PreviewFolder> previewCopy;
  std::optional<HostGitHubReview> hostReview;
  std::string installName;
  bool nameTaken = false;
  std::optional<PluginPreview> pluginPreview;
  std::vector<SkillOverlap> overlaps;
  bool includedExpanded = true;
  // The path of the plugin document shown.
  std::optional<std::string> document;
  std::optional<PluginInspection> pluginInspection;
  std::optional<RemoteInspection> remoteInspection;
  bool loading = false;
  bool installing = false;
  std::optional<std::string> error;
  std::optional<std::string> message;
};

class DiscoveryView : public QWidget {
  Q_OBJECT

 public:
  // --- Header and catalogue texts -------------------------------------------------------------
  static constexpr std::string_view kDiscover = "Discover";
  static constexpr std::string_view kCommunitySetupsLink = "Community setups \u2197";
  static constexpr std::string_view kEditSetupLink = "Zevaved \u2197";
  static constexpr std::string_view kIntro =
      "Skills, setups and groups from the Zevaved community. Have a look before you add anything.";
  static constexpr std::string_view kCommunity = "Community";
  static constexpr std::string_view kPublished = "Published";
  static constexpr std::string_view kRepositories = "Repositories";
  static constexpr std::string_view kPluginsTitle = "Browse Plugins";
  static constexpr std::string_view kPluginsSubtitle = "Packages of skills and tools, installed in one agent.";
  static constexpr std::string_view kSkillsTitle = "Skills from repositories";
  static constexpr std::string_view kSkillsSubtitle =
      "Find a useful skill. Read its instructions. Choose where it works.";
  static constexpr std::string_view kMarketplaces = "Marketplaces";
  static constexpr std::string_view kSources = "Sources";
  static constexpr std::string_view kImportSkill = "Import Skill";
  static constexpr std::string_view kImportHelp = "Import a skill from GitHub";
  static constexpr std::string_view kDone = "Done";
  static constexpr std::string_view kBackToInstalled = "Back to Installed";
  static constexpr std::string_view kSource = "Source";
  static constexpr std::string_view kRecommended = "Recommended";
  static constexpr std::string_view kAllSkills = "All Skills";
  static constexpr std::string_view kSavedSkills = "Saved Skills";
  static constexpr std::string_view kAllSources = "All Sources";
  static constexpr std::string_view kClaudeMarketplaces = "Claude marketplaces";
  static constexpr std::string_view kCodexMarketplaces = "Codex marketplaces";
  static constexpr std::string_view kSearchPlaceholder = "Search name, publisher, or purpose";
  static constexpr std::string_view kRefreshHelp = "Refresh catalogue";
  static constexpr std::string_view kErrorsBefore = "Some sources couldn\u2019t load (";
  static constexpr std::string_view kErrorsAfter = ")";
  static constexpr std::string_view kLoadingSources = "Loading sources\u2026";
  static constexpr std::string_view kNoMatches = "No matches";
  static constexpr std::string_view kNoMatchesDescription = "Try another source or search.";
  static constexpr std::string_view kChoosePlugin = "Choose a plugin";
  static constexpr std::string_view kChoosePluginDescription = "Review its skills, tools and agent before installing.";
  static constexpr std::string_view kFindSkill = "Find your next skill";
  static constexpr std::string_view kFindSkillDescription =
      "Browse handpicked skills or save a GitHub source. Select a skill to read its instructions before adding it.";
  static constexpr std::string_view kPluginWord = "Plugin";
  static constexpr std::string_view kMarketplacePrefix = "Marketplace: ";
  static constexpr std::string_view kOpenPlugin = "Open to review this plugin\u2019s contents and installation details.";
  static constexpr std::string_view kOpenSkill = "Open to read this skill\u2019s instructions.";
  static constexpr std::string_view kInstalledPrefix = "Installed \u00b7 ";
  static constexpr int kSourcePickerWidth = 260;
  static constexpr int kListWidth = 330;
  static constexpr int kErrorsHeight = 90;

  // --- The install confirmation ---------------------------------------------------------------
  static constexpr std::string_view kInstallPluginTitle = "Install plugin?";
  static constexpr std::string_view kInstallIn = "Install in ";
  static constexpr std::string_view kOverlapWarning =
      "Your shared library contains same-name skills from this bundle. Review the overlap before installing.";
  static constexpr std::string_view kInstallSentenceBefore = "Install ";
  static constexpr std::string_view kInstallSentenceFor = " for ";
  static constexpr std::string_view kInstallSentenceAfter =
      ", at user level. Plugins can include tools, hooks, and executable code. Only install publishers you trust. "
      "Other agents are not changed.";

  // `onBack` is the plugins pane's way back to the installed list; without
  // it the pane's "Done" closes the window it is shown in.
  DiscoveryView(LibraryModel& model, bool pluginsOnly, std::function<void()> onBack = {}, QWidget* parent = nullptr);
  // Cancels the per-selection task and removes the preview's folder.
  ~DiscoveryView() override;

  // The window's way to open the settings, for the GitHub import sheet's
  // "Reconnect GitHub".
  void setOpenSettings(std::function<void()> openSettings) { openSettings_ = std::move(openSettings); }

  // --- State, read by the views and tests -----------------------------------------------------
  bool pluginsOnly() const { return pluginsOnly_; }
  DiscoveryModel& catalogue() { return *catalogue_; }
  const DiscoveryModel& catalogue() const { return *catalogue_; }
  const DiscoveryList& list() const { return list_; }
  const DiscoverySelection& selection() const { return state_; }
  // The selected entry, its installs at other scopes, and whether the
  // library already holds the selected skill.
  std::optional<DiscoveryEntry> item() const;
  std::vector<DiscoveryEntry> variants() const;
  bool imported() const;
  // The task of the last preview, inspection, add or install.
  const tasks::TaskHandle& task() const { return task_; }
  // The open sheet or dialog; null when none is open.
  QDialog* presented() const { return presented_; }

  // --- List, filters and selection ------------------------------------------------------------
  void setQuery(std::string query);
  void setSource(std::string source);
  void setSelected(std::optional<std::string> id);
  void showMore();
  // Resets the per-selection state and starts loading the new selection.
  void selectionChanged();
  // Cancels the per-selection task and clears every per-selection field but
  // the error, the message and `installing`.
  void cleanup();
  // Reloads the catalogue without forcing a refetch; the task is not kept.
  void reload();
  // Selects the plugin entry that the model's discovery target names, once
  // the catalogue has entries.
  void openTarget();

  // --- Detail and actions ---------------------------------------------------------------------
  // Previews the selected catalogue skill through a host review.
  void fetch();
  // Adds the previewed skill as reviewed, for the chosen agents.
  void addSkill();
  // Puts a link to the previewed revision of the skill's instructions on the
  // clipboard.
  void copySkillLink();
  // Installs the plugin into its agent, with the accepted GitHub inspection.
  void install(const AgentPlugin& plugin);
  // An https address as it is, an "owner/repository" pair as its GitHub
  // page; none otherwise.
  static std::optional<QUrl> sourceURL(const std::string& text);
  // "Install <selector> for <agent>, at user level. …", after the overlap
  // warning and an empty line when there are overlaps.
  static std::string confirmationMessage(const AgentPlugin& plugin, bool overlaps);

  // --- Sheets and dialog ----------------------------------------------------------------------
  void showSources();
  void showImport();
  void showInstalled();
  void showDuplicate(const SkillOverlap& overlap);
  void showRemote();
  void confirmInstall();
  // The GitHub bundle preview's accept action.
  void acceptRemote(PluginInspection inspection, std::string origin);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  // Shows the state in the widgets: enabling, error and message lines and
  // the detail column, rebuilt from the state.
  void stateChanged();
  void setInstalling(bool installing);
  void setError(std::optional<std::string> error);
  void setMessage(std::optional<std::string> message);

  // --- Detail (discovery_detail.cpp) -----------------------------------------------------------
  // The detail of the selected entry: header with the install row, kind
  // row, installation picker and the skill or plugin body.
  QWidget* detail(const DiscoveryEntry& item, QWidget* parent);
  QWidget* installAction(const DiscoveryEntry& item, QWidget* parent);
  QWidget* skillBody(const CatalogSkill& skill, QWidget* parent);
  tasks::Task<void> runFetch(HostLibrary host, HostLibrary::GitHubSource source, std::optional<std::string> name,
                             std::optional<std::string> captured);
  tasks::Task<void> runAdd(HostLibrary host, HostGitHubReview review, bool claude, bool codex, std::string name);

  // --- Plugin detail (plugin_detail.cpp) -------------------------------------------------------
  // The plugin body under the detail's header.
  QWidget* pluginDetail(const AgentPlugin& plugin, QWidget* parent);
  // Starts the inspection of the selected plugin.
  void inspect(const AgentPlugin& plugin);
  tasks::Task<void> runInspection(AgentPlugin plugin, std::optional<std::string> captured);
  tasks::Task<void> runInstall(AgentPlugin plugin, std::optional<PluginInspection> remote);

  // --- Pane (discovery_view.cpp) ---------------------------------------------------------------
  QWidget* discoverHeader(QWidget* parent);
  QWidget* repositoryBody(QWidget* parent);
  QWidget* headerRow(QWidget* parent);
  QWidget* filterRow(QWidget* parent);
  QWidget* errorsGroup(QWidget* parent);
  QWidget* splitArea(QWidget* parent);
  // The Discover place's section follows the model's.
  void showSection();
  // The list body appears or goes: with the pane, and in the Discover place
  // with the Repositories section.
  void bodyVisibilityChanged();
  void bodyAppeared();
  void runAppearance();
  void entriesPublished();
  // After the list state changed: the picker, the rows, and a new selection
  // when the filters dropped the old one.
  void listChanged(const std::optional<std::string>& before);
  void showSourceOptions();
  void showRows();
  void showEmptyOverlay();
  void showErrors();
  void showEnabling();
  void showConfirmation();
  void syncListSelection();
  // Opens a sheet over the window; `closed` runs once it has gone.
  void present(QDialog* sheet, std::function<void()> closed);
  void back();
  bool eventFilter(QObject* watched, QEvent* event) override;

  DiscoveryRows* rows_ = nullptr;
  QListView* listView_ = nullptr;
  QPushButton* showMore_ = nullptr;
  QWidget* listArea_ = nullptr;
  QWidget* empty_ = nullptr;
  QString emptyTitle_;
  QWidget* sectionPicker_ = nullptr;
  std::vector<QAbstractButton*> sectionButtons_;
  QStackedWidget* sections_ = nullptr;
  QWidget* communitySection_ = nullptr;
  QWidget* publishedSection_ = nullptr;
  QPointer<QWidget> sectionView_;
  QPushButton* sourcesButton_ = nullptr;
  QPushButton* importButton_ = nullptr;
  QPushButton* backButton_ = nullptr;
  QWidget* filterRow_ = nullptr;
  QComboBox* sourcePicker_ = nullptr;
  QLineEdit* search_ = nullptr;
  QWidget* refreshing_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QWidget* errorsGroup_ = nullptr;
  QToolButton* errorsToggle_ = nullptr;
  QLabel* errorsText_ = nullptr;
  QWidget* detailEmpty_ = nullptr;
  QScrollArea* detailScroll_ = nullptr;
  QLabel* paneError_ = nullptr;
  QLabel* paneMessage_ = nullptr;
  QPointer<QDialog> confirmation_;
  QPointer<QWidget> watchedWindow_;
  tasks::TaskHandle appearance_;
  bool bodyShown_ = false;
  bool atDiscover_ = false;
  bool syncingSelection_ = false;
  // A preview that failed as the one before it did (GitHub can't be
  // reached) says the list's state, told once: arrowing on through the
  // rows shows it on each without telling it again. The failure told last,
  // until a preview comes, and whether the error shown now is a preview's.
  QString previewFailureTold_;
  bool previewFailed_ = false;
  // The error line's text as last shown.
  QString errorShown_;
  // The message line's text as last shown.
  QString messageShown_;
  // How the detail's work buttons end (Preview Files, Add Skill, Copy Skill
  // Link, a plugin's install): the message or the refusal told once, the
  // focus on the control of the button's name in the detail drawn anew.
  ActionOutcome outcome_{this};
  bool installingShown_ = false;
  // Whether the detail shown was built for a skill the library holds.
  bool importedShown_ = false;
  bool targetPending_ = false;
  // The entry whose detail the column shows.
  std::optional<DiscoveryEntry> shownItem_;
  // Reaches the installing flag and the preview's folder, which only the
  // detail's actions set.
  friend class ::DiscoveryViewTest;

  LibraryModel& model_;
  bool pluginsOnly_;
  std::function<void()> onBack_;
  std::function<void()> openSettings_;
  DiscoveryModel* catalogue_;
  DiscoveryList list_;
  DiscoverySelection state_;
  tasks::TaskHandle task_;
  QPointer<QDialog> presented_;

  QWidget* catalogueBody_ = nullptr;
  QVBoxLayout* detailColumn_ = nullptr;

  // Last, so that a late reply finds nothing to resume once the pane is gone.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
