#pragma once
// The page of one group in the window: its name, visibility and the user's
// role, the skills its collections placed on this computer, its collections,
// and the website hand-off for membership matters. The place owns the
// collection adapter, keeps the session's selected group in step, and
// presents the input sheet while the adapter holds an input.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collection_session_adapter.h"
#include "pages/collection_input_view.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/action_outcome.h"

class QAction;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ruroz {

class CollectionsView;
class StatusPill;

// The group's name, description, visibility and the user's role in it.
struct GroupPageHeader {
  static constexpr std::string_view fallbackName = "Group";
  static constexpr std::string_view publicGroup = "Public group";
  static constexpr std::string_view privateGroup = "Private group";
  static constexpr std::string_view notMember = "You\u2019re not a member";

  std::string name;
  std::string description;
  bool isPublic = false;
  std::optional<std::string> role;  // none without a membership

  // "You’re the owner", "You’re an admin", "You’re a member", or not a member.
  std::string roleText() const;
  bool operator==(const GroupPageHeader&) const = default;
};

// A skill that one of the group's collections placed on this computer. Its
// identity is collection "/" name.
struct GroupInstalledItem {
  static constexpr std::string_view fromThisGroup = "From this group";
  static constexpr std::string_view unnamedCollection = "Collection";

  std::string name;  // the install name: its folder on this computer
  std::string owner;
  std::string collection;

  std::string id() const { return collection + "/" + name; }
  // Every entry of every local record, collection by collection.
  static std::vector<GroupInstalledItem> from(const CollectionPresentation& presentation);
  bool operator==(const GroupInstalledItem&) const = default;
};

// The page's buttons and whether they can be used.
struct GroupPageActions {
  std::function<void()> refresh;
  std::function<void()> sendPending;
  std::function<void(const GroupCollectionKey&)> reviewSubscription;
  std::function<void(const GroupWebHandoff&)> openWebsite;
  // Opens the website's groups page, where groups are joined and started.
  std::function<void()> openGroupsPage;
  bool canRefresh = false;
  bool canSendPending = false;
};

// Everything the layout shows, derived afresh by the place on every change.
struct GroupPageValues {
  std::string groupID;
  GroupPageHeader header;
  CollectionPresentation presentation;  // this group's collections only
  CollectionSend send;
  std::vector<GroupInstalledItem> installed;
  std::optional<GroupCollectionKey> selectedCollection;  // only of this group
  bool canSubscribe = false;
  bool recoveryUnavailable = false;
  GroupPageActions actions;
};

// The layout: it shows the values it is given and calls nothing but their
// functions. The embedded collections list keeps its own view state across
// new values.
class GroupPageView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::string_view refreshTip = "Refresh this group";
  static constexpr std::string_view moreTip = "More group actions";
  static constexpr std::string_view openGroupTitle = "Open Group on the Website";
  static constexpr std::string_view membershipsTitle = "Your Memberships on the Website";
  static constexpr std::string_view openCollectionTitle = "Open Collection on the Website";
  static constexpr std::string_view sendPendingTitle = "Send Pending Requests";
  static constexpr std::string_view installedHeading = "On this computer";
  static constexpr std::string_view reviewSubscriptionTitle = "Review Subscription\u2026";
  static constexpr std::string_view subscriptionNote =
      "Joining alone never subscribes, and subscribing never installs on this computer.";
  static constexpr std::string_view recoveryUnavailableText =
      "Some earlier recovery history can\u2019t be checked for this sign-in. Your files are safe on this computer.";
  static constexpr std::string_view footerText = "Membership, invitations and new groups are handled on the website.";
  static constexpr std::string_view joinOrStart = "Join or start a group \u2197";
  static constexpr std::string_view pendingSent = "Pending requests sent.";
  static constexpr std::string_view stillWaiting = "Requests are still waiting to be sent.";

  explicit GroupPageView(GroupPageValues values, QWidget* parent = nullptr);
  void setValues(GroupPageValues values);
  const GroupPageValues& values() const { return values_; }
  CollectionsView* collectionsView() const { return collections_; }

 private:
  void display(const GroupPageValues& values);
  void showInstalled();
  // Send Pending Requests: its answer once the round it started ended.
  void answerSend(const GroupPageValues& values);

  GroupPageValues values_;
  QLabel* name_;
  QToolButton* refresh_;
  QProgressBar* working_;
  QAction* openCollection_;
  QAction* sendPending_;
  QHBoxLayout* pills_;
  StatusPill* visibility_ = nullptr;
  StatusPill* role_;
  QLabel* description_;
  QWidget* header_;
  QWidget* installedBlock_;
  QVBoxLayout* installedRows_;
  QWidget* subscriptionRow_;
  QPushButton* reviewSubscription_;
  QLabel* recoveryUnavailable_;
  CollectionsView* collections_;
  QToolButton* more_;
  QLabel* sendResult_;
  ActionOutcome sendOutcome_{this};
  bool sendSawBusy_ = false;
  // The releases held back when the send began ("collection/release").
  std::vector<std::string> heldBackBefore_;
};

class GroupPlaceView : public QWidget {
  Q_OBJECT

 public:
  GroupPlaceView(LibraryModel& model, PersonalSyncSession& account, std::string groupID, QWidget* parent = nullptr);
  ~GroupPlaceView() override;

  const std::string& groupID() const { return groupID_; }
  CollectionSessionAdapter& adapter() const { return *adapter_; }
  // The input sheet on screen, if any.
  CollectionInputView* inputSheet() const { return inputSheet_; }
  GroupPageView* page() const { return page_; }
  // The layout's values as the session's state gives them now.
  GroupPageValues derive();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void sessionChanged();
  // The page is heard by its group's name, also once the groups are read.
  void nameAfterGroup();
  void presentInput();
  void returnToAccount();
  void openWebsite(const GroupWebHandoff& handoff);
  std::optional<std::string> accountID() const;

  LibraryModel& model_;
  PersonalSyncSession& account_;
  std::string groupID_;
  std::unique_ptr<CollectionSessionAdapter> adapter_;
  QPointer<CollectionInputView> inputSheet_;
  GroupPageView* page_ = nullptr;
  // What the last change left, so that only later changes are acted on.
  bool wasBusy_;
  std::string generation_;
  std::optional<std::string> accountID_;
};

}  // namespace ruroz
