#pragma once
// The settings window's General and Library tabs, grouped forms over the
// model's settings record. They edit the record and never save it: the
// window writes it after every change.
//
// General, object names: sections "appearanceSection", "gettingStartedSection"
// (and the background-sync section between them when there is a service);
// "theme" (QComboBox), "editorSize" (QSlider), "editorSizeLabel",
// "showWelcome", "howItWorks".
// Library, object names: sections "librarySection", "projectsSection",
// "storageSection"; "autoRefresh", "showCached" (QCheckBox), "refreshNote",
// "projectsNote", "projectRow" (one per listed path, each holding
// "projectPath" and "forgetProject", all in "projectRows"), "addProject", "showStorage",
// "storageNote".
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_native_account/background_sync_service.h"
#include "ruroz_skill_core/app_settings.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace ruroz {

class LibraryModel;

class GeneralTab : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kAppearance = "Appearance";
  static constexpr auto kTheme = "Theme";
  static constexpr auto kEditorSize = "Editor font size \u00b7 ";
  static constexpr auto kGettingStarted = "Getting started";
  static constexpr auto kShowWelcome = "Show the Welcome Again";
  static constexpr auto kHowItWorks = "How Zevaved Works\u2026";

  // `service`: the background service to offer, none: no sync section.
  // `focusLibrary` brings the library window forward.
  GeneralTab(LibraryModel& model, std::optional<BackgroundSyncService> service, std::function<void()> focusLibrary,
             QWidget* parent = nullptr);

  // The slider's label for a stored size: the whole part of the value. A
  // size with no whole part an int can hold (not a number, infinite or
  // beyond the ints, from a hand-edited file) reads as the slider shows it:
  // the nearest end of the slider, or the default size for not a number.
  static QString editorSizeLabel(double size);
  // The whole size the label shows for a stored size, as above.
  static int wholeEditorSize(double size);

 private:
  // Sets the controls to the model's settings, their signals blocked.
  void showSettings();
  // A copy of the settings changed by `edit`, given to the model.
  void edit(const std::function<void(AppSettings&)>& change);

  LibraryModel& model_;
  std::function<void()> focusLibrary_;
  // The guide opened from here, while it shows.
  QPointer<QDialog> guide_;
  QComboBox* theme_ = nullptr;
  QSlider* editorSize_ = nullptr;
  QLabel* editorSizeLabel_ = nullptr;
};

class LibraryTab : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kLibrary = "Library";
  static constexpr auto kAutoRefresh = "Automatically refresh when files change";
  static constexpr auto kShowCached = "Show inactive and unverified skills by default";
  static constexpr auto kRefreshNote =
      "Automatic refresh checks every four seconds while the window is open. Unsaved edits are kept.";
  static constexpr auto kProjects = "Projects";
  static constexpr auto kProjectsNote =
      "Removing a project only takes it off Zevaved\u2019s list. Its files stay on disk.";
  static constexpr auto kForget = "Remove from Zevaved";
  static constexpr auto kForgetTip = "Keeps the project folder and its skills on disk";
  static constexpr auto kAddProject = "Add Project Folder\u2026";
  static constexpr auto kStorage = "Storage & recovery";
  static constexpr auto kShowStorage = "Show History and Removed Skills in File Manager";
  static constexpr auto kStorageNote =
      "Zevaved keeps your edit history, a full backup before updates and renames, and removed skills you can "
      "restore. It never runs scripts or uploads your library.";

  explicit LibraryTab(LibraryModel& model, QWidget* parent = nullptr);

  // "Show History and Removed Skills in File Manager": the host profile's
  // "library" state folder, else the state folder, opened in the file
  // manager; without a host client the model's error says the helper
  // couldn't start.
  void showStorage();

 private:
  // Sets the toggles to the model's settings, their signals blocked, and
  // rebuilds the project rows when the list changed.
  void showSettings();
  void rebuildProjects();

  LibraryModel& model_;
  QCheckBox* autoRefresh_ = nullptr;
  QCheckBox* showCached_ = nullptr;
  QWidget* projectRows_ = nullptr;
  // The list the rows were built from.
  std::optional<std::vector<std::string>> shownProjects_;
};

}  // namespace ruroz
