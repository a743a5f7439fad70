#pragma once
// The Community section of the Discover pane: the public skill directory,
// published community setups and the public groups, one at a time behind a
// segmented picker that starts on "Skills" each time the view is made.
//
// The directory is read through the community catalogue client of the
// account's service origin; a build with the account service off, or an
// origin the client refuses, shows a notice with a link to the website
// instead. Setup browsing needs a `CommunityBrowser`: the standard build
// never makes one and shows a notice; a build configured with
// RUROZ_COMMUNITY_SETUPS makes one over the view's client, and tests give
// one. Whenever setups are browsed the screens say the service behind them
// is a disposable test service.
//
// Leaving the Discover place cancels the directory's load and the setups
// browser's.
//
// Object names: "communityPicker" with the segments "skills", "setups",
// "groups"; "skillsSegment" (the directory view, or "skillsUnavailable" with
// its link "skillsWebsiteLink"), "setupsSegment" ("setupsIntro", then
// "setupsUnavailable" with "communityWebsiteLink", or the browser's screens:
// "testServiceLabel", the list "setupListPane" with "setupSearchField",
// "setupSearch", "setupQueryTooLong", "setupsProgress", "setupsError"
// ("setupsErrorText"), "setupsTryAgain", "setupsEmpty", "setupList" with
// one "setupCard" per setup (property "handle"; "setupCardTitle",
// "setupCardHandle", "setupCardSummary", "setupCardExplore"),
// "loadMoreSetups", "setupsTruncated"; a setup's page "backToSetups",
// "setupPage" with "setupTitle", "setupByline", "setupSummary",
// "setupLink", "setupNote", "referencesProgress", "referencesError",
// "retryReferences", "noReferences", "referenceCard" per reference
// (property "referenceID"; "referenceTitle", "referenceRepository",
// "referenceRef", "referenceNote", "referenceLink", "reviewReference",
// "libraryCopy" and "manageCopy" per copy, "addingNote"),
// "referencesTruncated"; the review sheet "communityReview", the import
// sheet with "reviewHeader" ("reviewSharedBy", "reviewSetupLink",
// "reviewNote") above its content), "groupsSegment" (the public groups
// view).
#include <QDialog>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Directory/skill_directory_browser.h"
#include "ruroz_skill_core/community/community_browser.h"
#include "ruroz_skill_core/community/community_records.h"
#include "ruroz_skill_core/community/shared_skill_link.h"
#include "ruroz_skill_core/skill.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace ruroz {

class LibraryModel;

// One reference handed to the GitHub import sheet, new for every press.
struct CommunityReview {
  CommunitySetup setup;
  SharedSkillLink link;
  QUuid id = QUuid::createUuid();
};

class CommunityDiscoveryView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::string_view kBrowse = "Browse";
  static constexpr std::string_view kSkills = "Skills";
  static constexpr std::string_view kSetups = "Setups";
  static constexpr std::string_view kGroups = "Groups";
  static constexpr std::string_view kSkillsUnavailableTitle = "Public skills aren\u2019t available in this build";
  static constexpr std::string_view kSkillsUnavailableText =
      "Browse public skills on the website. Your library is unaffected.";
  static constexpr std::string_view kSkillsWebsiteLink = "Browse skills on the website";
  static constexpr std::string_view kSetupsIntro = "Find skills people explicitly share in their published setups.";
  static constexpr std::string_view kSetupsUnavailableTitle = "Community browsing isn\u2019t enabled in this build";
  static constexpr std::string_view kSetupsUnavailableText =
      "Explore published setups on the website. Explicit GitHub skill links can still open a review in the desktop "
      "app. No account is needed.";
  static constexpr std::string_view kCommunityWebsiteLink = "Explore community on the website";

  // The setups screens.
  static constexpr std::string_view kTestService = "Disposable test service \u2022 not the live community";
  static constexpr std::string_view kSetupPlaceholder = "Search people or setup summaries";
  static constexpr std::string_view kSetupSearchLabel = "Search community setups";
  static constexpr std::string_view kSearch = "Search";
  static constexpr std::string_view kTooLong = "Use up to 100 characters.";
  static constexpr std::string_view kLoadingSetups = "Loading setups\u2026";
  static constexpr std::string_view kTryAgain = "Try Again";
  static constexpr std::string_view kNoSetupsTitle = "No matching published setups";
  static constexpr std::string_view kNoSetupsText =
      "Try another person or topic. Setup search does not search every skill file.";
  static constexpr std::string_view kOpensReferences = "Opens references in this published setup";
  static constexpr std::string_view kExplore = "Explore shared references";
  static constexpr std::string_view kLoadMoreSetups = "Load more setups";
  static constexpr std::string_view kSetupsTruncated =
      "Browsing limit reached. Narrow your search to find more setups.";
  static constexpr std::string_view kBackToSetups = "Back to setups";
  static constexpr std::string_view kSharedBy = "Shared by @";
  static constexpr std::string_view kSetupRevision = " \u2022 setup revision ";
  static constexpr std::string_view kReadSetup = "Read this published setup";
  static constexpr std::string_view kSetupNote =
      "A setup is context, not an installable package. Only explicit GitHub SKILL.md links appear below.";
  static constexpr std::string_view kReadingReferences = "Reading shared references\u2026";
  static constexpr std::string_view kRetryReferences = "Retry references";
  static constexpr std::string_view kNoReferences = "No explicit GitHub skill references in this revision";
  static constexpr std::string_view kNoReferencesText =
      "You can still read the setup for ideas. Names and prose alone don\u2019t identify files to install.";
  static constexpr std::string_view kReferencesTruncated =
      "Showing the first 50 distinct references. Read the setup for additional links.";
  static constexpr std::string_view kRootSkill = "SKILL.md at repository root";
  static constexpr std::string_view kSkillFileSuffix = "/SKILL.md";
  static constexpr std::string_view kUpstream = "Upstream repository: ";
  static constexpr std::string_view kLinkedRef = "Linked branch, tag or revision: ";
  static constexpr std::string_view kRefNote =
      "A branch or tag can change. Preview resolves the commit and reviews those exact files. Check the file\u2019s "
      "prerequisites, licence and author attribution before adding it.";
  static constexpr std::string_view kReadUpstream = "Read upstream SKILL.md";
  static constexpr std::string_view kReviewFiles = "Review files in Zevaved\u2026";
  static constexpr std::string_view kTrackedCopy = "Tracked source in your library: ";
  static constexpr std::string_view kManageCopy = "Manage or remove local copy\u2026";
  static constexpr std::string_view kAddingNote =
      "Adding makes a personal copy. It does not subscribe to updates or publish your setup. In Library, Remove "
      "moves the local copy to Recently Removed.";
  static constexpr std::string_view kReferenceSharedBy = "Reference shared by ";
  static constexpr std::string_view kPublishedRevision = "Published setup \u2022 revision ";
  static constexpr std::string_view kReviewNote =
      "The person sharing this link may not be the skill\u2019s author. The repository and files identify its "
      "upstream source.";
  static constexpr std::size_t kMaximumQueryCharacters = 100;

  // `browser`, when given, browses community setups; without one the
  // standard build shows the setups notice.
  explicit CommunityDiscoveryView(LibraryModel& model, std::unique_ptr<CommunityBrowser> browser = nullptr,
                                  QWidget* parent = nullptr);
  ~CommunityDiscoveryView() override;

  const std::string& segment() const { return segment_; }
  // Shows "Skills", "Groups" or, for any other text, "Setups".
  void setSegment(std::string segment);
  bool directoryEnabled() const { return directoryEnabled_; }
  SkillDirectoryBrowser& directory() { return *directory_; }
  CommunityBrowser* browser() const { return browser_.get(); }
  const std::optional<CommunityReview>& review() const { return review_; }
  // The review sheet while one is open.
  QDialog* reviewSheet() const { return reviewSheet_; }

  // The library's skills whose presentation comes from the reference's
  // repository and folder, at any ref, in library order.
  std::vector<Skill> installed(const CommunityReference& reference) const;
  // "SKILL.md at repository root", or "<folder>/SKILL.md".
  static std::string referenceTitle(const CommunityReference& reference);
  // "Shared by @<handle> • setup revision <n>".
  static std::string byline(const CommunitySetup& setup);
  // "Reference shared by <name> (@<handle>)".
  static std::string sharedBy(const CommunitySetup& setup);

 private:
  // --- The section (community_discovery_view.cpp) ---
  QWidget* skillsSegment();
  QWidget* groupsSegment();
  QWidget* setupsSegment();
  // The page the website link of a notice opens.
  void openAddress(const std::string& address);
  void takeGroupsRequest();
  void placeChanged();
  void focusSearchChanged();

  // --- The setups screens (community_setups.cpp) ---
  QWidget* setups(QWidget* parent);
  QWidget* setupList(QWidget* parent);
  bool queryTooLong() const;
  void search();
  void tryAgain();
  void segmentShown();
  void segmentHidden();
  // Shows the browser's state: the list or the selected setup's page.
  void refreshSetups();
  void syncSetupCards();
  QWidget* setupCard(const CommunitySetup& setup, QWidget* parent);
  void refreshPage();
  QWidget* setupDetail(const CommunitySetup& setup, QWidget* parent);
  // Rebuilds the references part of the page: progress, failure, cards.
  void refreshReferences();
  QWidget* referenceCard(const CommunityReference& reference, const CommunitySetup& setup, QWidget* parent);
  void startReview(const CommunityReference& reference, const CommunitySetup& setup);
  void openReview();
  void showCopy(const Skill& skill);

  LibraryModel& model_;
  std::unique_ptr<CommunityBrowser> browser_;
  std::unique_ptr<SkillDirectoryBrowser> directory_;
  bool directoryEnabled_ = false;
  std::string segment_{kSkills};
  std::optional<CommunityReview> review_;
  QPointer<QDialog> reviewSheet_;
  bool inDiscover_ = false;

  std::vector<QAbstractButton*> pickerSegments_;
  QStackedWidget* segments_ = nullptr;
  QWidget* skills_ = nullptr;
  QWidget* setups_ = nullptr;
  QWidget* groups_ = nullptr;

  // The setups screens, while a browser is there.
  QWidget* list_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QPushButton* searchButton_ = nullptr;
  QLabel* tooLong_ = nullptr;
  QWidget* progress_ = nullptr;
  QWidget* errorRow_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* tryAgain_ = nullptr;
  QWidget* empty_ = nullptr;
  QScrollArea* results_ = nullptr;
  QVBoxLayout* cards_ = nullptr;
  QPushButton* loadMore_ = nullptr;
  QLabel* truncated_ = nullptr;
  std::vector<std::string> shownHandles_;
  std::vector<QWidget*> cardWidgets_;
  QWidget* pageHolder_ = nullptr;
  QWidget* page_ = nullptr;
  std::optional<CommunitySetup> pageSetup_;
  QVBoxLayout* pageColumn_ = nullptr;
  QWidget* references_ = nullptr;
};

}  // namespace ruroz
