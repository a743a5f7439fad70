#pragma once
// The public skill directory over one browser: a search field, the audience
// filter, the skills as cards with their actions, and the loading, empty and
// failure states. The view installs nothing: a person's skill is handed to
// the model for review ("Review and Install…" sets the hosted skill), pages
// open through the desktop.
//
// When the view is shown it starts from an empty field and "Everyone", and
// loads the first page of everything unless the browser has searched before;
// when it is hidden or destroyed it cancels the browser's load. The browser belongs to
// the view's owner and may outlive the view.
//
// Object names: "directoryIntro", "directorySearchField" (accessible name
// "Search public skills"), "directoryFilter" with the segments "everyone",
// "people" and "groups", "directorySearch", "directoryQueryTooLong", "directoryError"
// (its text in "directoryErrorText"), "directoryTryAgain",
// "directoryEmpty", "directoryResults", "directoryCard" (one per skill, its
// property "skillKey" the skill's key) holding "directoryCardTitle",
// "directoryCardAttribution", "directoryCardSummary", "directoryReview",
// "directoryOpenPage", "directoryOpenInGroup", "directoryGroupPage" and
// "directoryGroupNote"; "directoryLoadMore", "directoryProgress" (its text
// in "directoryProgressText").
#include <QPointer>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "Directory/skill_directory_browser.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_window_shell/action_outcome.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ruroz {

class CenteredEmptyState;

class SkillDirectoryView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::size_t maximumQueryUnits = 100;

  static constexpr std::string_view introText =
      "Public skills people publish on their setups, and skills shared in public groups.";
  static constexpr std::string_view placeholder = "Search skills, people or groups";
  static constexpr std::string_view searchLabel = "Search public skills";
  static constexpr std::string_view resultsLabel = "Public skills";
  static constexpr std::string_view showLabel = "Show";
  static constexpr std::string_view everyoneSegment = "Everyone";
  static constexpr std::string_view peopleSegment = "People";
  static constexpr std::string_view groupsSegment = "Groups";
  static constexpr std::string_view searchButton = "Search";
  static constexpr std::string_view tooLongText = "Use up to 100 characters.";
  static constexpr std::string_view tryAgainButton = "Try Again";
  static constexpr std::string_view emptyTitle = "No matching public skills";
  static constexpr std::string_view emptyText = "Try another word, person or group.";
  static constexpr std::string_view loadMoreButton = "Load more skills";
  static constexpr std::string_view loadingText = "Loading skills\u2026";
  static constexpr std::string_view reviewButton = "Review and Install\u2026";
  static constexpr std::string_view openPageLink = "Open Page \u2197";
  static constexpr std::string_view groupPageLink = "Group Page \u2197";
  static constexpr std::string_view groupNote = "Join and subscribe on the website to install it.";

  SkillDirectoryView(LibraryModel& model, SkillDirectoryBrowser& browser, QWidget* parent = nullptr);
  ~SkillDirectoryView() override;

  // The view-local state: the field's text and the chosen filter.
  QString query() const;
  DirectoryFilter filter() const { return filter_; }

  // "Review every file from <name> before adding a copy to your library".
  static QString reviewTip(const std::string& displayName);
  // "Open in <group> ↗".
  static QString openInGroup(const std::string& groupName);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool queryTooLong() const;
  void search();
  void tryAgain();
  void loadMore();
  void queryEdited();
  // The person acted on `control` to have `load` run: the load's end is the
  // answer, unless nothing was asked of the browser.
  void asked(QWidget* control, ActionOutcome::WhileWorking whileWorking, void (SkillDirectoryView::*load)());
  void loadEnded();
  // Shows the browser's state; cards are added for new skills and rebuilt
  // only when the list no longer starts with the ones shown.
  void refresh();
  void syncCards();
  QWidget* card(const DirectorySkill& skill, QWidget* parent);
  void openAddress(const std::string& address);

  LibraryModel& model_;
  QPointer<SkillDirectoryBrowser> browser_;
  DirectoryFilter filter_ = DirectoryFilter::everyone;

  QLineEdit* field_ = nullptr;
  std::vector<QAbstractButton*> segments_;
  QPushButton* searchButton_ = nullptr;
  QLabel* tooLong_ = nullptr;
  QWidget* errorRow_ = nullptr;
  // Whether a load started since the last failure was told: the failure
  // that ends it is news, even when it is the one shown before, and is told
  // once, though the browser reports the failure and the load's end apart.
  bool failureToTell_ = false;
  QLabel* errorText_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
  CenteredEmptyState* empty_ = nullptr;
  QScrollArea* results_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
  QPushButton* loadMore_ = nullptr;
  QWidget* progress_ = nullptr;
  std::vector<std::string> shownKeys_;
  std::vector<QWidget*> cardWidgets_;
  // How a load the person asked for ends: a failure told on the error line
  // and heard on the control, the focus kept where they acted. A load no
  // one asked for (the page's first) tells its failure as it comes.
  ActionOutcome outcome_{this};
};

}  // namespace ruroz
