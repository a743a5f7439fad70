#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>

#include "account_ids.h"
#include "brand.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_window_shell/account_shell.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"

using namespace ruroz;
using account_ids::kAccount;
using account_ids::kDevice;
using State = SyncBadge::State;
using namespace std::chrono_literals;

namespace {

const Date kCompleted = fromReferenceSeconds(800'000'000);

// What the session's status holds, when it has one.
struct StatusCase {
  bool paused = false;
  bool running = false;
  std::optional<std::string> failureCode;
  std::optional<std::optional<std::string>> pending;  // one operation, with this blocked reason
  std::optional<SyncSkillStatus> skill;
  std::optional<std::string> retained;  // one retained operation, with this blocked reason
};

SyncEngineStatus status(const StatusCase& c) {
  std::vector<SyncSkillState> skills;
  if (c.skill) skills.emplace_back("cloud-1", std::nullopt, true, SyncBase(1, "rev-1"), std::nullopt, std::nullopt,
                                   std::nullopt, *c.skill);
  std::vector<SyncPendingOperation> pending;
  if (c.pending)
    pending.emplace_back("op-1", "cloud-1", SyncPendingOperation::Kind::content, SyncBase(), std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::vector<std::string>{}, 0, false, *c.pending);
  std::vector<SyncPendingOperation> retained;
  if (c.retained)
    retained.emplace_back("op-2", "cloud-1", SyncPendingOperation::Kind::content, SyncBase(), std::nullopt,
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                          std::vector<std::string>{}, 0, false, *c.retained);
  return SyncEngineStatus(*SyncAccount::create(kAccount, kDevice), c.paused, c.running, std::move(skills), {},
                          std::move(pending), std::move(retained), kCompleted, c.failureCode, std::nullopt);
}

tasks::Task<AppResult<void>> longWait() {
  const bool waited = co_await tasks::delay(std::chrono::minutes(1));
  (void)waited;
  co_return succeeded;
}

std::unique_ptr<PersonalSyncSession> session(const QTemporaryDir& home, bool enabled) {
  return std::make_unique<PersonalSyncSession>(
      Library::open(home.path().toStdString()), AccountConfiguration(MacBuildEnvironment::production, enabled),
      nullptr, false, [](const QUrl&) { return false; });
}

using ruroz_test::RecordingDesktop;

SyncBadge signedIn(State state, std::string name = "Ada") { return {state, std::move(name), std::nullopt}; }

QStringList visibleButtons(const QWidget& popover) {
  QStringList titles;
  for (auto* button : popover.findChildren<QPushButton*>())
    if (!button->isHidden()) titles << button->text();
  return titles;
}

}  // namespace

class AccountShellTest : public QObject {
  Q_OBJECT

 private slots:
  void badge_firstRuleThatHoldsDecides() {
    struct Case {
      const char* name;
      State state;
      std::optional<std::string> identity = "Ada Lovelace";
      std::optional<StatusCase> status = std::nullopt;
      bool offline = false;
      bool busy = false;
      bool enabled = true;
      bool available = true;
      std::function<void(PersonalSyncSession&)> more = nullptr;
    };
    const Case cases[] = {
        {.name = "account features off, signed in", .state = State::unavailable, .enabled = false},
        {.name = "not available, nobody signed in", .state = State::unavailable, .identity = std::nullopt,
         .available = false},
        {.name = "available, nobody signed in", .state = State::signedOut, .identity = std::nullopt},
        {.name = "signed in while not available", .state = State::synced, .available = false},
        {.name = "signed in, no status yet", .state = State::synced},
        {.name = "device recovery pending", .state = State::attention, .offline = true,
         .more = [](PersonalSyncSession& s) {
           s.setDeviceRecovery(SyncDeviceRecoveryReview(*SyncAccount::create(kAccount, kDevice),
                                                        *SyncAccount::create(kAccount, kDevice), {}, {}, {}, ""));
         }},
        {.name = "cleanup warning", .state = State::attention,
         .more = [](PersonalSyncSession& s) { s.setCleanupWarning(true); }},
        {.name = "group detach warning", .state = State::attention,
         .more = [](PersonalSyncSession& s) { s.setGroupDetachWarning(true); }},
        {.name = "a failure", .state = State::attention, .status = StatusCase{.failureCode = "quota_exceeded"}},
        {.name = "no transport, offline", .state = State::offline,
         .status = StatusCase{.failureCode = "transport_unavailable"}, .offline = true},
        {.name = "no transport alone", .state = State::synced,
         .status = StatusCase{.failureCode = "transport_unavailable"}},
        {.name = "no transport while running", .state = State::syncing,
         .status = StatusCase{.running = true, .failureCode = "transport_unavailable"}},
        {.name = "a blocked operation", .state = State::attention,
         .status = StatusCase{.pending = std::optional<std::string>("needs_review")}},
        {.name = "an operation waiting", .state = State::syncing,
         .status = StatusCase{.pending = std::optional<std::string>()}},
        {.name = "a conflict while offline", .state = State::attention,
         .status = StatusCase{.skill = SyncSkillStatus::conflict}, .offline = true},
        {.name = "a failed skill", .state = State::attention, .status = StatusCase{.skill = SyncSkillStatus::failed}},
        {.name = "a skill to recover", .state = State::attention,
         .status = StatusCase{.skill = SyncSkillStatus::recoveryRequired}},
        {.name = "installed skill", .state = State::synced, .status = StatusCase{.skill = SyncSkillStatus::installed}},
        // A resolved conflict: the upload that met it is kept aside, not waiting.
        {.name = "a settled conflict's upload, retained", .state = State::synced,
         .status = StatusCase{.skill = SyncSkillStatus::installed, .retained = "revision_conflict"}},
        {.name = "paused while busy", .state = State::paused, .status = StatusCase{.paused = true}, .busy = true},
        {.name = "offline and paused", .state = State::offline, .status = StatusCase{.paused = true},
         .offline = true},
        {.name = "busy without status", .state = State::syncing, .busy = true},
        {.name = "running, not busy", .state = State::syncing, .status = StatusCase{.running = true}},
    };
    QTemporaryDir home;
    for (const auto& c : cases) {
      auto account = session(home, c.enabled);
      account->setAvailable(c.available);
      if (c.identity) account->setIdentity(NativeAccountIdentity{kAccount, *c.identity, "active"});
      if (c.status) account->setStatus(status(*c.status));
      account->setOffline(c.offline);
      if (c.more) c.more(*account);
      if (c.busy) account->perform([] { return longWait(); });
      QCOMPARE(account->busy(), c.busy);

      const SyncBadge badge = AccountProjection::badge(*account);
      QVERIFY2(badge.state == c.state, qPrintable(QString("%1: %2").arg(c.name, SyncBadge::title(badge.state))));
      const bool named = c.identity && c.enabled && c.state != State::unavailable;
      QVERIFY2(badge.name == (named ? std::optional<std::string>("Ada") : std::nullopt), c.name);
      const bool dated = named && c.status;
      QVERIFY2(badge.lastSynced == (dated ? std::optional<Date>(kCompleted) : std::nullopt), c.name);
    }
  }

  void badge_statesShowOneTitleSymbolAndTint() {
    const QPalette palette;
    const QColor secondary = Style::labelColor(Style::Label::secondary, palette);
    struct Case {
      State state;
      QString title;
      std::string_view icon;
      QColor tint;
    };
    const Case cases[] = {
        {State::unavailable, "Sign in to sync", "person.crop.circle", secondary},
        {State::signedOut, "Sign in to sync", "person.crop.circle", secondary},
        {State::synced, "Synced", "checkmark.circle.fill", Brand::good(palette)},
        {State::syncing, QString::fromUtf8("Syncing\u2026"), "arrow.triangle.2.circlepath", secondary},
        {State::paused, "Sync paused", "pause.circle", secondary},
        {State::offline, "Offline", "wifi.slash", secondary},
        {State::attention, "Needs attention", "exclamationmark.circle.fill", Brand::attention(palette)},
    };
    for (const auto& c : cases) {
      QCOMPARE(SyncBadge::title(c.state), c.title);
      QCOMPARE(SyncBadge::icon(c.state), c.icon);
      QVERIFY(!Symbols::themeName(c.icon).isEmpty());
      QCOMPARE(SyncBadge::tint(c.state)(palette), c.tint);
    }
    QCOMPARE(SyncBadge::title(State::syncing).size(), 8);  // one ellipsis character
    QCOMPARE((SyncBadge{State::paused, "Ada", std::nullopt}).accessibilityText(), QString("Ada, Sync paused"));
    QCOMPARE((SyncBadge{State::signedOut, std::nullopt, std::nullopt}).accessibilityText(),
             QString("Sign in to sync"));
    QCOMPARE((SyncBadge{State::synced, "", std::nullopt}).accessibilityText(), QString(", Synced"));
  }

  void firstName_isTheFirstBlankSeparatedWord() {
    struct Case {
      std::string displayName;
      std::string first;
    };
    const Case cases[] = {
        {"Ada Lovelace", "Ada"},
        {"   Ada  King Lovelace ", "Ada"},
        {"\n\tGrace\n", "Grace"},
        {" \n\t ", ""},
        {"", ""},
        {"Jean\u00A0Luc Picard", "Jean\u00A0Luc"},  // only the plain blank separates
        {"Ada\tLovelace", "Ada\tLovelace"},
    };
    for (const auto& c : cases) QCOMPARE(AccountProjection::firstName(c.displayName), c.first);
  }

  void computerName_isTrimmedAndCutToAHundredCharacters() {
    const QString accented = QString::fromUtf8("e\u0301");  // two code points, one character
    struct Case {
      const char* name;
      QString system;
      QString expected;
    };
    const Case cases[] = {
        {"trimmed", "  build-box \n", "build-box"},
        {"nothing", "", "My Computer"},
        {"only whitespace", " \t\n ", "My Computer"},
        {"exactly a hundred", QString(100, 'a'), QString(100, 'a')},
        {"longer", QString(150, 'b'), QString(100, 'b')},
        {"characters, not code points", accented.repeated(120), accented.repeated(100)},
    };
    for (const auto& c : cases) QVERIFY2(ComputerName::from(c.system) == c.expected, c.name);
    // This computer's own name, or the fallback when it has none.
    const QString host = QSysInfo::machineHostName().trimmed();
    QCOMPARE(ComputerName::current(), host.isEmpty() ? QString("My Computer") : host.left(100));
  }

  void relativeDate_namesRecentTimes() {
    const Date now = fromReferenceSeconds(900'000'000);
    struct Case {
      std::chrono::seconds ago;
      QString text;
    };
    const Case cases[] = {
        {-30s, "just now"},        {0s, "just now"},          {59s, "just now"},
        {60s, "1 minute ago"},     {59min, "59 minutes ago"}, {1h, "1 hour ago"},
        {23h + 59min, "23 hours ago"}, {24h, "yesterday"},   {47h, "yesterday"},
        {48h, "2 days ago"},       {24h * 30, "30 days ago"},
    };
    for (const auto& c : cases) QCOMPARE(relativeDate(now - c.ago, now), c.text);
  }

  void popover_showsTheControlsOfEachState() {
    struct Case {
      const char* name;
      SyncBadge badge;
      bool busy;
      QStringList buttons;
      QStringList disabled;
      bool working;
    };
    const QString details = QString::fromUtf8("Sync Details\u2026");
    const QStringList signedInLinks{"Open zevaved \u2197", "Community setups \u2197", "Devices and account \u2197"};
    const QStringList signedOutLinks{"Open zevaved \u2197", "Community setups \u2197"};
    const Case cases[] = {
        {"signed out", {State::signedOut, std::nullopt, std::nullopt}, false,
         QStringList{"Sign In", details} + signedOutLinks, {}, false},
        {"signing in", {State::signedOut, std::nullopt, std::nullopt}, true,
         QStringList{"Sign In", "Cancel", details} + signedOutLinks, {"Sign In"}, true},
        {"unavailable", {State::unavailable, std::nullopt, std::nullopt}, false,
         QStringList{details} + signedOutLinks, {}, false},
        {"synced", signedIn(State::synced), false,
         QStringList{"Sync Now", "Pause", details, "Sign Out"} + signedInLinks, {}, false},
        {"paused", signedIn(State::paused), false, QStringList{"Resume", details, "Sign Out"} + signedInLinks, {},
         false},
        {"paused and busy", signedIn(State::paused), true,
         QStringList{"Resume", details, "Sign Out"} + signedInLinks, {"Resume", "Sign Out"}, true},
        {"offline", signedIn(State::offline), false,
         QStringList{"Sync Now", "Pause", details, "Sign Out"} + signedInLinks, {"Sync Now"}, false},
        {"busy", signedIn(State::syncing), true,
         QStringList{"Sync Now", "Pause", details, "Sign Out"} + signedInLinks, {"Sync Now", "Sign Out"}, true},
        {"empty name still signed in", signedIn(State::synced, ""), false,
         QStringList{"Sync Now", "Pause", details, "Sign Out"} + signedInLinks, {}, false},
    };
    for (const auto& c : cases) {
      AccountPopover popover(c.badge, c.busy, std::nullopt, {});
      popover.show();
      QVERIFY(QTest::qWaitForWindowExposed(&popover));
      QVERIFY2(visibleButtons(popover) == c.buttons, qPrintable(QString(c.name) + ": " + visibleButtons(popover).join("|")));
      QStringList disabled;
      for (auto* button : popover.findChildren<QPushButton*>())
        if (!button->isEnabled()) disabled << button->text();
      QVERIFY2(disabled == c.disabled, qPrintable(QString(c.name) + ": " + disabled.join("|")));
      QCOMPARE(popover.findChild<QProgressBar*>("working") != nullptr, c.working);
      QCOMPARE(popover.width(), 320);
      QCOMPARE(popover.findChild<QWidget*>("signedIn") != nullptr, c.badge.name.has_value());
      QCOMPARE(popover.findChild<QLabel*>("unavailable") != nullptr, c.badge.state == State::unavailable);
      if (auto* prominent = popover.findChild<QPushButton*>(c.badge.name ? "syncDetails" : "signIn"))
        QVERIFY2(prominent->isDefault() || c.badge.state == State::unavailable, c.name);
    }
  }

  void popover_signedInTextsMessageAndActions() {
    SyncBadge badge = signedIn(State::synced);
    badge.lastSynced = std::chrono::system_clock::now() - 5min;
    int signIns = 0, syncs = 0, details = 0;
    QString device;
    AccountPopoverActions actions;
    actions.syncNow = [&] { ++syncs; };
    actions.showDetails = [&] { ++details; };
    actions.signIn = [&](const QString& name) {
      ++signIns;
      device = name;
    };
    auto desktop = std::make_shared<RecordingDesktop>();
    AccountPopover popover(badge, false, "Signed in as Ada.", actions, desktop);
    popover.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popover));
    shot(popover, "AccountShellTest", "popover-signed-in");
    QCOMPARE(popover.findChild<QLabel*>("name")->text(), QString("Ada"));
    QCOMPARE(popover.findChild<QLabel*>("signedInHere")->text(), QString("Signed in on this computer"));
    QCOMPARE(popover.findChild<QLabel*>("statusTitle")->text(), QString::fromUtf8("Zevaved Sync \u00b7 Synced"));
    QCOMPARE(popover.findChild<QLabel*>("lastSynced")->text(), QString("Last synced 5 minutes ago"));
    auto* message = popover.findChild<QLabel*>("message");
    QVERIFY(message);
    QCOMPARE(message->text(), QString("Signed in as Ada."));
    QVERIFY(message->textInteractionFlags() & Qt::TextSelectableByMouse);

    QTest::mouseClick(popover.findChild<QPushButton*>("syncNow"), Qt::LeftButton);
    QTest::mouseClick(popover.findChild<QPushButton*>("syncDetails"), Qt::LeftButton);
    QTest::mouseClick(popover.findChild<QPushButton*>("pause"), Qt::LeftButton);  // no action given: nothing
    QCOMPARE(syncs, 1);
    QCOMPARE(details, 1);
    QTest::mouseClick(popover.findChild<QPushButton*>("manageAccount"), Qt::LeftButton);
    QTest::mouseClick(popover.findChild<QPushButton*>("openWebsite"), Qt::LeftButton);
    const std::string origin = MacBuildEnvironment(MacBuildEnvironment::production).origin();
    QCOMPARE(desktop->opened, (std::vector<std::string>{origin + "/account", origin + "/edit"}));

    AccountPopover fresh(signedIn(State::synced), false, std::nullopt, {});
    QCOMPARE(fresh.findChild<QLabel*>("lastSynced")->text(), QString("Not synced yet"));
    QVERIFY(!fresh.findChild<QLabel*>("message"));

    AccountPopover out({State::signedOut, std::nullopt, std::nullopt}, false, std::nullopt, actions, desktop);
    out.show();
    QVERIFY(QTest::qWaitForWindowExposed(&out));
    shot(out, "AccountShellTest", "popover-signed-out");
    QTest::mouseClick(out.findChild<QPushButton*>("signIn"), Qt::LeftButton);
    QCOMPARE(signIns, 1);
    QCOMPARE(device, ComputerName::current());
    out.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&out));
    QTest::keyClick(&out, Qt::Key_Return);
    QTRY_COMPARE(signIns, 2);
    // Return presses the focused button, as in a dialog: the prominent
    // Sign In only when no other button has the focus.
    auto* outDetails = out.findChild<QPushButton*>("syncDetails");
    outDetails->setFocus(Qt::TabFocusReason);
    QTest::keyClick(outDetails, Qt::Key_Return);
    QCOMPARE(details, 2);
    auto* website = out.findChild<QPushButton*>("openWebsite");
    website->setFocus(Qt::TabFocusReason);
    const std::size_t opened = desktop->opened.size();
    QTest::keyClick(website, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(desktop->opened.size(), opened + 1);
    QTest::qWait(300);  // a press that went to Sign In as well would show by now
    QCOMPARE(signIns, 2);
    QTest::mouseClick(out.findChild<QPushButton*>("communitySetups"), Qt::LeftButton);
    QCOMPARE(desktop->opened.back(), origin + "/community");
  }

  void statusButton_showsTheBadge() {
    struct Case {
      const char* name;
      SyncBadge badge;
      QString first;
      QString second;
      bool attention;
    };
    const Case cases[] = {
        {"signed out", {State::signedOut, std::nullopt, std::nullopt}, "Not signed in", "Sign in to sync", false},
        {"unavailable", {State::unavailable, std::nullopt, std::nullopt}, "Not signed in", "Sign in to sync", false},
        {"signed in", signedIn(State::synced), "Ada", "Synced", false},
        {"empty name", signedIn(State::syncing, ""), "", QString::fromUtf8("Syncing\u2026"), false},
        {"attention", signedIn(State::attention), "Ada", "Needs attention", true},
    };
    QImage reference;  // the avatar without a dot, from the first case
    for (const auto& c : cases) {
      QWidget corner;
      auto* layout = new QVBoxLayout(&corner);
      auto* button = new AccountStatusButton(c.badge, nullptr, &corner);
      layout->addWidget(button);
      corner.resize(240, button->sizeHint().height() + 20);
      corner.show();
      QVERIFY(QTest::qWaitForWindowExposed(&corner));
      if (c.attention) shot(corner, "AccountShellTest", "status-button-attention");
      QCOMPARE(button->findChild<QLabel*>("accountName")->text(), c.first);
      auto* state = button->findChild<QLabel*>("accountState");
      QCOMPARE(state->text(), c.second);
      const QColor expected = c.attention ? Brand::attention(corner.palette())
                                          : Style::labelColor(Style::Label::secondary, corner.palette());
      QVERIFY2(state->palette().color(QPalette::WindowText) == expected, c.name);
      // and that colour is the one it draws with, not the button's text colour.
      QCOMPARE(state->foregroundRole(), QPalette::WindowText);
      QCOMPARE(button->toolTip(), QString("Account and Zevaved Sync"));
      // What a screen reader is given: the name, the badge as the value,
      // and the value again before the hint in the description, the one
      // text besides the name that reaches it on Linux.
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(button);
      QVERIFY(read);
      QCOMPARE(read->role(), QAccessible::Button);
      QCOMPARE(read->text(QAccessible::Name), QString("Account and sync"));
      QCOMPARE(read->text(QAccessible::Value), c.badge.accessibilityText());
      QCOMPARE(read->text(QAccessible::Description),
               c.badge.accessibilityText() + ". Shows sign-in, sync details and devices");
      QVERIFY(read->actionInterface() && read->actionInterface()->actionNames().contains(
                                             QAccessibleActionInterface::pressAction()));
      // The status dot only once someone is signed in, and only on the
      // avatar's bottom-right corner.
      const QImage drawn = button->findChild<QWidget*>("avatar")->grab().toImage();
      if (reference.isNull()) reference = drawn;
      QRect changed;
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x)
          if (drawn.pixel(x, y) != reference.pixel(x, y)) changed |= QRect(x, y, 1, 1);
      QVERIFY2(changed.isEmpty() != c.badge.name.has_value(), c.name);
      if (!changed.isEmpty()) QVERIFY2(changed.left() >= 10 && changed.top() >= 10, c.name);
    }
  }

  void statusButton_togglesThePopoverAndDismissingClearsIt() {
    SyncBadge badge = signedIn(State::synced);
    int made = 0;
    QWidget corner;
    auto* layout = new QVBoxLayout(&corner);
    auto* button = new AccountStatusButton(badge, [&] {
      ++made;
      return new AccountPopover(signedIn(made == 1 ? State::synced : State::paused), false, std::nullopt, {});
    }, &corner);
    layout->addWidget(button);
    corner.resize(240, 80);
    corner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&corner));
    QSignalSpy changes(button, &AccountStatusButton::showPopoverChanged);

    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(button->showPopover());
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QFrame* frame = button->popoverFrame();
    QVERIFY(frame);
    QVERIFY(frame->windowFlags() & Qt::Popup);
    QVERIFY(QTest::qWaitForWindowExposed(frame));
    QCOMPARE(made, 1);
    // The keyboard's focus is on its first control at once.
    QTRY_VERIFY(QApplication::focusWidget() && frame->isAncestorOf(QApplication::focusWidget()));
    QVERIFY(qobject_cast<QAbstractButton*>(QApplication::focusWidget()));
    // The content is made afresh from the session's current state.
    button->refreshPopover();
    QCOMPARE(made, 2);
    QVERIFY(frame->findChild<QPushButton*>("resume"));
    QTRY_VERIFY(!frame->findChild<QPushButton*>("syncNow"));

    QTRY_VERIFY(QApplication::focusWidget() && frame->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(frame, Qt::Key_Escape);  // dismissed: the field follows
    QTRY_VERIFY(!button->showPopover());
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(button));  // back where it opened
    QVERIFY(!button->popoverFrame());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(0).toBool(), false);

    // The field set from outside opens and closes it without echoing back.
    button->setShowPopover(true);
    QVERIFY(button->popoverFrame());
    button->setShowPopover(false);
    QVERIFY(!button->popoverFrame());
    QCOMPARE(changes.size(), 2);
    QCOMPARE(made, 3);

    // A screen reader's press is a click; what it reads follows the badge.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(button);
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(button->showPopover());
    QCOMPARE(changes.size(), 3);
    button->setShowPopover(false);
    button->setBadge(signedIn(State::attention));
    QCOMPARE(read->text(QAccessible::Value), QString("Ada, Needs attention"));
  }

  // The popup sizes itself to its content: a long message, present when it
  // opens or arriving while it is open, shows whole.
  void statusButton_popoverShowsItsWholeMessage() {
    const std::string longMessage =
        "Zevaved can\u2019t keep a sign-in on this computer: no secure storage in this session: no Secret Service "
        "answers here; use `zevaved auth vault passphrase`. Nothing was changed.";
    struct Case {
      const char* name;
      bool atOpen;
    };
    for (const Case c : {Case{"message when it opens", true}, Case{"message while it is open", false}}) {
      std::optional<std::string> message;
      if (c.atOpen) message = longMessage;
      QWidget corner;
      auto* layout = new QVBoxLayout(&corner);
      auto* button = new AccountStatusButton({State::signedOut, std::nullopt, std::nullopt}, [&] {
        return new AccountPopover({State::signedOut, std::nullopt, std::nullopt}, false, message, {});
      }, &corner);
      layout->addWidget(button);
      corner.resize(240, 80);
      corner.show();
      QVERIFY(QTest::qWaitForWindowExposed(&corner));
      button->setShowPopover(true);
      QFrame* frame = button->popoverFrame();
      QVERIFY(frame && QTest::qWaitForWindowExposed(frame));
      if (!c.atOpen) {
        message = longMessage;
        button->refreshPopover();
      }
      auto fits = [&] {
        auto* said = frame->findChild<QLabel*>("message");
        if (!said || !said->isVisible()) return false;
        auto* content = frame->findChild<AccountPopover*>();
        const QRect inFrame(said->mapTo(frame, QPoint(0, 0)), said->size());
        return said->height() >= said->heightForWidth(said->width()) && frame->rect().contains(inFrame) &&
               content->height() >= content->heightForWidth(content->width());
      };
      QTRY_VERIFY2(fits(), c.name);
      shot(*frame, "AccountShellTest", c.atOpen ? "popover-message-at-open" : "popover-message-later");
      button->setShowPopover(false);
    }
  }
};

RUROZ_TEST(AccountShellTest)
#include "account_shell_test.moc"
