#pragma once
// The settings window's content: one tab view over the app's model with the
// seven tabs of `SettingsTab`, bound both ways to the shared router, so that
// a view anywhere in the app can choose the tab before it opens the window.
// There is no Save button: every change of the model's settings record is
// written as soon as it happens.
//
// Object names: "settingsView", "settingsTabs" (the QTabWidget); the tabs'
// pages "generalTab", "libraryTab", "setupTab", "sourcesTab", "removedTab",
// "connectionsTab", "updatesTab".
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "ruroz_native_account/background_sync_service.h"
#include "ruroz_window_shell/settings_router.h"

class QTabWidget;

namespace ruroz {

class LibraryModel;

// What the window needs of the app beyond the model.
struct SettingsSurroundings {
  // The app's update block for the Updates tab; none: the tab leaves it out.
  std::function<QWidget*()> appUpdates;
  // The background service the General tab offers, asked each time the
  // tab is built; none: the tab has no background-sync section.
  std::function<std::optional<BackgroundSyncService>()> backgroundSync = [] { return BackgroundSyncService::forApp(); };
};

class SettingsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 780;
  static constexpr int kHeight = 640;
  // The window the library lives in, as the app names it.
  static constexpr auto kLibraryWindow = "library";
  using Surroundings = SettingsSurroundings;

  SettingsView(LibraryModel& model, SettingsRouter& router, Surroundings surroundings = {}, QWidget* parent = nullptr);

  QTabWidget* tabs() const { return tabs_; }
  // The label and symbol of a tab, as the tab bar shows them.
  static const char* label(SettingsTab tab);
  static const char* symbol(SettingsTab tab);

  // Brings the first open top-level window named "library" to the front and
  // makes it the active one; does nothing when there is none. The settings window
  // stays open.
  static void focusLibraryWindow();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // The brand accent as the highlight, taken again when the palette changes.
  void applyTint();
  // The tabs' symbols in the palette's text colour.
  void drawTabSymbols();
  // The settings' appearance for every window of the app, when it changed.
  void applyAppearance();
  // Selects the router's tab.
  void showTab();

  LibraryModel& model_;
  SettingsRouter& router_;
  QTabWidget* tabs_;
  std::optional<std::string> appearance_;
};

}  // namespace ruroz
