#pragma once
// The public groups of the service as cards, with the user's role where they
// belong, the invitation to sign in, and the website's groups page. Shows
// what the session holds; loads only when asked to.
#include <QPointer>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_window_shell/action_outcome.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ruroz {

class PublicGroupsView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::string_view headerText =
      "Groups share skills with their members. Admins choose what is released.";
  static constexpr std::string_view joinOrStart = "Join or start a group \u2197";
  static constexpr std::string_view signInTitle = "Sign in to browse groups here";
  static constexpr std::string_view signInText =
      "You can also browse public groups on the website. No account is needed for that.";
  static constexpr std::string_view signInButton = "Sign In\u2026";
  static constexpr std::string_view emptyTitle = "No groups loaded yet";
  static constexpr std::string_view refreshButton = "Refresh Groups";
  static constexpr std::string_view cardHint = "Open this group";
  // Refresh Groups' results.
  static constexpr std::string_view oneGroupShown = "1 group shown.";
  static constexpr std::string_view groupsShown = "%1 groups shown.";
  static constexpr std::string_view noGroupsYet =
      "No groups to show yet. Join or start one on the website, then refresh.";

  PublicGroupsView(LibraryModel& model, PersonalSyncSession& account, QWidget* parent = nullptr);

  // Each word's first letter in upper case, the others in lower case.
  static std::string capitalised(std::string_view role);

  // The view's Tab stops (its content made anew with each change, after the
  // rest of the window) come in the Tab order right after the Tab stops of
  // `drawnBefore` (the page's picker), as they are drawn.
  void followInTabOrder(QWidget* drawnBefore);

 private:
  // One card's values; the content is rebuilt only when these change.
  struct Row {
    std::string id;
    std::string name;
    std::string description;
    bool isPublic = false;
    std::string role;  // empty without a membership
    bool operator==(const Row&) const = default;
  };
  struct Content {
    bool signedIn = false;
    std::vector<Row> rows;
    bool operator==(const Content&) const = default;
  };

  Content current() const;
  void redraw();
  QWidget* makeContent(const Content& content);
  QWidget* makeCard(const Row& row, QWidget* parent);
  void open(const std::string& groupID);
  void orderTabStops();
  // Refresh Groups pressed: the groups are read again, and the outcome ends
  // with the session's answer.
  void refreshGroups();
  void answered();

  LibraryModel& model_;
  PersonalSyncSession& account_;
  QVBoxLayout* column_;
  QWidget* content_ = nullptr;
  Content shown_;
  QPushButton* refresh_ = nullptr;
  QPushButton* join_ = nullptr;
  QPointer<QWidget> drawnBefore_;
  // Refresh Groups' result, above the content made anew.
  QLabel* result_ = nullptr;
  ActionOutcome outcome_{this};
  bool sawBusy_ = false;
};

}  // namespace ruroz
