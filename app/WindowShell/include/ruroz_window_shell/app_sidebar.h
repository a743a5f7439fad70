#pragma once
// The library window's sidebar (the word mark, the places and the account's
// groups, the account corner and the Settings button) and the frame of the
// pages reached from the Skills place, with its way back. Both act only
// through the model and the account session.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "ruroz_app_core/account_groups.h"
#include "ruroz_app_core/app_place.h"
#include "ruroz_window_shell/account_shell.h"

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

namespace ruroz {

class LibraryModel;
class PersonalSyncSession;

class AppSidebar : public QWidget {
  Q_OBJECT

 public:
  // The list rows' tags (the selection the model's navigation takes).
  static constexpr const char* skillsTag = "skills";
  static constexpr const char* discoverTag = "discover";
  static constexpr const char* groupTagPrefix = "group:";

  // What the list's rows carry besides their title: the tag (none on the
  // Groups header and the hint row), the symbol name, and the count badge.
  static constexpr int tagRole = Qt::UserRole;
  static constexpr int symbolRole = Qt::UserRole + 1;
  static constexpr int badgeRole = Qt::UserRole + 2;

  static constexpr std::string_view skillsTitle = "Skills";
  static constexpr std::string_view skillsHint = "Your skills on this computer";
  static constexpr std::string_view discoverTitle = "Discover";
  static constexpr std::string_view discoverHint = "Community skills, setups and groups";
  static constexpr std::string_view groupsTitle = "Groups";
  static constexpr std::string_view findGroupText = "Find a group in Discover";
  static constexpr std::string_view signInText = "Sign in to see your groups";
  static constexpr std::string_view retryGroupsText = "Retry";
  static constexpr std::string_view settingsHelp = "Settings (Ctrl+,)";
  static constexpr std::string_view settingsName = "Settings";

  // The row a place highlights: the three pages under Skills keep the
  // Skills row, the account page none.
  static std::optional<std::string> selectedTag(const AppPlace& place);

  // `openSettings` opens the settings window.
  AppSidebar(LibraryModel& model, PersonalSyncSession& account, std::function<void()> openSettings,
             QWidget* parent = nullptr);
  ~AppSidebar() override;

  // Asks the session for the account's groups, at most once per sign-in.
  void loadGroupsIfNeeded();
  // The account whose groups were asked for; none until a load started,
  // and none again once signed out (which clears the groups).
  const std::optional<std::string>& requestedGroupsFor() const { return requestedGroupsFor_; }

  // The account popover as the status button opens it, wired to the session.
  AccountPopover* popover();

  QListWidget* list() const { return list_; }
  AccountStatusButton* accountButton() const { return accountButton_; }
  QToolButton* settingsButton() const { return settingsButton_; }
  // The button on the Groups section's only row while there are no groups.
  QPushButton* groupsHint() const { return groupsHint_; }
  // Instead of the hint while the last load of the groups failed: why, and
  // a way to load them again.
  QWidget* groupsFailure() const { return groupsFailure_; }
  // Whether a move to another place comes from choosing one of the rows
  // (with the arrows, say), which keeps the focus on them.
  bool choosingRow() const { return choosingRow_; }

 protected:
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void paintSymbols();
  void rowsSelected();
  void syncSelection();
  void updateBadgeCount();
  void sessionChanged();
  void tellNewConflicts();
  // The line says nothing (its news no longer holds).
  void forgetToldConflicts();
  void showGroups(std::vector<SidebarGroupItem> groups, bool signedIn, std::optional<std::string> failure);
  QWidget* makeGroupsFailure(const std::string& failure);
  void fitGroupsFailure();
  void hintPressed();
  void showDetails();

  LibraryModel& model_;
  PersonalSyncSession& account_;
  std::function<void()> openSettings_;
  std::optional<std::string> requestedGroupsFor_;
  QListWidget* list_ = nullptr;
  QListWidgetItem* skillsRow_ = nullptr;
  QPushButton* groupsHint_ = nullptr;
  QWidget* groupsFailure_ = nullptr;
  QListWidgetItem* groupsFailureRow_ = nullptr;
  AccountStatusButton* accountButton_ = nullptr;
  QToolButton* settingsButton_ = nullptr;
  // What the list, the popover and the load triggers last saw of the session,
  // which announces every assignment, changed or not.
  std::optional<std::vector<SidebarGroupItem>> shownGroups_;
  bool shownSignedIn_ = false;
  std::optional<std::string> shownFailure_;
  std::optional<std::tuple<SyncBadge, bool, std::optional<std::string>>> popoverShows_;
  std::optional<std::string> seenAccount_;
  bool seenBusy_ = false;
  bool seenGroupsAvailable_ = false;
  bool syncing_ = false;
  bool choosingRow_ = false;
  // The line a new conflict is told on: shown, of no size (the account
  // button shows the state), so that it is told wherever the focus is.
  QWidget* conflictNews_ = nullptr;
  // The account whose status was read, and every conflict (by
  // conflictIdentity) its reads have shown since: a conflict is news only
  // when it was not among them, and those of its first read are none.
  std::optional<std::pair<std::string, std::vector<std::string>>> knownConflicts_;
  // The conflicts the line tells of now: it says nothing more once one of
  // them is no longer shown, so that it never holds a settled conflict's
  // news, and the next conflict's news is a new text.
  std::vector<std::string> toldConflicts_;
  // Groups the account was seen a member of, with their names: one that
  // goes from the list without a failure (its owner removed the account,
  // or it was left on the website) is told on its own line, wherever the
  // focus is.
  void tellGroupsLeft();
  QWidget* groupNews_ = nullptr;
  std::optional<std::pair<std::string, std::vector<SidebarGroupItem>>> knownGroups_;
};

// A page reached from the Skills place: a back button over the content.
// `title` names the page for accessibility only; `back` names the place the
// button returns to.
class SubPage : public QWidget {
  Q_OBJECT

 public:
  SubPage(const QString& title, const QString& back, LibraryModel& model, QWidget* content,
          QWidget* parent = nullptr);

  QToolButton* backButton() const { return backButton_; }
  // What the back button and Ctrl+[ do: back to Skills unless already there,
  // when the unsaved-edit guard lets the user go.
  void goBack();

 private:
  LibraryModel& model_;
  QToolButton* backButton_ = nullptr;
};

}  // namespace ruroz
