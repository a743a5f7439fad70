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
#include <QWidget>

#include "ruroz_app_core/library_model.h"

namespace ruroz {

class OnboardingView : public QWidget {
  Q_OBJECT

 public:
  explicit OnboardingView(LibraryModel& model, QWidget* parent = nullptr);

 private:
  LibraryModel& model_;
};

}  // namespace ruroz
