#include "account_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include <utility>

#include "account_buttons.h"
#include "account_outcome.h"
#include "brand.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/system_account_browser.h"
#include "ruroz_skill_core/qt_text.h"
#include "ruroz_window_shell/account_shell.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "ruroz_window_shell/symbols.h"
#include "ruroz_window_shell/telling.h"

namespace ruroz {

namespace {

// The page puts this much between its items; the lines under the header are
// items of their own there.
constexpr int kHeaderLineSpacing = 22;
constexpr int kHeaderSpacing = 12;
constexpr int kNameSpacing = 4;
constexpr int kHeaderRowSpacing = 8;
constexpr int kSymbolGap = 6;
constexpr int kFieldWidth = 280;
constexpr int kHeaderProgressWidth = 60;
constexpr int kBoxSpacing = 12;
constexpr int kBoxPadding = 8;

QLabel* secondary(const char* text, const char* name) {
  auto* label = plainLabel(qtext(text), name);
  label->setWordWrap(true);
  Style::setLabelColor(label, Style::Label::secondary);
  return label;
}

// A symbol before a wrapping text, both at the top of the line; the symbol
// as tall as one line of the text's font.
QWidget* symbolLine(std::string_view symbol, QLabel* text, Style::Tint tint) {
  auto* line = new QWidget;
  auto* layout = flushRow(line, kSymbolGap);
  const int side = QFontMetrics(text->font()).height();
  auto* mark = new SymbolView(symbol, side, tint, line);
  mark->setFixedSize(side, side);
  layout->addWidget(mark, 0, Qt::AlignTop);
  layout->addWidget(text, 1);
  return line;
}

QProgressBar* smallProgress(const char* name, const char* accessibleName) {
  auto* bar = new BusyIndicator;
  bar->setObjectName(name);
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedWidth(kHeaderProgressWidth);
  bar->setAccessibleName(qtext(accessibleName));
  return bar;
}

Style::Tint orange() {
  return [](const QPalette& palette) { return Brand::attention(palette); };
}

qsizetype graphemeCount(const QString& text) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  qsizetype count = 0;
  while (graphemes.toNextBoundary() != -1) ++count;
  return count;
}

}  // namespace

// --- The account header -----------------------------------------------------------

AccountHeader::AccountHeader(PersonalSyncSession& account, LibraryModel& library, QWidget* parent)
    : QWidget(parent), account_(account), library_(library) {
  setObjectName("accountHeader");
  auto* lines = flushColumn(this, kHeaderLineSpacing);
  signedIn_ = makeSignedIn();
  signedOut_ = makeSignedOut();
  lines->addWidget(signedIn_);
  lines->addWidget(signedOut_);
  makeLines(lines);

  connect(&account_, &PersonalSyncSession::identityChanged, this, [this] {
    showForm();
    showLines();
  });
  connect(&account_, &PersonalSyncSession::availableChanged, this, [this] { showForm(); });
  connect(&account_, &PersonalSyncSession::busyChanged, this, [this] { updateEnabled(); });
  connect(&account_, &PersonalSyncSession::messageChanged, this, [this] { showLines(); });
  connect(&account_, &PersonalSyncSession::groupsAvailableChanged, this, [this] { showLines(); });
  connect(&account_, &PersonalSyncSession::groupDetachWarningChanged, this, [this] { showLines(); });
  connect(&account_, &PersonalSyncSession::cleanupWarningChanged, this, [this] { showLines(); });
  showForm();
  showLines();
}

QString AccountHeader::deviceName() const { return deviceName_->text(); }

bool AccountHeader::acceptableDeviceName(const QString& name) {
  return !name.trimmed().isEmpty() && graphemeCount(name) <= kDeviceNameLimit;
}

QWidget* AccountHeader::makeSignedIn() {
  auto* form = new QWidget;
  form->setObjectName("signedInHeader");
  auto* layout = flushRow(form, kHeaderRowSpacing);

  auto* names = new QVBoxLayout;
  names->setSpacing(kNameSpacing);
  accountName_ = plainLabel(QString(), "accountName", Style::font(Style::Text::title3, QFont::DemiBold));
  // The account's name is a Tab stop, heard with what it holds.
  accountName_->setFocusPolicy(Qt::TabFocus);
  accountName_->setAccessibleDescription(qtext(kPrivateLibrary));
  names->addWidget(accountName_);
  auto* library = plainLabel(qtext(kPrivateLibrary), "privateLibrary");
  Style::setLabelColor(library, Style::Label::secondary);
  names->addWidget(library);
  layout->addLayout(names);
  layout->addStretch(1);

  auto* manage = manageAccount_ = accountButton(kManageAccount, "manageAccount");
  manage->setFlat(true);
  manage->setCursor(Qt::PointingHandCursor);
  manage->setToolTip(AccountConfiguration::managementURL().toString());
  manage->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; color: palette(link); }"));
  // The opener returns once the desktop has taken the address.
  connect(manage, &QPushButton::clicked, this,
          [] { SystemAccountBrowser::openInDefaultBrowser(AccountConfiguration::managementURL()); });
  layout->addWidget(manage, 0, Qt::AlignTop);

  auto* signOut = accountButton(kSignOut, "signOut");
  connect(signOut, &QPushButton::clicked, this, [this, signOut] {
    const QPointer<AccountHeader> alive(this);
    const auto& prompts = library_.options().prompts;
    const bool confirmed = prompts && SignOutQuestion::ask(*prompts);
    // The question waits in an event loop of its own, long enough for the
    // page to go away.
    if (!alive || !confirmed) return;
    outcome_->begin(signOut, [] { return QString::fromUtf8(kSignedOut); });
    account_.signOut();
  });
  layout->addWidget(signOut, 0, Qt::AlignTop);
  return form;
}

QWidget* AccountHeader::makeSignedOut() {
  auto* form = new QWidget;
  form->setObjectName("signedOutHeader");
  auto* layout = flushColumn(form, kHeaderSpacing);
  layout->addWidget(
      plainLabel(qtext(kSignedOutTitle), "signedOutTitle", Style::font(Style::Text::title2, QFont::DemiBold)));
  layout->addWidget(secondary(kSignedOutText, "signedOutText"));

  signInRow_ = new QWidget;
  signInRow_->setObjectName("signInRow");
  auto* fields = flushRow(signInRow_, kHeaderRowSpacing);
  auto* fieldTitle = plainLabel(qtext(kDeviceName), "deviceNameLabel");
  fields->addWidget(fieldTitle, 0, Qt::AlignVCenter);
  deviceName_ = new QLineEdit(ComputerName::current());
  fieldTitle->setBuddy(deviceName_);
  deviceName_->setObjectName("deviceName");
  deviceName_->setPlaceholderText(qtext(kDeviceName));
  deviceName_->setAccessibleName(qtext(kDeviceName));
  deviceName_->setToolTip(qtext(kDeviceNameTip));
  deviceName_->setMaximumWidth(kFieldWidth);
  connect(deviceName_, &QLineEdit::textChanged, this, [this] { updateEnabled(); });
  // Wide up to its limit; the row's space beyond that goes to the end.
  fields->addWidget(deviceName_, kFieldWidth, Qt::AlignVCenter);

  signIn_ = accountButton(kSignIn, "signIn");
  signIn_->setDefault(true);
  connect(signIn_, &QPushButton::clicked, this, [this] {
    outcome_->begin(signIn_, [this] {
      return account_.identity() ? QString::fromUtf8(kSignedInAs).arg(qtext(account_.identity()->displayName))
                                 : QString();
    });
    // Signed in, the focus goes to the signed-in form's first control, never
    // to "Sign Out", one key from undoing it.
    outcome_->handOnTo(manageAccount_);
    // The name goes as typed: the host keeps what the user wrote.
    account_.signIn(deviceName_->text().toStdString(), AccountGrant::standard);
  });
  fields->addWidget(signIn_, 0, Qt::AlignVCenter);
  signInProgress_ = smallProgress("signInProgress", kSignIn);
  fields->addWidget(signInProgress_, 0, Qt::AlignVCenter);
  cancelSignIn_ = accountButton(kCancel, "cancelSignIn");
  connect(cancelSignIn_, &QPushButton::clicked, this, [this] { account_.cancelSignIn(); });
  fields->addWidget(cancelSignIn_, 0, Qt::AlignVCenter);
  fields->addStretch(1);
  layout->addWidget(signInRow_);

  unavailable_ = new QWidget;
  unavailable_->setObjectName("unavailableForm");
  auto* explained = flushColumn(unavailable_, kNameSpacing);
  auto* title = plainLabel(qtext(kUnavailable), "unavailable", Style::Text::headline);
  explained->addWidget(symbolLine("cloud.slash", title, {}));
  explained->addWidget(secondary(kUnavailableText, "unavailableText"));
  layout->addWidget(unavailable_);
  return form;
}

void AccountHeader::makeLines(QLayout* lines) {
  message_ = secondary("", "accountMessage");
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  messageLine_ = symbolLine("info.circle", message_, Style::label(Style::Label::secondary));
  messageLine_->setObjectName("accountMessageLine");
  lines->addWidget(messageLine_);
  // The page's result line: every work button of the page ends on it.
  outcome_ = new AccountOutcome(account_, messageLine_);

  connectionRow_ = new QWidget;
  connectionRow_->setObjectName("connectionRow");
  auto* connection = flushRow(connectionRow_, kHeaderRowSpacing);
  checkConnection_ = accountButton(kCheckConnection, "checkConnection");
  // The session runs the start as a task of its own; the button returns.
  connect(checkConnection_, &QPushButton::clicked, this, [this] {
    checking_ = !account_.busy();
    checked_.reset();
    outcome_->begin(checkConnection_, [this] { return checked_.value_or(QString()); });
    (void)account_.checkConnection();
  });
  connection->addWidget(checkConnection_);
  clearSignIn_ = accountButton(kClearSignIn, "clearSignIn");
  connect(clearSignIn_, &QPushButton::clicked, this, [this] {
    outcome_->begin(clearSignIn_, [] { return QString::fromUtf8(kSignedOut); });
    account_.signOut();
  });
  connection->addWidget(clearSignIn_);
  connection->addStretch(1);
  lines->addWidget(connectionRow_);

  yourGroups_ = accountButton(kYourGroups, "yourGroups");
  yourGroups_->setToolTip(qtext(kGroupsTip));
  connect(yourGroups_, &QPushButton::clicked, this, [this] { library_.showGroups(); });
  lines->addWidget(yourGroups_);
  lines->setAlignment(yourGroups_, Qt::AlignLeft);

  groupDetach_ = plainLabel(qtext(kGroupDetach), "groupDetachWarning");
  groupDetach_->setWordWrap(true);
  groupDetach_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  Style::setTextColor(groupDetach_, orange());
  lines->addWidget(groupDetach_);

  auto* cleanup = plainLabel(qtext(PersonalSyncSession::cleanupWarningText), "cleanupWarning");
  cleanup->setWordWrap(true);
  Style::setTextColor(cleanup, orange());
  cleanupLine_ = symbolLine("exclamationmark.shield", cleanup, orange());
  cleanupLine_->setObjectName("cleanupWarningLine");
  lines->addWidget(cleanupLine_);
}

void AccountHeader::showForm() {
  const bool signedIn = account_.identity().has_value();
  if (signedIn) accountName_->setText(qtext(account_.identity()->displayName));
  // A sign-in that ends with the focus in the form it hides hands the focus
  // to the signed-in form's first control, never to "Sign Out", one key from
  // undoing it.
  (signedIn ? signedIn_ : signedOut_)->setVisible(true);
  signInRow_->setVisible(account_.available());
  unavailable_->setVisible(!account_.available());
  if (!signedIn && deviceName_->isVisible()) handFocus(signedIn_, deviceName_);
  // Handed on before the form goes: Qt would pass it through the next stops
  // of the chain, "Sign Out" among them, which a screen reader would say.
  if (signedIn) handFocus(signedOut_, manageAccount_);
  (signedIn ? signedOut_ : signedIn_)->setVisible(false);
  // Signed out from the alert that asked first: the signed-out form shows
  // as the alert closes, and is not read as the page's text before
  // "Signed out."
  if (!signedIn) readsWhereItStandsWhileAway(signedOut_);
  updateEnabled();
}

void AccountHeader::showLines() {
  const auto& message = account_.message();
  if (message) checked_.reset();
  // The session's message; a check's own result is Check Connection's
  // answer, shown once by the outcome, and goes with the next result.
  const QString said = message ? qtext(*message) : QString();
  // Shown and told as it comes, wherever the focus is; the answer to a
  // button of the page once its operation ended.
  outcome_->show(said);
  // And heard again with "Sign In", where the focus is when a sign-in ends.
  signIn_->setAccessibleDescription(said);

  const bool signedIn = account_.identity().has_value();
  // The row stays while the focus is in it (a check it started clears the
  // message until its answer), so that it does not go from under the keys.
  QWidget* focus = window()->focusWidget();
  const bool focusedRow = focus && connectionRow_->isAncestorOf(focus) && connectionRow_->isVisible();
  connectionRow_->setVisible(account_.configuration().enabled() && (signedIn || message || focusedRow));
  clearSignIn_->setVisible(!signedIn);
  yourGroups_->setVisible(account_.showsGroups());
  groupDetach_->setVisible(account_.groupDetachWarning());
  cleanupLine_->setVisible(account_.cleanupWarning());
}

void AccountHeader::updateEnabled() {
  const bool busy = account_.busy();
  // The focus stays in the sign-in row: a control that is disabled or
  // hidden with the focus would hand it to the next control of the window,
  // out of the page. "Cancel" takes it from "Sign In" while a sign-in runs,
  // and gives it back once the sign-in ended.
  const bool focusedSignIn = window()->focusWidget() == signIn_;
  if (busy) cancelSignIn_->setVisible(true);
  if (busy && focusedSignIn) cancelSignIn_->setFocus(Qt::OtherFocusReason);
  signIn_->setEnabled(!busy && acceptableDeviceName(deviceName_->text()));
  if (!busy && window()->focusWidget() == cancelSignIn_) {
    // After the session's other changes of this moment, its message among
    // them: the focus then arrives on "Sign In" with the message to speak.
    QMetaObject::invokeMethod(this, &AccountHeader::focusBackFromCancel, Qt::QueuedConnection);
  } else if (!busy) {
    cancelSignIn_->setVisible(false);
  }
  signInProgress_->setVisible(busy);
  if (!busy && std::exchange(checking_, false) && !account_.message()) {
    // Told where the focus stayed, on "Check Connection". Success only for
    // an answer of the service itself: the host alone answering, with the
    // service down or no network, names the cause instead.
    const auto& unreached = account_.serviceUnreached();
    checked_ = unreached ? qtext(*unreached) : QString::fromUtf8(kConnectionChecked);
    showLines();
  }
  checkConnection_->setEnabled(!busy);
  clearSignIn_->setEnabled(!busy);
}

void AccountHeader::focusBackFromCancel() {
  if (account_.busy()) return;
  if (window()->focusWidget() == cancelSignIn_)
    (signIn_->isEnabled() ? static_cast<QWidget*>(signIn_) : deviceName_)->setFocus(Qt::OtherFocusReason);
  cancelSignIn_->setVisible(false);
}

// --- The earlier sign-in ----------------------------------------------------------

EarlierSignInBox::EarlierSignInBox(PersonalSyncSession& account, QWidget* parent)
    : QGroupBox(qtext(kTitle), parent), account_(account) {
  setObjectName("earlierSignIn");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kBoxPadding, kBoxPadding, kBoxPadding, kBoxPadding);
  layout->setSpacing(kBoxSpacing);

  sentence_ = plainLabel(QString(), "earlierSentence");
  sentence_->setWordWrap(true);
  layout->addWidget(sentence_);
  QFont monospaced = Style::monospacedFont();
  monospaced.setPointSizeF(Style::font(Style::Text::caption).pointSizeF());
  device_ = plainLabel(QString(), "earlierDevice", monospaced);
  layout->addWidget(device_);
  keep_ = accountButton(kKeep, "keepEarlierChanges");
  connect(keep_, &QPushButton::clicked, this, [this] {
    // Ends on the page's result line: the session's word once the review is
    // kept (the box then goes, and the focus to its nearest neighbour), or
    // the cause, the focus kept on the button.
    if (auto* outcome = AccountOutcome::of(this))
      outcome->begin(keep_, {}, [this](const std::string&) { return !account_.deviceRecovery(); });
    account_.approveDeviceRecovery();
  });
  layout->addWidget(keep_, 0, Qt::AlignLeft);

  connect(&account_, &PersonalSyncSession::deviceRecoveryChanged, this, [this] { showReview(); });
  connect(&account_, &PersonalSyncSession::busyChanged, this,
          [this] { setEnabledKeepingFocus(keep_, !account_.busy()); });
  showReview();
}

QString EarlierSignInBox::sentence(const PersonalSyncSession::RecoverySummary& summary) {
  // Each count with its noun in the number it takes: "1 unsent change".
  auto count = [](auto n, const char* one, const char* many) {
    return QString::number(n) + qtext(n == 1 ? one : many);
  };
  return qtext(kSentenceStart) + count(summary.changes, kSentenceChange, kSentenceChanges) +
         count(summary.publishing, kSentencePublishingOne, kSentencePublishing) +
         count(summary.skills, kSentenceSkill, kSentenceSkills) + qtext(kSentenceEnd);
}

void EarlierSignInBox::showReview() {
  // The summary is present exactly while the review is; without one the box
  // keeps nothing of an earlier review.
  const auto summary = account_.deviceRecoverySummary();
  const auto& review = account_.deviceRecovery();
  // What the earlier sign-in kept is told as the review comes (the end of
  // the sign-in that found it, or of a status read): the box shows it
  // where no control of it has the focus.
  const QString kept = summary ? sentence(*summary) : QString();
  if (!kept.isEmpty() && kept != sentence_->text()) notifyAsItChanges(sentence_, kept);
  sentence_->setText(kept);
  device_->setText(review ? qtext(kEarlierSignIn) + qtext(review->previousAccount().deviceID()) : QString());
  setEnabledKeepingFocus(keep_, !account_.busy());
}

}  // namespace ruroz
