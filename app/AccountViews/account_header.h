#pragma once
// The top of the account page: the account header (signed in, or the
// sign-in form), the lines under it (the session's message, the connection
// row, "Your Groups" and the two warnings), and the box that reviews the
// work an earlier sign-in left on this computer. Every control calls one
// operation of the session or the library and returns at once.
#include <QGroupBox>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

#include "ruroz_native_account/personal_sync_session.h"

namespace ruroz {

class AccountOutcome;
class LibraryModel;

class AccountHeader : public QWidget {
  Q_OBJECT

 public:
  static constexpr auto kPrivateLibrary = "Your private skill library";
  static constexpr auto kManageAccount = "Manage Account in Browser \u2197";
  static constexpr auto kSignOut = "Sign Out";
  static constexpr auto kSignedOutTitle = "Your skills, on every computer";
  static constexpr auto kSignedOutText =
      "Sign in, then choose the skills to keep in sync. Signing in never uploads or installs a skill for you.";
  static constexpr auto kDeviceName = "This computer\u2019s name";
  static constexpr auto kDeviceNameTip = "How this computer appears in your devices. You can rename it later.";
  static constexpr auto kSignIn = "Sign In";
  static constexpr auto kCancel = "Cancel";
  static constexpr auto kUnavailable = "Account sync unavailable";
  static constexpr auto kUnavailableText = "Keep reading, editing and managing skills locally. No account is required.";
  static constexpr auto kCheckConnection = "Check Connection";
  static constexpr auto kClearSignIn = "Clear Local Sign-In";
  // A connection check that ends without a message of the session's own.
  static constexpr auto kConnectionChecked = "Zevaved reached the service.";
  // The ends of a sign-in (%1: the account's name) and of a sign-out.
  static constexpr auto kSignedInAs = "Signed in as %1.";
  static constexpr auto kSignedOut = "Signed out. Your skills stay on this computer.";
  static constexpr auto kYourGroups = "Your Groups";
  static constexpr auto kGroupsTip = "Each group you belong to is listed in the sidebar";
  static constexpr auto kGroupDetach =
      "This computer didn\u2019t finish disconnecting from your groups. Your local files are safe. Review recovery "
      "before signing in again.";
  // The most user-perceived characters a device name may have.
  static constexpr int kDeviceNameLimit = 100;

  // The device name field starts from this computer's name.
  AccountHeader(PersonalSyncSession& account, LibraryModel& library, QWidget* parent = nullptr);

  // The device name field's text, as typed.
  QString deviceName() const;

  // A name can be sent: something left after trimming white space and line
  // breaks, and at most the limit of user-perceived characters as typed.
  static bool acceptableDeviceName(const QString& name);

 private:
  QWidget* makeSignedIn();
  QWidget* makeSignedOut();
  void makeLines(QLayout* column);
  void showForm();
  void showLines();
  void updateEnabled();
  // Gives the focus back to "Sign In" (the name field while it cannot be
  // pressed) from "Cancel" once a sign-in ended, and hides "Cancel".
  void focusBackFromCancel();

  PersonalSyncSession& account_;
  LibraryModel& library_;

  QWidget* signedIn_ = nullptr;
  QLabel* accountName_ = nullptr;
  QWidget* signedOut_ = nullptr;
  QWidget* signInRow_ = nullptr;
  QLineEdit* deviceName_ = nullptr;
  QPushButton* manageAccount_ = nullptr;
  QPushButton* signIn_ = nullptr;
  QProgressBar* signInProgress_ = nullptr;
  QPushButton* cancelSignIn_ = nullptr;
  QWidget* unavailable_ = nullptr;

  QWidget* messageLine_ = nullptr;
  QLabel* message_ = nullptr;
  AccountOutcome* outcome_ = nullptr;
  QWidget* connectionRow_ = nullptr;
  QPushButton* checkConnection_ = nullptr;
  QPushButton* clearSignIn_ = nullptr;
  // While a check asked for with "Check Connection" runs, and its answer
  // when the session has none to show.
  bool checking_ = false;
  std::optional<QString> checked_;
  QPushButton* yourGroups_ = nullptr;
  QLabel* groupDetach_ = nullptr;
  QWidget* cleanupLine_ = nullptr;
};

// "Review this computer’s earlier sign-in": the counts of the preserved work
// and the button that keeps it.
class EarlierSignInBox : public QGroupBox {
  Q_OBJECT

 public:
  static constexpr auto kTitle = "Review this computer\u2019s earlier sign-in";
  static constexpr auto kEarlierSignIn = "Earlier sign-in: ";
  static constexpr auto kKeep = "Keep Earlier Changes and Continue";
  static constexpr auto kSentenceStart = "This computer kept ";
  static constexpr auto kSentenceChanges = " unsent changes, ";
  static constexpr auto kSentenceChange = " unsent change, ";
  static constexpr auto kSentencePublishing = " publishing actions and ";
  static constexpr auto kSentencePublishingOne = " publishing action and ";
  static constexpr auto kSentenceSkill = " synced skill";
  static constexpr auto kSentenceSkills = " synced skills";
  static constexpr auto kSentenceEnd =
      " from its earlier sign-in. They stay safe on this computer and aren\u2019t sent automatically. "
      "Continue to keep them, then review each skill before it syncs again.";

  explicit EarlierSignInBox(PersonalSyncSession& account, QWidget* parent = nullptr);

  // "This computer kept <changes> unsent changes, …" for the counts.
  static QString sentence(const PersonalSyncSession::RecoverySummary& summary);

 private:
  void showReview();

  PersonalSyncSession& account_;
  QLabel* sentence_ = nullptr;
  QLabel* device_ = nullptr;
  QPushButton* keep_ = nullptr;
};

}  // namespace ruroz
