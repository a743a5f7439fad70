#pragma once
// The views the library window shows but other parts of the app build: its
// pages, its sheets, the onboarding and the settings window's content. The
// shell asks the catalogue for a view when the model says it is due; the app
// fills the slots of the views it has. An empty page slot shows nothing; an
// empty sheet slot closes its sheet at once (the model's field is written
// back as if the user had closed it).
//
// A page factory returns a new widget, which the shell reparents and owns. A
// sheet factory returns a new dialog made with the window given as its
// parent; the shell makes it window-modal, opens it and, when it finishes,
// writes the model's field back.
#include <QDialog>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ruroz_app_core/app_records.h"
#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/community/shared_skill_link.h"
#include "ruroz_skill_core/hosted/hosted_skill_link.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

class LibraryModel;
class PersonalSyncSession;
class SettingsRouter;

struct ViewCatalogue {
  using Page = std::function<QWidget*(LibraryModel&)>;
  using Sheet = std::function<QDialog*(LibraryModel&, QWidget* window)>;
  template <class Item>
  using ItemSheet = std::function<QDialog*(LibraryModel&, const Item&, QWidget* window)>;

  // The detail column's kept layers; the Skills place is also given the
  // window's way to open the settings.
  std::function<QWidget*(LibraryModel&, std::function<void()> openSettings)> skillsPlace;
  // The full Discover page, without a back action, given the window's way to
  // open the settings.
  std::function<QWidget*(LibraryModel&, std::function<void()> openSettings)> discovery;
  // The detail column's pages, each embedded in the window; the updates
  // inbox is also given the window's way to open the settings.
  std::function<QWidget*(LibraryModel&, std::function<void()> openSettings)> updatesInbox;
  Page removed;
  Page plugins;
  std::function<QWidget*(LibraryModel&, PersonalSyncSession&)> accountSync;
  std::function<QWidget*(LibraryModel&, PersonalSyncSession&, const std::string& groupID)> groupPlace;
  // The inspector column's content for the selected skill.
  std::function<QWidget*(LibraryModel&, const Skill&)> skillInspector;
  // The whole-window first-run view; none: the split view shows instead.
  Page onboarding;
  // The settings window's content, given the app's way to make its update
  // settings block.
  std::function<QWidget*(LibraryModel&, SettingsRouter&, std::function<QWidget*()> appUpdates)> settings;

  // The window's sheets.
  Sheet quickAccess;
  ItemSheet<Skill> availability;
  // A skill's update review, given the window's way to open the settings.
  std::function<QDialog*(LibraryModel&, const Skill&, QWidget* window, std::function<void()> openSettings)> update;
  ItemSheet<SupportingFile> supportingFile;
  Sheet guide;
  ItemSheet<AgentPlugin> pluginDetails;
  ItemSheet<Skill> organiseSkill;
  // The GitHub import form (no link) or the review of a shared skill, given
  // the window's way to open the settings.
  std::function<QDialog*(LibraryModel&, const std::optional<SharedSkillLink>&, QWidget* window,
                         std::function<void()> openSettings)>
      gitHubImport;
  ItemSheet<HostedSkillLink> hostedRelease;
  Sheet newSkill;
  ItemSheet<Skill> personalCopy;
  // The publication sheet of a synced skill, opened from its header's
  // sharing section.
  std::function<QDialog*(LibraryModel&, PersonalSyncSession&, const SyncCloudSkill&, QWidget* window)>
      hostedPublication;
  Sheet history;
};

namespace Sheets {

// Whether a window-modal dialog is open on the window.
bool attached(const QWidget* window);
// Whether the active window has a sheet open, or is one.
bool keyWindowHasSheet();

}  // namespace Sheets

}  // namespace ruroz
