#pragma once
// The "Library Setup" page: how the one shared skill library is connected
// to the agents' skill folders, what is wrong as findings, the findings the
// user ticks for repair, the host's review of that repair, and the repair
// applied as one change. Checking never changes files; only the repair does,
// and it applies exactly the review on screen.
//
// Object names: "setupHealth" (SetupHealthView), "hostUnavailable" (its
// text when there is no host client: `HostUnavailable::text`), "hostSetupHealth" (the page);
// "setupTitle", "setupDescription", "location" (one row per location, each
// with "locationName", "locationPath", "locationDetail"), "healthy",
// "finding" (one row per finding, each with "findingBox" (QCheckBox,
// accessible name "Repair " + message), "findingMessage", "optionalNote",
// "decisionNote", "findingAction"), "reviewedRepair" (the review block, with
// "repairAction" lines), "checking", "repairing", "setupError",
// "checkResult" (what Check Again or Review Repair found), "setupResult",
// "checkAgain", "showWelcome", "reviewRepair", "repair";
// "scanWarningsBlock" (the listing's warnings, ScanWarningsBlock); the
// section of interrupted changes "interruptedChanges" (its own header).
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_window_shell/action_outcome.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace ruroz {

class EngineClient;
class InterruptedChangesSection;
class LibraryModel;

class SetupHealthView : public QWidget {
  Q_OBJECT

 public:
  // `showWelcome`: what "Show Welcome…" runs; none: no such button.
  SetupHealthView(LibraryModel& model, std::function<void()> showWelcome, bool embedded, QWidget* parent = nullptr);
};

class HostSetupHealthView : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Library setup";
  static constexpr auto kDescription =
      "One library, with agents chosen per skill. Checking never changes your files; choose the findings to repair.";
  static constexpr auto kHealthy = "Your library connections are healthy";
  static constexpr auto kOptional = "Optional: consolidates an agent\u2019s own folder into the shared library.";
  static constexpr auto kNeedsDecision = "Needs your decision; Zevaved won\u2019t change this.";
  static constexpr auto kReviewed = "Reviewed repair";
  static constexpr auto kOneChange = "Runs as one change. If anything changed since this review, nothing is repaired.";
  static constexpr auto kChecking = "Checking connections\u2026";
  static constexpr auto kRepairing = "Repairing\u2026";
  static constexpr auto kCheckAgain = "Check Again";
  static constexpr auto kShowWelcome = "Show Welcome\u2026";
  static constexpr auto kReviewRepair = "Review Repair";
  static constexpr auto kRepair = "Repair";
  // What Check Again did: kCheckComplete and the findings counted, or
  // kHealthy with a full stop.
  static constexpr auto kCheckComplete = "Check complete. ";
  static constexpr auto kReviewReady = "Review ready. Check the reviewed repair, then choose Repair.";

  HostSetupHealthView(LibraryModel& model, EngineClient& client, std::function<void()> showWelcome, bool embedded,
                      QWidget* parent = nullptr);

  // Reads the connections again; a check that is no longer the latest
  // started changes nothing when it answers.
  void check();
  // Asks the host to review the repair of the ticked findings, in the order
  // they are listed. An answer that comes after the ticks changed, or after a
  // newer check or review started, is dropped: the review on screen always
  // belongs to the findings ticked on screen.
  void review();
  // Applies the review on screen.
  void apply();

  // "Repaired N finding(s)."
  static QString repairedText(std::size_t count);
  // "Check complete. N finding(s).", or healthy for none.
  static QString checkedText(std::size_t findings);

  const std::optional<HostSetupHealth>& health() const { return health_; }
  const std::set<std::string>& chosen() const { return chosen_; }
  const std::optional<HostSetupRepair>& repair() const { return repair_; }
  bool checking() const { return checking_; }
  bool applying() const { return applying_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::optional<std::string>& result() const { return result_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // One finding's tick box, by the finding it stands for.
  struct FindingBox {
    std::string id;
    bool repairable = false;
    QCheckBox* box = nullptr;
  };

  // The host calls outlive the page (their tasks belong to the model): an
  // answer reaches the page only while it exists, and a repair's listing of
  // the library happens either way.
  static tasks::Task<void> runCheck(QPointer<HostSetupHealthView> self, EngineClient& client, std::uint64_t check,
                                    std::uint64_t request);
  static tasks::Task<void> runReview(QPointer<HostSetupHealthView> self, EngineClient& client,
                                     std::vector<std::string> ids, std::set<std::string> asked, std::uint64_t check,
                                     std::uint64_t request);
  static tasks::Task<void> runApply(QPointer<HostSetupHealthView> self, LibraryModel& model, EngineClient& client,
                                    HostSetupRepair repair);
  void checked(std::uint64_t check, std::uint64_t request, EngineResult<HostSetupHealth> reply);
  void reviewed(std::set<std::string> asked, std::uint64_t check, std::uint64_t request,
                EngineResult<HostSetupRepair> reply);

  // Whether an answer to the request stamped `request` is still the newest
  // request's, so that it may end `checking`.
  bool latestRequest(std::uint64_t request) const { return request == requests_; }
  void tick(const std::string& id, bool ticked);

  // Rebuilt only when what they show changed, so that a tick box keeps its
  // focus through checks that find the same.
  void showHealth();
  void showReview();
  void tabsFollowTheDrawing();
  // The ticks, the progress and result lines and the buttons.
  void showState();
  // What Check Again or Review Repair found no longer holds.
  void hideCheckResult();

  LibraryModel& model_;
  EngineClient& client_;
  std::function<void()> showWelcome_;
  bool embedded_;

  // Every check and every review takes the next request number; a check also
  // the next check number. An answer applies only while its numbers are
  // current (see check() and review()).
  std::uint64_t requests_ = 0;
  std::uint64_t checks_ = 0;

  InterruptedChangesSection* interrupted_ = nullptr;
  QVBoxLayout* locationsColumn_ = nullptr;
  QWidget* findingsBlock_ = nullptr;
  QVBoxLayout* findingsColumn_ = nullptr;
  QWidget* healthyLabel_ = nullptr;
  std::vector<FindingBox> boxes_;
  QWidget* reviewBlock_ = nullptr;
  QVBoxLayout* reviewActions_ = nullptr;
  QWidget* checkingLine_ = nullptr;
  QWidget* repairingLine_ = nullptr;
  QLabel* checkResultLine_ = nullptr;
  QLabel* errorLine_ = nullptr;
  QLabel* resultLine_ = nullptr;
  QPushButton* checkAgain_ = nullptr;
  QPushButton* showWelcomeButton_ = nullptr;
  QPushButton* reviewRepair_ = nullptr;
  QPushButton* repairButton_ = nullptr;

  std::optional<HostSetupHealth> health_;
  std::set<std::string> chosen_;
  std::optional<HostSetupRepair> repair_;
  bool checking_ = false;
  // The check asked for with "Check Again", and the review asked for with
  // "Review Repair" (by its request number): their answers end the action.
  std::optional<std::uint64_t> askedCheck_;
  std::optional<std::uint64_t> askedReview_;
  bool applying_ = false;
  std::optional<std::string> error_;
  std::optional<std::string> result_;
  // How the buttons' work ends: the short line of what it did, or the
  // refusal, told once; the focus kept on the button or the one in its place.
  ActionOutcome outcome_{this};
};

}  // namespace ruroz
