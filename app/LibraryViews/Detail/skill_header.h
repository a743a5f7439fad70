#pragma once
// The block at the top of a skill's detail page: name, summary, the actions
// menu, the pills (origin, sync state, project, version, copies), then the
// agent availability controls and the sharing section. It keeps no state:
// everything is read again from the model and the account session whenever
// either changes.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

class LibraryModel;
class PersonalSyncSession;

class SkillHeader : public QWidget {
  Q_OBJECT

 public:
  // The group views' visibility and sharing section for one skill; none:
  // the header shows no sharing section.
  using SharingSection = std::function<QWidget*(LibraryModel&, PersonalSyncSession&, const Skill&)>;

  // Origin pills.
  static constexpr std::string_view kPlugin = "Plugin \u00b7 ";
  static constexpr std::string_view kPluginHelp = "Comes with the ";
  static constexpr std::string_view kPluginHelpEnd = " plugin and updates with it";
  static constexpr std::string_view kOpenPlugin = "Open the plugin";
  static constexpr std::string_view kBuiltIn = "Built in";
  static constexpr std::string_view kBuiltInHelp = "Comes with your agent and updates with it";
  static constexpr std::string_view kFromGroup = "From a group";
  static constexpr std::string_view kGroupHelp = "Installed from a group you belong to";
  static constexpr std::string_view kSharedBy = "Shared by ";
  static constexpr std::string_view kSharedHelp = "A copy of someone\u2019s public skill. You manage its updates.";
  static constexpr std::string_view kYours = "Yours";
  static constexpr std::string_view kYoursHelp = "Your own copy. You manage its updates.";
  // Sync pills.
  static constexpr std::string_view kNotSynced = "Not synced";
  static constexpr std::string_view kNotSyncedHelp =
      "Only on this computer. Review its files to keep it in sync on your other computers.";
  static constexpr std::string_view kSyncing = "Syncing\u2026";
  static constexpr std::string_view kSyncingHelp = "Changes are waiting to sync";
  static constexpr std::string_view kSynced = "Synced";
  static constexpr std::string_view kSyncPaused = "Sync paused";
  static constexpr std::string_view kSyncedHelp = "Kept the same on your devices";
  static constexpr std::string_view kNotSyncing = "Not syncing";
  static constexpr std::string_view kNotSyncingHelp = "Sync is off for this skill on this computer";
  static constexpr std::string_view kNeedsAttention = "Needs attention";
  static constexpr std::string_view kNeedsAttentionHelp = "Open Sync Details to review this skill";
  static constexpr std::string_view kSyncThisSkill = "Sync This Skill\u2026";
  // The other pills.
  static constexpr std::string_view kProject = "Project";
  static constexpr std::string_view kProjectHelp = "Only available in this project";
  static constexpr std::string_view kVersion = "Version ";
  static constexpr std::string_view kCopies = " copies";
  static constexpr std::string_view kCopiesAccessible = " copies on disk, compare";
  static constexpr std::string_view kCopiesHelp = "This skill is on disk more than once. Compare the copies.";

  SkillHeader(LibraryModel& model, Skill skill, std::vector<Skill> otherCopies, std::function<void()> compareCopies,
              SharingSection sharing = {}, QWidget* parent = nullptr);

  const Skill& skill() const { return skill_; }

  // One pill as the header derives it: what it says, its symbol, the name
  // of its tint ("primary", "secondary", "accent", "good", "attention") and
  // its tooltip. Each pill widget carries the tint's name in its "tint"
  // property.
  struct Pill {
    std::string name;  // the item's object name
    QString title;
    std::optional<QString> symbol;
    std::string tint;
    QString help;
    bool operator==(const Pill&) const = default;
  };

 private:
  // The skill as the model lists it now (the one given when it is not
  // listed): its scopes or stable id may have changed since.
  Skill current() const;
  std::vector<Pill> derivePills() const;
  // Replaces the pill row when what it shows has changed.
  void refreshPills();
  QWidget* pillItem(const Pill& pill, const Skill& skill, QWidget* parent);
  void startSync(const Skill& skill);

  LibraryModel& model_;
  Skill skill_;
  std::vector<Skill> otherCopies_;
  std::function<void()> compareCopies_;
  SharingSection sharing_;
  std::vector<Pill> shown_;
  QPointer<QWidget> pillRow_;
};

}  // namespace ruroz
