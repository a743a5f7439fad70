#pragma once
// The first-run welcome that fills the window in place of the library shell:
// what the host found in the Claude, Codex and shared skill folders, that
// nothing was moved, and the ways on (the library, the guide). It reads the
// model only; its actions are a refresh and the end of the welcome.
//
// Object names: "onboardingView", "welcomeTitle", "subtitle", "findingBlock"
// (shown while there is no summary), "findings", "agentCard" (one per agent),
// "copiesStrip", "setupRow", "placesLink" (the unreadable places), "primary"
// (the default button), "lookAround", "onboardingNote"; the sheet of
// unreadable locations is a dialog "unreadableLocations" with "checkAgain"
// and "done".
//
// Inside them: an agent card holds its "agentBadge", "checkmark" (only with
// copies ready), "readyLine" and "setupLine"; the copies strip holds the cells
// "personalCopies" and "managedCopies", each with its "count" and
// "countTitle"; the setup row holds "setupIcon" (its `symbol` property names
// the symbol), "setupTitle" and "setupBody"; the sheet holds "sheetTitle",
// "sheetText" and one "issue" line per location. The guide opens as the
// dialog "guide".
#include <QPointer>
#include <QWidget>

#include "ruroz_app_core/library_model.h"

class QDialog;
class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVariantAnimation;

namespace ruroz {

class SymbolView;

class OnboardingView : public QWidget {
  Q_OBJECT

 public:
  explicit OnboardingView(LibraryModel& model, QWidget* parent = nullptr);
  ~OnboardingView() override;

  // The open sheet of unreadable locations, or null.
  QDialog* issuesSheet() const { return issues_; }
  // The open guide, or null.
  QDialog* guideSheet() const { return guide_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildHero();
  QWidget* buildFindingBlock();
  QWidget* buildFindings();
  QWidget* buildFooter();

  // Shows the model's summary: the page's state, its texts and the button.
  void showSummary();
  void fillAgents(const LibraryDiscovery& summary);
  // Fades `widget` in, unless the desktop turned animations off.
  void fadeIn(QWidget* widget);
  void appeared();
  void openIssues();
  void openGuide();

  LibraryModel& model_;
  QLabel* subtitle_ = nullptr;
  QWidget* findingBlock_ = nullptr;
  QWidget* findings_ = nullptr;
  QHBoxLayout* agentRow_ = nullptr;
  QWidget* copiesStrip_ = nullptr;
  QLabel* personalCount_ = nullptr;
  QLabel* managedCount_ = nullptr;
  SymbolView* setupIcon_ = nullptr;
  QLabel* setupTitle_ = nullptr;
  QLabel* setupBody_ = nullptr;
  QWidget* setupRow_ = nullptr;
  QWidget* placesRow_ = nullptr;
  QPushButton* placesLink_ = nullptr;
  QPushButton* primary_ = nullptr;
  QVariantAnimation* fade_ = nullptr;
  // What the page shows now; the fade runs only when it changes.
  std::optional<bool> hadSummary_;
  std::optional<std::vector<LibraryDiscovery::Agent>> shownAgents_;
  // The page's own sheets, open while set.
  QPointer<QDialog> issues_;
  QPointer<QDialog> guide_;
};

}  // namespace ruroz
