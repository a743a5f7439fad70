#pragma once
// The library window's content. It keeps no state of its own: from the
// model's fields it chooses what fills the window (the host-unavailable page,
// the first-run onboarding, or the split view of sidebar, detail column and
// inspector), shows the toolbar and the banners of links waiting for review,
// routes the place to its page, shows the error alert and opens the sheets
// the model asks for, writing each back when it closes. It also runs the
// window's tick (window_tick.h) from the moment it is first shown.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_app_core/app_place.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_window_shell/view_catalogue.h"

class QAction;
class QDialog;
class QLabel;
class QMessageBox;
class QSplitter;
class QStackedLayout;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QVBoxLayout;

namespace ruroz {

class AppSidebar;
class HostUnavailableView;
class LibraryModel;
class NativeSearchField;
class WindowTick;

class ContentView : public QWidget {
  Q_OBJECT

 public:
  // What fills the window.
  enum class Content { hostFailure, onboarding, split };

  // The window's sheets, in the order they are attached; each is driven by
  // one field of the model.
  enum class Sheet {
    quickAccess,
    availability,
    update,
    supportingFile,
    guide,
    pluginDetails,
    organiseSkill,
    gitHub,
    sharedSkill,
    hostedSkill,
    newSkill,
    personalCopy,
    history,
  };
  static constexpr std::size_t sheetCount = 13;

  // The alert's heading, shown whole in its box; the box's own window title
  // is the app's name, which no title bar cuts short.
  static constexpr auto kAlertTitle = "Couldn\u2019t complete that action:";
  static constexpr auto kAlertWindowTitle = "Zevaved";
  static constexpr auto kOK = "OK";
  static constexpr auto kInspectorEmptyTitle = "Skill information";
  static constexpr auto kInspectorEmptySymbol = "info.circle";
  static constexpr auto kInspectorEmptyText = "Select a skill to see where it lives and who it\u2019s for.";
  static constexpr auto kHostedBanner = "A published skill is ready to look over";
  static constexpr auto kSharedBanner = "Shared skill ready to review";
  static constexpr auto kRepositoryRoot = "Repository root";
  static constexpr auto kReviewSkill = "Review Skill\u2026";
  static constexpr auto kDismiss = "Dismiss";
  // While the host has not answered a call for a few seconds. Nothing is
  // given up: the call waits, and its answer is applied when it comes.
  static constexpr auto kHostNotAnswering =
      "Zevaved’s background helper isn’t responding. Your skills on this computer and your edits are "
      "safe; Zevaved keeps waiting and carries on as soon as it answers.";

  // The toolbar's controls: label, help text.
  static constexpr auto kRefresh = "Refresh";
  static constexpr auto kRefreshHelp = "Refresh library (Ctrl+R)";
  static constexpr auto kQuickAccess = "Quick Access";
  static constexpr auto kQuickAccessHelp = "Quick Access (Ctrl+K)";
  static constexpr auto kAddSkill = "Add Skill";
  static constexpr auto kAddSkillHelp = "Add a skill";
  static constexpr auto kSkillInfo = "Skill Info";
  static constexpr auto kSkillInfoHelp = "Show skill information";
  static constexpr auto kNewSkill = "New Skill\u2026";
  static constexpr auto kImportFolder = "Import Folder\u2026";
  static constexpr auto kImportGitHub = "Import from GitHub\u2026";
  static constexpr int kSearchWidth = 190;

  // The pages reached from the Skills place, and the way back.
  static constexpr auto kUpdatesTitle = "Updates";
  static constexpr auto kRemovedTitle = "Recently removed";
  static constexpr auto kPluginsTitle = "Plugins";
  static constexpr auto kBackToSkills = "Skills";

  // Column widths: least, first, most.
  static constexpr int kSidebarMinimum = 220, kSidebarIdeal = 240, kSidebarMaximum = 300;
  static constexpr int kInspectorMinimum = 240, kInspectorIdeal = 270, kInspectorMaximum = 320;
  static constexpr int kPageMinimumWidth = 640;

  // `openSettings` opens the settings window (the sidebar's Settings button).
  ContentView(LibraryModel& model, ViewCatalogue views, std::function<void()> openSettings,
              QWidget* parent = nullptr);
  ~ContentView() override;

  Content content() const;
  // Whether the inspector column shows: the model asks for it and the Skills
  // view is active. Setting writes the model's flag, whatever the place.
  bool inspectorShown() const;
  void setInspectorShown(bool shown);
  // Whether the Skills view is active: the Skills place, onboarding done and
  // no welcome asked for. An app without an onboarding view never shows one,
  // so for it onboarding counts as done.
  bool skillsViewActive() const;

  WindowTick& tick() const { return *tick_; }
  AppSidebar* sidebar() const { return sidebar_; }
  QToolBar* toolbar() const { return toolbar_; }
  NativeSearchField* searchField() const { return searchField_; }
  // The open sheet for a field; null while it is closed.
  QDialog* sheet(Sheet which) const;
  // The error alert while it is up; null otherwise.
  QMessageBox* alert() const;
  // The page the detail column shows for the place; null at Skills and
  // Discover, or when the place's page slot is empty.
  QWidget* page() const { return page_; }
  // Takes the focus into the page shown, as a command opening it does: for a
  // command given while its page is already shown.
  void enterPage();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Whether the onboarding fills the window: not yet completed or the
  // welcome asked for again, and the app has an onboarding view.
  bool onboardingWanted() const;

  // What a sheet field asks for: the identity of the item it holds (none:
  // no sheet), how its sheet is made (null: the slot is empty) and how the
  // field is written back when the sheet closes.
  struct SheetRule {
    std::function<std::optional<std::string>()> key;
    std::function<QDialog*(QWidget* window)> make;
    std::function<void()> writeBack;
  };
  struct OpenSheet {
    QPointer<QDialog> dialog;
    std::string key;
  };

  // Brings everything the model decides up to date; safe to call again
  // from inside itself (a write-back made while syncing runs it once more).
  void sync();
  void syncOnce();
  void syncContent();
  void syncAlert();
  void syncSheets();
  void syncToolbar();
  void syncBanners();
  void syncInspector();
  void placeChanged();
  void applyTint();
  void applyAppearance();

  void buildToolbar();
  void buildBanners(QVBoxLayout* layout);
  void buildSplit();
  void buildSheetRules();
  QWidget* makePage();
  void showPage();
  void reviewBanner(bool hosted);
  void sheetFinished(std::size_t index, QDialog* dialog);
  void dismiss(QDialog* dialog);

  LibraryModel& model_;
  ViewCatalogue views_;
  std::function<void()> openSettings_;
  std::unique_ptr<WindowTick> tick_;
  bool shown_ = false;
  bool syncing_ = false;
  bool again_ = false;
  std::optional<std::string> appearance_;
  AppPlace::Kind lastPlace_;

  QToolBar* toolbar_ = nullptr;
  NativeSearchField* searchField_ = nullptr;
  QToolButton* refreshButton_ = nullptr;
  QToolButton* quickAccessButton_ = nullptr;
  QToolButton* addSkillButton_ = nullptr;
  QToolButton* skillInfoButton_ = nullptr;

  QWidget* hostBanner_ = nullptr;
  QWidget* hostedBanner_ = nullptr;
  QWidget* sharedBanner_ = nullptr;
  QWidget* sharedCaption_ = nullptr;

  QStackedWidget* windowContent_ = nullptr;
  HostUnavailableView* hostUnavailable_ = nullptr;
  QPointer<QWidget> onboarding_;
  QSplitter* split_ = nullptr;
  AppSidebar* sidebar_ = nullptr;
  QWidget* detail_ = nullptr;
  QStackedLayout* layers_ = nullptr;
  QWidget* skillsLayer_ = nullptr;
  QWidget* discoverLayer_ = nullptr;
  QWidget* pageLayer_ = nullptr;
  QPointer<QWidget> page_;
  QWidget* inspector_ = nullptr;
  QPointer<QWidget> inspectorContent_;
  // The skill the inspector's content was made for; none: the empty state.
  std::optional<Skill> inspected_;
  bool inspectorBuilt_ = false;

  QPointer<QMessageBox> alert_;
  std::array<SheetRule, sheetCount> rules_;
  std::array<OpenSheet, sheetCount> sheets_;
};

}  // namespace ruroz
