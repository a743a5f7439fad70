#pragma once
// The account corner at the foot of the sidebar: a summary of the
// personal-sync session (`SyncBadge`), the button that shows it and the
// popover it opens, where the user signs in or out and controls sync. Nothing
// here keeps state of its own: every value is made again from the session
// whenever it publishes a change.
#include <QFrame>
#include <QString>
#include <QWidget>
#include <QAbstractButton>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_app_core/account_groups.h"
#include "ruroz_app_core/user_prompts.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_window_shell/style.h"

namespace ruroz {

class PersonalSyncSession;

struct SyncBadge {
  enum class State { unavailable, signedOut, synced, syncing, paused, offline, attention };

  State state = State::signedOut;
  // Present exactly when an account is signed in, even when empty; views
  // choose the signed-in look by it, not by the state.
  std::optional<std::string> name;
  std::optional<Date> lastSynced;

  // Every view shows a state with the same title and symbol, in its tint.
  static QString title(State state);
  static std::string_view icon(State state);
  static Style::Tint tint(State state);

  // The name and the state's title, joined by ", "; the name left out when absent.
  QString accessibilityText() const;

  bool operator==(const SyncBadge&) const = default;
};

namespace AccountProjection {
// The session's summary; the first rule that holds decides (see the .cpp).
SyncBadge badge(const PersonalSyncSession& session);
// The first blank-separated word of the trimmed display name; the trimmed
// text (then empty) when there is none.
std::string firstName(std::string_view displayName);
}  // namespace AccountProjection

namespace ComputerName {
inline constexpr std::string_view fallback = "My Computer";
// The name the system gives, trimmed and cut to 100 user-perceived
// characters; the fallback when nothing is left.
QString from(const QString& systemName);
// This computer's name, sent as the device name at sign-in.
QString current();
}  // namespace ComputerName

// "just now", "N minutes ago", "N hours ago", "yesterday", "N days ago" (one
// of a unit in the singular). A date after `now` counts as just now.
QString relativeDate(Date date, Date now);

// The question both "Sign Out" buttons ask before they act: signing out stops
// sync here at once. Whether the person chose "Sign Out".
struct SignOutQuestion {
  static constexpr auto kTitle = "Sign out on this computer?";
  static constexpr auto kText =
      "Sync stops here until you sign in again. Your skills stay on this computer, and changes not yet sent "
      "are kept.";
  static constexpr auto kSignOut = "Sign Out";
  static constexpr auto kCancel = "Cancel";
  static bool ask(UserPrompts& prompts);
};

// A conflict a sync found: its cloud row on the account page shows the
// notice, and the sidebar tells it wherever the person is, with the skill's
// name first (kTold, %1: the skill's name).
struct ConflictNews {
  static constexpr auto kNotice = "Choose the version to keep in History & Conflicts.";
  static constexpr auto kTold = "Versions of %1 need review.";
};

// What the popover's controls do; the sidebar fills them in and the popover
// sees their outcome only through the session's `busy` and `message`.
struct AccountPopoverActions {
  std::function<void(const QString& deviceName)> signIn;
  std::function<void()> cancelSignIn;
  std::function<void()> signOut;
  std::function<void()> syncNow;
  std::function<void()> pause;
  std::function<void()> resume;
  std::function<void()> showDetails;
};

// The account section (signed in or out), the last action's message, then
// the service's web pages, opened through the desktop.
class AccountPopover : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 320;

  AccountPopover(SyncBadge badge, bool busy, std::optional<std::string> message, AccountPopoverActions actions,
                 std::shared_ptr<Desktop> desktop = systemDesktop(), QWidget* parent = nullptr);

  const SyncBadge& badge() const { return badge_; }
  // Its texts in reading order, as sentences: the heading, what it says of
  // the account and the last action's message. A screen reader hears them
  // as the description of the control that takes the focus.
  QString spokenText() const;

 protected:
  // Return presses the prominent button once no focused button took it.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* signedIn(bool busy);
  QWidget* signedOut(bool busy);
  QWidget* links();

  SyncBadge badge_;
  AccountPopoverActions actions_;
  std::shared_ptr<Desktop> desktop_;
};

// The button in the account corner: the avatar with a status dot once signed
// in, the name (or "Not signed in") over the state's title, and a chevron.
// A click toggles `showPopover`, which the sidebar mirrors into the model;
// while it is true the popover hangs below the button in a popup frame, and
// dismissing that frame sets it back to false.
class AccountStatusButton : public QAbstractButton {
  Q_OBJECT

 public:
  using PopoverFactory = std::function<AccountPopover*()>;

  static constexpr std::string_view toolTipText = "Account and Zevaved Sync";
  static constexpr std::string_view accessibleNameText = "Account and sync";
  static constexpr std::string_view accessibleHintText = "Shows sign-in, sync details and devices";

  AccountStatusButton(SyncBadge badge, PopoverFactory popover, QWidget* parent = nullptr);
  ~AccountStatusButton() override;

  const SyncBadge& badge() const { return badge_; }
  void setBadge(SyncBadge badge);
  bool showPopover() const { return showPopover_; }
  // Opens or closes the popover to match; the open one's content is made
  // afresh by refreshPopover().
  void setShowPopover(bool show);
  void refreshPopover();
  // The open popup frame; null while closed.
  QFrame* popoverFrame() const { return frame_; }

  QSize sizeHint() const override;

 signals:
  void showPopoverChanged(bool show);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void openFrame();
  void closeFrame();

  SyncBadge badge_;
  PopoverFactory popover_;
  bool showPopover_ = false;
  QFrame* frame_ = nullptr;
};

}  // namespace ruroz
