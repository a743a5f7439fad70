#pragma once
// The panel the publication sheet shows in place of its form while the
// sign-in lacks the publishing permission: it upgrades the sign-in, or signs
// in asking for it; both continue in the browser.
//
// Object names: "allowHeading", "allowText" (the signed-in or signed-out
// sentence), "allowPublishing" (signed in), "signInToPublish" (signed out),
// "allowNote".
#include <QWidget>
#include <functional>

#include "ruroz_native_account/personal_sync_session.h"

class QLabel;
class QPushButton;

namespace ruroz {

class PublishingPermissionPrompt : public QWidget {
  Q_OBJECT

 public:
  // The device name a sign-in from the prompt gives this computer.
  static constexpr std::string_view kDeviceName = "My Computer";

  explicit PublishingPermissionPrompt(PersonalSyncSession& account, QWidget* parent = nullptr);

  // Where the focus goes once the permission is given and the prompt gives
  // way (the form's first control); the result is told on the result line
  // of the place that holds the prompt (AccountOutcome).
  void handOnTo(std::function<QWidget*()> successor) { successor_ = std::move(successor); }
  // Signed out while the prompt shows: its words for a signed-out computer
  // are told once, and the focus goes to Sign In to Publish….
  void tellSignedOut();

 private:
  void redraw();

  PersonalSyncSession& account_;
  QLabel* text_ = nullptr;
  QPushButton* allow_ = nullptr;
  QPushButton* signIn_ = nullptr;
  std::function<QWidget*()> successor_;
};

}  // namespace ruroz
