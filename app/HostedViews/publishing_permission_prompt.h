#pragma once
// The panel the publication sheet shows in place of its form while the
// sign-in lacks the publishing permission: it upgrades the sign-in, or signs
// in asking for it; both continue in the browser.
//
// Object names: "allowHeading", "allowText" (the signed-in or signed-out
// sentence), "allowPublishing" (signed in), "signInToPublish" (signed out),
// "allowNote".
#include <QWidget>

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

 private:
  void redraw();

  PersonalSyncSession& account_;
  QLabel* text_ = nullptr;
  QPushButton* allow_ = nullptr;
  QPushButton* signIn_ = nullptr;
};

}  // namespace ruroz
