#pragma once
// The library window's content. It keeps no state of its own: from the
// model's fields it chooses what fills the window (the host-unavailable page,
// the first-run onboarding, or the split view of sidebar, detail column and
// inspector), shows the toolbar and the banners of links waiting for review,
// routes the place to its page, shows the error alert and opens the sheets
// the model asks for, writing each back when it closes. It also runs the
// window's tick (window_tick.h) from the moment it is first shown.
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string_view>

#include "ruroz_window_shell/view_catalogue.h"

class QDialog;
class QMessageBox;
class QSplitter;
class QStackedWidget;
class QToolBar;

namespace ruroz {

class AppSidebar;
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

  static constexpr auto kAlertTitle = "Couldn\u2019t complete that action";
  static constexpr auto kInspectorEmptyTitle = "Skill information";
  static constexpr auto kInspectorEmptyText = "Select a skill to see where it lives and who it\u2019s for.";
  static constexpr auto kHostedBanner = "A published skill is ready to look over";
  static constexpr auto kSharedBanner = "Shared skill ready to review";
  static constexpr auto kRepositoryRoot = "Repository root";
  static constexpr auto kReviewSkill = "Review Skill\u2026";
  static constexpr auto kDismiss = "Dismiss";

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
  // no welcome asked for.
  bool skillsViewActive() const;

  WindowTick& tick() const { return *tick_; }
  AppSidebar* sidebar() const { return sidebar_; }
  QToolBar* toolbar() const { return toolbar_; }
  NativeSearchField* searchField() const { return searchField_; }
  // The open sheet for a field; null while it is closed.
  QDialog* sheet(Sheet which) const;
  // The error alert while it is up; null otherwise.
  QMessageBox* alert() const { return alert_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  LibraryModel& model_;
  ViewCatalogue views_;
  std::function<void()> openSettings_;
  std::unique_ptr<WindowTick> tick_;
  AppSidebar* sidebar_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  NativeSearchField* searchField_ = nullptr;
  QMessageBox* alert_ = nullptr;
  std::array<QDialog*, sheetCount> sheets_{};
};

}  // namespace ruroz
