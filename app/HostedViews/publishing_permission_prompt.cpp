#include "publishing_permission_prompt.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "account_outcome.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/focus_keeping.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {

namespace {

constexpr char kHeading[] = "Allow publishing";
constexpr char kSignedInText[] =
    "To publish skills, allow Zevaved to publish on your behalf. You\u2019ll confirm in your browser. Your library "
    "and synced skills stay as they are.";
constexpr char kAllow[] = "Allow Publishing\u2026";
constexpr char kSignedOutText[] =
    "Sign in to publish skills to the community. You\u2019ll confirm in your browser. Your skills on this computer "
    "stay as they are.";
constexpr char kSignIn[] = "Sign In to Publish\u2026";
constexpr char kNote[] = "Nothing is published until you choose a skill, preview it and confirm here.";

}  // namespace

PublishingPermissionPrompt::PublishingPermissionPrompt(PersonalSyncSession& account, QWidget* parent)
    : QWidget(parent), account_(account) {
  setObjectName(QStringLiteral("permissionPrompt"));
  auto* column = flushColumn(this, 12);
  column->addWidget(plainLabel(QString::fromUtf8(kHeading), "allowHeading", Style::Text::headline, this));
  text_ = plainLabel(QString(), "allowText", this);
  text_->setWordWrap(true);
  column->addWidget(text_);

  // Both continue in the browser: the upgrade of this sign-in, or a new
  // sign-in that asks for the publishing permission at once.
  allow_ = new QPushButton(QString::fromUtf8(kAllow), this);
  allow_->setObjectName(QStringLiteral("allowPublishing"));
  allow_->setDefault(true);
  connect(allow_, &QPushButton::clicked, this, [this] {
    if (auto* outcome = AccountOutcome::of(this)) {
      // The browser's answer ends it: on, or not turned on (the refusal).
      outcome->begin(allow_, [] { return qtext(PersonalSyncSession::publishingEnabled); },
                     [](const std::string& message) { return message == PersonalSyncSession::publishingEnabled; });
      if (successor_) outcome->handOnTo(successor_());
    }
    account_.enablePublishing();
  });
  column->addWidget(allow_, 0, Qt::AlignLeft);
  signIn_ = new QPushButton(QString::fromUtf8(kSignIn), this);
  signIn_->setObjectName(QStringLiteral("signInToPublish"));
  signIn_->setDefault(true);
  connect(signIn_, &QPushButton::clicked, this,
          [this] { account_.signIn(std::string(kDeviceName), AccountGrant::publishing); });
  column->addWidget(signIn_, 0, Qt::AlignLeft);

  auto* note = plainLabel(QString::fromUtf8(kNote), "allowNote", Style::Text::caption, this);
  note->setWordWrap(true);
  Style::setTextColor(note, Style::label(Style::Label::secondary));
  column->addWidget(note);

  connect(&account_, &PersonalSyncSession::changed, this, &PublishingPermissionPrompt::redraw);
  redraw();
}

void PublishingPermissionPrompt::tellSignedOut() {
  redraw();
  if (!isVisible() || !signIn_->isVisible()) return;
  // Heard with no word of what was answered before.
  signIn_->setAccessibleDescription(QString());
  // Kept while it is off: the sign-out's own work makes the session busy.
  focusAfresh(this, signIn_->objectName());
  notifyAsItChanges(text_, text_->text(), true);
}

void PublishingPermissionPrompt::redraw() {
  const bool signedIn = account_.identity().has_value();
  const bool idle = !account_.busy() && account_.available();
  text_->setText(QString::fromUtf8(signedIn ? kSignedInText : kSignedOutText));
  allow_->setVisible(signedIn);
  // Turned off while the session works, keeping the focus: the button the
  // prompt gave it (after a sign-out) keeps it.
  setEnabledKeepingFocus(allow_, idle);
  signIn_->setVisible(!signedIn);
  // A new sign-in waits until this computer has left its groups.
  setEnabledKeepingFocus(signIn_, idle && !account_.groupDetachWarning());
}

}  // namespace ruroz
