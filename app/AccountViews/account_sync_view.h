#pragma once
// The account and private-sync page of the main window's sync place: the
// account header and its lines, and while signed in the sync status box, the
// earlier sign-in review, the tab picker and the selected tab; a footer in
// every state. The page presents the enrolment, destination, approval and
// history sheets and the deletion confirmation, each while its item is held,
// and clears the item however the sheet closes. It follows the session's and
// the library's change signals and updates its sections in place.
#include <QWidget>
#include <optional>
#include <string>

#include "account_page_actions.h"
#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

class LibraryModel;

class AccountSyncView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Zevaved Sync";
  static constexpr auto kCloudLibrary = "Cloud library";
  static constexpr auto kAddFromComputer = "Add from this computer";
  static constexpr auto kPending = "Pending & recovery";
  static constexpr auto kShow = "Show";
  static constexpr auto kFooter = "Your library works without an account.";
  static constexpr auto kDeleteQuestion = "Delete from your cloud library?";
  static constexpr auto kDeleteStart = "This queues deletion of ";
  static constexpr auto kDeleteFallback = "this skill";
  static constexpr auto kDeleteEnd =
      " from your personal cloud library on every device. Files already installed on this computer are preserved. "
      "The service\u2019s restore deadline applies after deletion is accepted.";
  static constexpr auto kDeleteAction = "Delete Cloud Skill";

  // The window's sync place embeds the page (`embedded`).
  AccountSyncView(PersonalSyncSession& account, LibraryModel& library, bool embedded, QWidget* parent = nullptr);

  // The visible tab: one of the three tab texts.
  const std::string& tab() const { return tab_; }
  void setTab(const std::string& tab);

  // Opens the enrolment a sync request from elsewhere in the app asks for.
  void openSyncRequest();

 private:
  PersonalSyncSession& account_;
  LibraryModel& library_;
  bool embedded_;
  std::string tab_ = kCloudLibrary;
};

}  // namespace ruroz
