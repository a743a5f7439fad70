#pragma once
// The General tab's "Zevaved Sync" section: one switch that installs or
// removes the per-user background service of the `zevaved` program shipped
// beside the app, and who owns the service when another installation set it
// up. The service's state is read each time the section is shown; a change
// runs to its end even when the section goes away.
//
// Object names: the section "backgroundSync" (a QGroupBox), "keepSyncing"
// (QCheckBox), "syncCaption", "syncError".
#include <QGroupBox>
#include <QPointer>
#include <cstdint>
#include <optional>
#include <string>

#include "ruroz_engine_client/main_tasks.h"
#include "ruroz_native_account/account_failure.h"
#include "ruroz_native_account/background_sync_service.h"
#include "ruroz_window_shell/action_outcome.h"

class QCheckBox;
class QLabel;

namespace ruroz {

class BackgroundSyncSection : public QGroupBox {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Zevaved Sync";
  static constexpr auto kToggle = "Keep syncing when Zevaved is closed";
  static constexpr auto kCaption =
      "Zevaved starts a small background helper when you log in, so your skills stay in sync even when this window "
      "is closed. It never uploads or installs anything without your review.";
  static constexpr auto kOwnerPrefix = "Background sync is already set up by ";
  static constexpr auto kOwnerSuffix =
      ", which keeps your skills in sync for this computer. Turn it off there to manage it here.";
  static constexpr auto kMoveToApplications =
      "Move Zevaved to your Applications folder, then turn background sync on again.";
  static constexpr auto kUnsupported =
      "Background sync isn\u2019t available for this copy of Zevaved on this computer. Your skills still sync while "
      "Zevaved is open.";
  static constexpr auto kOtherInstallation =
      "Another installation of Zevaved already runs background sync on this computer, so nothing was changed.";
  static constexpr auto kCouldNotStart =
      "Zevaved couldn\u2019t start background sync, so it was turned off again. Your skills still sync while Zevaved "
      "is open.";
  static constexpr auto kCouldNotCheck =
      "Zevaved couldn\u2019t check background sync. Your skills still sync while Zevaved is open.";

  explicit BackgroundSyncSection(BackgroundSyncService service, QWidget* parent = nullptr);

  // Installs (`enabled`) or removes the service; after a failure the state
  // is read again. The work belongs to the application, not the section, so
  // it runs to its end when the section goes; one change at a time.
  void change(bool enabled);
  // The section's text for a failure of the service tool.
  static std::string report(const EngineError& error);

  const std::optional<BackgroundSyncService::State>& state() const { return state_; }
  bool working() const { return working_; }
  const std::optional<std::string>& error() const { return error_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  using State = BackgroundSyncService::State;

  static tasks::Task<void> runCheck(BackgroundSyncSection* self, BackgroundSyncService service, std::uint64_t asked);
  static tasks::Task<void> runChange(QPointer<BackgroundSyncSection> self, BackgroundSyncService service, bool enabled);
  void showFailure(const EngineError& error);
  void finishChange();
  void render();

  BackgroundSyncService service_;
  std::optional<BackgroundSyncService::State> state_;
  bool working_ = false;
  // What the change under way asked for: the service on, or off.
  bool asked_ = false;
  std::optional<std::string> error_;
  // Counts the starts and ends of changes: a check asked before the latest
  // of them holds a state that change has since replaced.
  std::uint64_t changes_ = 0;

  QCheckBox* toggle_ = nullptr;
  QLabel* caption_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  // How a change of the box ends: its failure on the error line, the focus
  // kept on the box.
  ActionOutcome outcome_{this};

  // The first check's tasks end with the section.
  tasks::TaskScope tasks_{this};
};

}  // namespace ruroz
