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

class QListWidget;

namespace ruroz {

class AccountStatusButton;
class LibraryModel;
class PersonalSyncSession;

class AppSidebar : public QWidget {
  Q_OBJECT

 public:
  // The list rows' tags (the selection the model's navigation takes).
  static constexpr const char* skillsTag = "skills";
  static constexpr const char* discoverTag = "discover";
  static constexpr const char* groupTagPrefix = "group:";

  // `openSettings` opens the settings window.
  AppSidebar(LibraryModel& model, PersonalSyncSession& account, std::function<void()> openSettings,
             QWidget* parent = nullptr);
  ~AppSidebar() override;

  // Asks the session for the account's groups, at most once per account.
  void loadGroupsIfNeeded();
  // The account whose groups were asked for; none until a load started.
  const std::optional<std::string>& requestedGroupsFor() const { return requestedGroupsFor_; }

  QListWidget* list() const { return list_; }
  AccountStatusButton* accountButton() const { return accountButton_; }

 private:
  LibraryModel& model_;
  PersonalSyncSession& account_;
  std::function<void()> openSettings_;
  std::optional<std::string> requestedGroupsFor_;
  QListWidget* list_ = nullptr;
  AccountStatusButton* accountButton_ = nullptr;
};

// A page reached from the Skills place: a back button over the content.
// `title` names the page for accessibility only; `back` names the place the
// button returns to.
class SubPage : public QWidget {
  Q_OBJECT

 public:
  SubPage(const QString& title, const QString& back, LibraryModel& model, QWidget* content,
          QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
};

}  // namespace ruroz
