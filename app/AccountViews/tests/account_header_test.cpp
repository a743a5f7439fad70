// The account header and its lines, the earlier sign-in box and the sync
// status box. What each shows is checked on a session without a host whose
// fields are set directly; signing in, signing out, keeping an earlier
// sign-in's work, checking the connection and pausing beside a running
// operation go through a real host and the cloud stand-in, with the desktop
// opener stand-in as the browser.
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>

#include "account_fixture.h"
#include "account_header.h"
#include "account_view_helpers.h"
#include "qtest_main.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/system_account_browser.h"
#include "ruroz_window_shell/account_shell.h"
#include "screenshot.h"
#include "scripted_prompts.h"
#include "session_tasks.h"
#include "sync_status_box.h"
#include "view_parts.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"

using account_fixture::patience;
using account_helpers::waitLong;
using ruroz::AccountHeader;
using ruroz::EarlierSignInBox;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using ruroz::SyncStatusBox;
using zevaved_testsupport::CloudStandIn;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using view_parts::part;

namespace {

constexpr auto kHeaderClass = "AccountHeaderTest";
const std::string kRecoveryApplied = "Earlier changes are preserved. Review each skill before syncing it again.";
const std::string kAccount = "11111111-1111-4111-8111-111111111111";
const std::string kPreviousDevice = "22222222-2222-4222-8222-222222222222";

QString partText(const QWidget& view, const char* name) { return part<QLabel>(view, name)->text(); }
bool visible(const QWidget& view, const char* name) { return part(view, name)->isVisibleTo(&view); }
bool enabled(const QWidget& view, const char* name) { return part(view, name)->isEnabled(); }

void holdBusy(PersonalSyncSession& session) {
  session.perform([] { return waitLong(); });
  QVERIFY(session.busy());
}

void release(PersonalSyncSession& session) {
  if (session.operation()) session.operation()->cancel();
  QTRY_VERIFY_WITH_TIMEOUT(!session.busy(), patience);
}

ruroz::SyncAccount device(const std::string& id) { return ruroz::SyncAccount::create(kAccount, id).value(); }

ruroz::NativeAccountIdentity ann() { return {kAccount, "Ann Example", "active"}; }

ruroz::SyncEngineStatus headerStatus(bool paused, std::optional<ruroz::Date> lastCompleted = std::nullopt) {
  return ruroz::SyncEngineStatus::presenting(std::nullopt, paused, false, {}, {}, {}, {}, lastCompleted, std::nullopt,
                                             std::nullopt);
}

// A review counting its own work: two preserved changes, one publishing
// action and three local skills.
ruroz::SyncDeviceRecoveryReview reviewWithCounts() {
  const ruroz::SyncPendingOperation change("op", std::nullopt, ruroz::SyncPendingOperation::Kind::content, {},
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, {});
  const auto publishing =
      ruroz::HostedOperation::presenting("pub-op", device(kPreviousDevice), "pub", ruroz::HostedOperation::Kind::draft,
                                         false, false, std::nullopt, std::nullopt);
  const ruroz::SyncSkillState skill("cloud", std::nullopt, true, {});
  return ruroz::SyncDeviceRecoveryReview(device(kPreviousDevice), device("33333333-3333-4333-8333-333333333333"),
                                         {publishing}, {change, change}, {skill, skill, skill}, "digest");
}

// The header in a window of its own, as wide as the page leaves it.
struct Shown {
  QWidget window;
  AccountHeader* header;
  explicit Shown(PersonalSyncSession& session, ruroz::LibraryModel& model) {
    auto* column = new QVBoxLayout(&window);
    header = new AccountHeader(session, model);
    column->addWidget(header);
    column->addStretch(1);
    window.resize(640, 420);
    window.show();
  }
};

}  // namespace

class AccountHeaderTest : public QObject {
  Q_OBJECT

  account_fixture::SignedIn world;
  std::unique_ptr<ruroz::LibraryModel> model;

  // A library model for the sandbox, without a host: the header only asks it
  // to show the groups.
  ruroz::LibraryModel& library() {
    ruroz::LibraryModel::Options o;
    o.arguments = {"Ruroz", "--library-home", world.sandbox.library.string()};
    o.home = world.sandbox.home;
    o.configFolder = world.sandbox.root / "config";
    o.dataFolder = world.sandbox.root / "data";
    o.prompts = std::make_shared<ruroz_test::ScriptedPrompts>();
    o.sessionFactory = [](const ruroz::Library& l) { return session_tasks::session(nullptr, l.home()); };
    model = std::make_unique<ruroz::LibraryModel>(std::move(o));
    return *model;
  }

  // A session without a host, its fields set by the test.
  std::unique_ptr<PersonalSyncSession> offline(bool serviceEnabled = true) {
    return std::make_unique<PersonalSyncSession>(
        ruroz::Library::open(world.sandbox.library),
        ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, serviceEnabled), nullptr, false,
        [](const QUrl&) { return false; });
  }

  // The opener stand-in's next runs: fetch the address as a browser would, or not.
  void browser(bool follow) {
    const fs::path folder = world.sandbox.home / ".opener-standin";
    fs::create_directories(folder);
    std::ofstream(folder / "control.json") << "{\"follow\": " << (follow ? "true" : "false") << "}";
  }

  // This computer's real host pointed at the cloud stand-in, its vault open
  // and nobody signed in, and the session the app would make for it, whose
  // requests the relay counts; the browser follows the consent page.
  void startSignedOut() {
    auto started = CloudStandIn::start();
    QVERIFY2(started, started ? "" : started.error().c_str());
    world.cloud = std::move(*started);
    world.sandbox.useCloud(world.cloud->origin());
    world.sandbox.setEnv("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    world.sandbox.setEnv("ZEVAVED_TEST_ISSUER", world.cloud->origin());
    world.sandbox.setEnv("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    browser(true);
    world.host = std::make_unique<ruroz::EngineClient>(world.sandbox.configuration(world.sandbox.launcher()));
    world.sandbox.track(world.host->connect());
    const auto unlocked = world.host->call(
        "vault.unlock", JSONValue::object({{"passphrase", "correct horse battery"}, {"create", true}}));
    QVERIFY2(unlocked, unlocked ? "" : unlocked.error().message().c_str());

    auto configuration = world.host->configuration();
    world.relay = std::make_unique<counting_relay::CountingRelay>(configuration.profile.endpoint().value());
    configuration.connector = world.relay->connector();
    world.session = std::make_unique<PersonalSyncSession>(
        ruroz::Library::open(world.sandbox.library), ruroz::AccountConfiguration::production(true),
        std::make_unique<ruroz::EngineClient>(std::move(configuration)), false,
        ruroz::SystemAccountBrowser::openInDefaultBrowser);
    world.session->setAvailable(true);
  }

  // The params of the last request of this method the session sent.
  std::optional<JSONValue> sent(const std::string& method) {
    std::optional<JSONValue> last;
    for (const auto& [m, params] : world.relay->requests())
      if (m == method) last = params;
    return last;
  }

  // The device the host's sync is attached to, once it is; empty until then.
  std::string attachedDevice() {
    std::string id;
    zevaved_testsupport::eventually(
        [&] {
          auto snapshot = world.host->call("status.snapshot", JSONValue::object());
          if (snapshot) id = (*snapshot)["sync"]["attached"]["deviceID"].string().value_or("");
          return !id.empty();
        },
        30s);
    return id;
  }

  void signIn(Shown& shown, const QString& name) {
    auto* field = part<QLineEdit>(*shown.header, "deviceName");
    field->clear();
    QTest::keyClicks(field, name);
    QVERIFY(enabled(*shown.header, "signIn"));
    QTest::mouseClick(part<QPushButton>(*shown.header, "signIn"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(world.session->identity() && !world.session->busy(), patience);
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() {
    if (world.cloud) world.cloud->release();
    model.reset();
    world.tearDown();
  }

  // Signed out: the title, the explanation and the sign-in row starting from
  // this computer's name; without account sync, the unavailable note instead.
  void signedOutForms() {
    auto session = offline();
    session->setAvailable(true);
    Shown shown(*session, library());
    const AccountHeader& header = *shown.header;
    QVERIFY(shown.window.isVisible());
    QVERIFY(!visible(header, "signedInHeader"));
    QCOMPARE(partText(header, "signedOutTitle"), QString("Your skills, on every computer"));
    QCOMPARE(partText(header, "signedOutText"), QString("Sign in, then choose the skills to keep in sync. Signing in "
                                                        "never uploads or installs a skill for you."));
    auto* field = part<QLineEdit>(header, "deviceName");
    QCOMPARE(field->text(), ruroz::ComputerName::current());
    QCOMPARE(header.deviceName(), ruroz::ComputerName::current());
    QCOMPARE(field->toolTip(), QString("How this computer appears in your devices. You can rename it later."));
    QCOMPARE(field->placeholderText(), QString("This computer\u2019s name"));
    QCOMPARE(field->maximumWidth(), 280);
    QVERIFY(visible(header, "signIn") && !visible(header, "signInProgress") && !visible(header, "cancelSignIn"));
    QVERIFY(!visible(header, "unavailable"));
    QVERIFY(!visible(header, "accountMessageLine") && !visible(header, "connectionRow"));
    shot(shown.window, kHeaderClass, "signed-out");

    session->setAvailable(false);
    QVERIFY(!visible(header, "signInRow"));
    QVERIFY(visible(header, "unavailable"));
    QCOMPARE(partText(header, "unavailable"), QString("Account sync unavailable"));
    QCOMPARE(partText(header, "unavailableText"),
             QString("Keep reading, editing and managing skills locally. No account is required."));
    shot(shown.window, kHeaderClass, "unavailable");
  }

  // "Sign In" needs a name with something besides white space, of at most
  // 100 user-perceived characters as typed, and no running operation.
  void signInNeedsAName() {
    const QString family = QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    struct Case {
      const char* name;
      QString typed;
      bool busy;
      bool enabled;
    };
    const Case cases[] = {
        {"empty", "", false, false},
        {"spaces only", "     ", false, false},
        {"tabs and spaces", " \t \u00a0", false, false},
        {"one character", "a", false, true},
        {"exactly 100", QString(100, 'a'), false, true},
        {"101", QString(101, 'a'), false, false},
        {"100 spaces included", "  " + QString(96, 'a') + "  ", false, true},
        {"99 and a family emoji", QString(99, 'a') + family, false, true},
        {"100 and a family emoji", QString(100, 'a') + family, false, false},
        {"busy", "Work laptop", true, false},
    };
    auto session = offline();
    session->setAvailable(true);
    Shown shown(*session, library());
    auto* field = part<QLineEdit>(*shown.header, "deviceName");
    for (const auto& c : cases) {
      field->setText(c.typed);
      if (c.busy) holdBusy(*session);
      QVERIFY2(enabled(*shown.header, "signIn") == c.enabled, c.name);
      QCOMPARE(AccountHeader::acceptableDeviceName(c.typed), c.busy ? true : c.enabled);
      if (c.busy) {
        QVERIFY2(visible(*shown.header, "signInProgress") && visible(*shown.header, "cancelSignIn"), c.name);
        QVERIFY2(enabled(*shown.header, "cancelSignIn"), c.name);
        QVERIFY2(field->isEnabled(), c.name);
        shot(shown.window, kHeaderClass, "signing-in");
        release(*session);
        QVERIFY2(!visible(*shown.header, "cancelSignIn"), c.name);
      }
    }
  }

  // The lines under the header, each while its condition holds, in order.
  void linesUnderHeader() {
    struct Case {
      const char* name;
      bool serviceEnabled;
      bool signedIn;
      std::optional<std::string> message;
      bool groups, detach, cleanup;
      bool connection, clear;
    };
    const Case cases[] = {
        {"signed out with a message", true, false, "The host didn\u2019t answer.", false, false, false, true, true},
        {"signed out, service off", false, false, "The host didn\u2019t answer.", false, false, false, false, false},
        {"signed out, nothing to say", true, false, std::nullopt, false, false, false, false, false},
        {"signed in without a message", true, true, std::nullopt, false, false, false, true, false},
        {"signed in, everything", true, true, "Sync finished.", true, true, true, true, false},
        {"signed out with both warnings", true, false, std::nullopt, false, true, true, false, false},
    };
    for (const auto& c : cases) {
      auto session = offline(c.serviceEnabled);
      session->setAvailable(true);
      session->setIdentity(c.signedIn ? std::optional(ann()) : std::nullopt);
      session->setMessage(c.message);
      session->setGroupsAvailable(c.groups);
      session->setGroupDetachWarning(c.detach);
      session->setCleanupWarning(c.cleanup);
      Shown shown(*session, library());
      const AccountHeader& header = *shown.header;
      QVERIFY2(visible(header, "signedInHeader") == c.signedIn, c.name);
      QVERIFY2(visible(header, "signedOutHeader") == !c.signedIn, c.name);
      QVERIFY2(visible(header, "accountMessageLine") == c.message.has_value(), c.name);
      if (c.message) QCOMPARE(partText(header, "accountMessage"), QString::fromStdString(*c.message));
      QVERIFY2(visible(header, "connectionRow") == c.connection, c.name);
      if (c.connection) QVERIFY2(visible(header, "clearSignIn") == c.clear, c.name);
      QVERIFY2(visible(header, "yourGroups") == c.groups, c.name);
      QVERIFY2(visible(header, "groupDetachWarning") == c.detach, c.name);
      QVERIFY2(visible(header, "cleanupWarningLine") == c.cleanup, c.name);
      if (c.detach && c.cleanup) {
        QTRY_VERIFY(part(header, "groupDetachWarning")->mapTo(&header, QPoint()).y() <
                    part(header, "cleanupWarningLine")->mapTo(&header, QPoint()).y());
        QCOMPARE(partText(header, "groupDetachWarning"),
                 QString("This computer didn\u2019t finish disconnecting from your groups. Your local files are "
                         "safe. Review recovery before signing in again."));
        QCOMPARE(partText(header, "cleanupWarning"),
                 QString("A disconnected session\u2019s server cleanup could not be confirmed. Review connected "
                         "devices in your browser."));
      }
      if (c.signedIn && c.groups) {
        QCOMPARE(partText(header, "accountName"), QString("Ann Example"));
        QCOMPARE(partText(header, "privateLibrary"), QString("Your private skill library"));
        QCOMPARE(part<QPushButton>(header, "manageAccount")->text(), QString("Manage Account in Browser \u2197"));
        QCOMPARE(part(header, "yourGroups")->toolTip(), QString("Each group you belong to is listed in the sidebar"));
        shot(shown.window, kHeaderClass, "signed-in-with-message-and-warnings");

        // While busy only the account actions wait.
        holdBusy(*session);
        QVERIFY(!enabled(header, "checkConnection"));
        QVERIFY(enabled(header, "signOut") && enabled(header, "yourGroups"));
        release(*session);
        QVERIFY(enabled(header, "checkConnection"));

        QTest::mouseClick(part<QPushButton>(header, "yourGroups"), Qt::LeftButton);
        QCOMPARE(model->place().kind(), ruroz::AppPlace::Kind::discover);
      }
      if (!c.signedIn && c.connection) {
        holdBusy(*session);
        QVERIFY(!enabled(header, "clearSignIn") && !enabled(header, "checkConnection"));
        release(*session);
        QVERIFY(enabled(header, "clearSignIn"));
        // Clearing the sign-in signs out: the message goes (a host-less
        // session then reports that it has no host, and the line shows that).
        QTest::mouseClick(part<QPushButton>(header, "clearSignIn"), Qt::LeftButton);
        QVERIFY2(session->message() != c.message, c.name);
        // Shown as the answer once the sign-out's operation has ended.
        QTRY_VERIFY2(visible(header, "accountMessageLine") == session->message().has_value(), c.name);
        if (session->message())
          QCOMPARE(partText(header, "accountMessage"), QString::fromStdString(*session->message()));
      }
    }
  }

  // The lines come and go with the session's fields, on the header already shown.
  void linesFollowTheSession() {
    auto session = offline();
    session->setAvailable(true);
    Shown shown(*session, library());
    const AccountHeader& header = *shown.header;
    const char* lines[] = {"accountMessageLine", "connectionRow", "yourGroups", "groupDetachWarning",
                           "cleanupWarningLine"};
    for (const char* line : lines) QVERIFY2(!visible(header, line), line);
    session->setIdentity(ann());
    session->setMessage("Sync finished.");
    session->setGroupsAvailable(true);
    session->setGroupDetachWarning(true);
    session->setCleanupWarning(true);
    for (const char* line : lines) QVERIFY2(visible(header, line), line);
    QCOMPARE(partText(header, "accountName"), QString("Ann Example"));
    session->setIdentity(ruroz::NativeAccountIdentity{kAccount, "Ann B. Example", "active"});
    QCOMPARE(partText(header, "accountName"), QString("Ann B. Example"));
    session->setMessage(std::nullopt);
    session->setGroupsAvailable(false);
    session->setGroupDetachWarning(false);
    session->setCleanupWarning(false);
    QVERIFY(visible(header, "connectionRow"));
    session->setIdentity(std::nullopt);
    for (const char* line : lines) QVERIFY2(!visible(header, line), line);
    QVERIFY(visible(header, "signedOutHeader") && !visible(header, "signedInHeader"));
  }

  // The box shows the current review's counts and earlier device, and keeps
  // nothing of a review that is gone.
  void earlierSignInFollowsTheReview() {
    auto session = offline();
    session->setIdentity(ann());
    session->setDeviceRecovery(reviewWithCounts());
    EarlierSignInBox box(*session);
    box.resize(560, box.sizeHint().height());
    box.show();
    QCOMPARE(box.title(), QString("Review this computer\u2019s earlier sign-in"));
    QCOMPARE(partText(box, "earlierSentence"),
             QString("This computer kept 2 unsent changes, 1 publishing action and 3 synced skills from its earlier "
                     "sign-in. They stay safe on this computer and aren\u2019t sent automatically. Continue to keep "
                     "them, then review each skill before it syncs again."));
    QVERIFY(EarlierSignInBox::sentence({1, 0, 1}).startsWith("This computer kept 1 unsent change, 0 publishing "
                                                             "actions and 1 synced skill from its earlier sign-in."));
    QCOMPARE(partText(box, "earlierDevice"), QString::fromStdString("Earlier sign-in: " + kPreviousDevice));
    QCOMPARE(part<QPushButton>(box, "keepEarlierChanges")->text(), QString("Keep Earlier Changes and Continue"));
    QVERIFY(enabled(box, "keepEarlierChanges"));
    shot(box, kHeaderClass, "earlier-sign-in");

    holdBusy(*session);
    QVERIFY(!enabled(box, "keepEarlierChanges"));
    release(*session);
    QVERIFY(enabled(box, "keepEarlierChanges"));

    const std::string later = "44444444-4444-4444-8444-444444444444";
    session->setDeviceRecovery(ruroz::SyncDeviceRecoveryReview::presenting(device(later), device(later), {}, {}));
    QCOMPARE(partText(box, "earlierSentence"), EarlierSignInBox::sentence({0, 0, 0}));
    QCOMPARE(partText(box, "earlierDevice"), QString::fromStdString("Earlier sign-in: " + later));
    session->setDeviceRecovery(std::nullopt);
    QCOMPARE(partText(box, "earlierSentence"), QString());
    QCOMPARE(partText(box, "earlierDevice"), QString());
  }

  // "Keep Earlier Changes and Continue" ends on the page's result line: the
  // host refusing (here: none to ask), the cause is shown and told there,
  // heard with the button, which keeps the focus all the while.
  void keepingEarlierChangesEndsOnThePageLine() {
    auto session = offline();
    session->setAvailable(true);
    session->setIdentity(ann());
    session->setDeviceRecovery(reviewWithCounts());
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* header = new AccountHeader(*session, library());
    column->addWidget(header);
    column->addWidget(new EarlierSignInBox(*session));
    window.resize(640, 560);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* keep = part<QPushButton>(window, "keepEarlierChanges");
    keep->setFocus(Qt::TabFocusReason);
    QList<QWidget*> focused;
    const auto watching =
        connect(qApp, &QApplication::focusChanged, &window, [&](QWidget*, QWidget* now) { focused << now; });
    QTest::keyClick(keep, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(!session->busy() && session->message(), patience);
    const QString cause = QString::fromStdString(*session->message());
    QTRY_COMPARE(partText(*header, "accountMessage"), cause);
    QVERIFY(visible(*header, "accountMessageLine"));
    QTRY_VERIFY(keep->isEnabled());
    QCOMPARE(window.focusWidget(), keep);
    QStringList went;
    for (QWidget* to : focused) went << (to ? to->objectName() : QStringLiteral("nothing"));
    disconnect(watching);
    QVERIFY2(focused.isEmpty(), qPrintable(went.join(", ")));
    QCOMPARE(keep->accessibleDescription(), cause);
    shot(window, kHeaderClass, "keep-earlier-refused");

    // Another operation begun the moment Keep's ends (a sync the window's
    // activation starts) clears the session's message as it begins: the
    // answer, given once that one ended too, is still what Keep's own
    // operation ended with.
    session->setMessage("An earlier line.");
    QTRY_COMPARE(partText(*header, "accountMessage"), QString("An earlier line."));
    bool begunNext = false;
    connect(session.get(), &PersonalSyncSession::busyChanged, &window, [&] {
      if (session->busy() || std::exchange(begunNext, true)) return;
      holdBusy(*session);
    });
    QTest::keyClick(keep, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(begunNext, patience);
    QVERIFY(session->busy() && !session->message());
    release(*session);
    QTRY_COMPARE(partText(*header, "accountMessage"), cause);
  }

  // The status title, the icon and the buttons by the first rule that holds.
  void statusBoxStates() {
    const auto recovery =
        ruroz::SyncDeviceRecoveryReview::presenting(device(kPreviousDevice), device(kPreviousDevice), {}, {});
    struct Case {
      const char* name;
      bool offline, busy;
      std::optional<bool> paused;  // none: no status yet
      bool recovery;
      QString title;
      QString icon;
      bool resume;  // else Pause and Sync Now
      bool resumeEnabled, syncNowEnabled;
    };
    const QString online = "arrow.triangle.2.circlepath.icloud";
    const Case cases[] = {
        {"no status", false, false, std::nullopt, false, "Ready to sync", online, false, false, true},
        {"running", false, false, false, false, "Ready to sync", online, false, false, true},
        {"offline and busy", true, true, false, false, "Offline", "wifi.slash", false, false, false},
        {"paused while offline", true, false, true, false, "Offline", "wifi.slash", true, true, false},
        {"busy", false, true, false, false, "Working\u2026", online, false, false, false},
        {"paused", false, false, true, false, "Sync paused", online, true, true, false},
        {"paused and busy", false, true, true, false, "Working\u2026", online, true, false, false},
        {"paused with an earlier sign-in", false, false, true, true, "Sync paused", online, true, false, false},
        {"earlier sign-in, not paused", false, false, false, true, "Ready to sync", online, false, false, true},
        {"offline", true, false, false, false, "Offline", "wifi.slash", false, false, false},
    };
    for (const auto& c : cases) {
      auto session = offline();
      session->setIdentity(ann());
      session->setOffline(c.offline);
      if (c.paused) session->setStatus(headerStatus(*c.paused));
      if (c.recovery) session->setDeviceRecovery(recovery);
      SyncStatusBox box(*session);
      box.resize(620, box.heightForWidth(620) > 0 ? box.heightForWidth(620) : box.sizeHint().height());
      box.show();
      if (c.busy) holdBusy(*session);
      QCOMPARE(partText(box, "syncTitle"), c.title);
      QCOMPARE(SyncStatusBox::title(*session), c.title);
      QCOMPARE(part(box, "syncIcon")->property("symbol").toString(), c.icon);
      QVERIFY2(visible(box, "syncProgress") == c.busy, c.name);
      QVERIFY2(visible(box, "resume") == c.resume, c.name);
      QVERIFY2(visible(box, "pause") == !c.resume && visible(box, "syncNow") == !c.resume, c.name);
      if (c.resume)
        QVERIFY2(enabled(box, "resume") == c.resumeEnabled, c.name);
      else
        QVERIFY2(enabled(box, "pause") && enabled(box, "syncNow") == c.syncNowEnabled, c.name);
      QCOMPARE(partText(box, "syncCompleted"), QString("No completed sync yet"));
      QCOMPARE(partText(box, "syncCaption"), QString("Sync runs while Zevaved is open. Installed files do not mean a "
                                                     "running agent has reloaded them."));
      shot(box, kHeaderClass, QString("status-") + QString(c.name).replace(' ', '-').replace(',', ""));
      if (c.busy) release(*session);
    }

    // One box follows the session's changes in place.
    auto session = offline();
    session->setIdentity(ann());
    SyncStatusBox box(*session);
    session->setOffline(true);
    QCOMPARE(partText(box, "syncTitle"), QString("Offline"));
    QCOMPARE(part(box, "syncIcon")->property("symbol").toString(), QString("wifi.slash"));
    session->setOffline(false);
    session->setStatus(headerStatus(true, ruroz::Date{std::chrono::seconds(1704459900)}));
    QCOMPARE(partText(box, "syncTitle"), QString("Sync paused"));
    QVERIFY(partText(box, "syncCompleted").startsWith("Last completed "));
    QVERIFY(visible(box, "resume") && enabled(box, "resume") && !visible(box, "syncNow"));
    session->setDeviceRecovery(recovery);
    QVERIFY(!enabled(box, "resume"));
  }

  // "Last completed" in the locale's abbreviated date and short time, in
  // local time.
  void lastCompleted() {
    world.sandbox.setEnv("TZ", "UTC");
    ::tzset();
    // 2024-01-05 13:05:00 UTC.
    const ruroz::Date when{std::chrono::seconds(1704459900)};
    auto session = offline();
    session->setIdentity(ann());
    session->setStatus(headerStatus(false, when));
    struct Case {
      QLocale locale;
      QString expected;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Last completed Jan 5, 2024 1:05 PM"},
        {QLocale(QLocale::German, QLocale::Germany), "Last completed 5. Jan. 2024 13:05"},
        {QLocale(QLocale::French, QLocale::France), "Last completed 5 janv. 2024 13:05"},
    };
    for (const auto& c : cases) QCOMPARE(SyncStatusBox::completed(*session, c.locale), c.expected);
    session->setStatus(headerStatus(false));
    QCOMPARE(SyncStatusBox::completed(*session, QLocale::c()), QString("No completed sync yet"));
    world.sandbox.setEnv("TZ", std::nullopt);
    ::tzset();
  }

  // Signing in through the header with a name sent as typed, the signed-in
  // header, the web page and the connection check, Pause beside a running
  // operation; signing out asks first and keeps the name, and signing in
  // again, with nothing kept from the earlier sign-in, asks for no review.
  void signsInOutAndInAgain() {
    startSignedOut();
    if (QTest::currentTestFailed()) return;
    auto& session = *world.session;
    Shown shown(session, library());
    const AccountHeader& header = *shown.header;
    EarlierSignInBox box(session);
    SyncStatusBox status(session);

    // From the keyboard: the focus, on "Cancel" while the sign-in runs, goes
    // on to the signed-in form's first control, not to "Sign Out".
    QApplication::setActiveWindow(&shown.window);
    QVERIFY(QTest::qWaitForWindowActive(&shown.window));
    auto* field = part<QLineEdit>(header, "deviceName");
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, "  Work laptop  ");
    part<QPushButton>(header, "signIn")->setFocus();
    QTest::keyClick(part<QPushButton>(header, "signIn"), Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(session.identity() && !session.busy(), patience);
    QTRY_VERIFY(QApplication::focusWidget() != nullptr);
    QCOMPARE(QApplication::focusWidget()->objectName(), QString("manageAccount"));
    const auto begun = sent("auth.login.begin");
    QVERIFY(begun);
    QCOMPARE((*begun)["deviceName"].string(), std::optional<std::string>("  Work laptop  "));
    QCOMPARE((*begun)["mode"].string(), std::optional<std::string>("browser"));
    QVERIFY(!(*begun)["grant"].string());
    QVERIFY(visible(header, "signedInHeader") && !visible(header, "signedOutHeader"));
    QCOMPARE(partText(header, "accountName"), QString::fromStdString(session.identity()->displayName));
    QVERIFY(visible(header, "checkConnection") && !visible(header, "clearSignIn"));
    const std::string previous = attachedDevice();
    QVERIFY(!previous.empty());

    browser(false);
    QTest::mouseClick(part<QPushButton>(header, "manageAccount"), Qt::LeftButton);
    const std::string runs = zevaved_testsupport::read_file(world.sandbox.home / ".opener-standin/runs");
    const std::string opened = "[\"" + ruroz::AccountConfiguration::managementURL().toString().toStdString() + "\"]\n";
    QVERIFY2(runs.ends_with(opened), runs.c_str());

    // The check asks the service afresh, and tells success only for its
    // answer: with the service down, the host answering alone does not count.
    struct Check {
      const char* name;
      bool serviceDown;
      QString told;
    };
    const Check checks[] = {
        {"service down", true,
         "Zevaved can\u2019t reach the service right now. Your changes are kept and will sync later."},
        {"answered", false, QString::fromUtf8(AccountHeader::kConnectionChecked)},
    };
    for (const auto& c : checks) {
      if (c.serviceDown)
        world.cloud->add_fault("GET", "/api/native/v1/configuration", 1,
                               zevaved_testsupport::Fault::answer({503, "application/json", {}, "{}"}));
      world.relay->clear();
      QTest::mouseClick(part<QPushButton>(header, "checkConnection"), Qt::LeftButton);
      QTRY_VERIFY_WITH_TIMEOUT(world.count("service.availability") == 1, patience);
      QTRY_VERIFY_WITH_TIMEOUT(!session.busy(), patience);
      const auto asked = sent("service.availability");
      QVERIFY2(asked && (*asked)["refresh"].boolean() == true, c.name);
      QTRY_COMPARE_WITH_TIMEOUT(partText(header, "accountMessage"), c.told, patience);
      QVERIFY2(visible(header, "accountMessageLine"), c.name);
      if (c.serviceDown) shot(shown.window, kHeaderClass, "check-connection-service-down");
    }

    // Pause does not wait for the operation under way.
    holdBusy(session);
    world.relay->clear();
    QTest::mouseClick(part<QPushButton>(status, "pause"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(world.count("sync.pause") == 1, patience);
    QVERIFY(session.busy());
    release(session);

    // "Sign Out" asks first; answered "Cancel", nothing changes.
    const std::string account = session.identity()->accountId;
    auto& prompts = static_cast<ruroz_test::ScriptedPrompts&>(*model->options().prompts);
    prompts.answer(ruroz::SignOutQuestion::kCancel);
    world.relay->clear();
    QTest::mouseClick(part<QPushButton>(header, "signOut"), Qt::LeftButton);
    QCOMPARE(prompts.alerts.size(), std::size_t(1));
    QCOMPARE(prompts.alerts.back().message, std::string(ruroz::SignOutQuestion::kTitle));
    QCOMPARE(prompts.alerts.back().informative, std::string(ruroz::SignOutQuestion::kText));
    QCOMPARE(prompts.alerts.back().buttons, (std::vector<std::string>{"Sign Out", "Cancel"}));
    QVERIFY(session.identity() && visible(header, "signedInHeader"));
    QTest::qWait(200);
    QCOMPARE(world.count("auth.logout"), 0);
    prompts.answer(ruroz::SignOutQuestion::kSignOut);
    QTest::mouseClick(part<QPushButton>(header, "signOut"), Qt::LeftButton);
    QVERIFY(!visible(header, "signedInHeader") && visible(header, "signedOutHeader"));
    QCOMPARE(header.deviceName(), QString("  Work laptop  "));
    QTRY_VERIFY_WITH_TIMEOUT(!session.busy() && world.count("auth.logout") == 1, patience);
    shot(shown.window, kHeaderClass, "signed-out-again");

    // Signed in again on this computer, whose earlier sign-in kept nothing
    // (no unsent change, no synced skill): nothing to review, the earlier
    // sign-in is taken over at once, sync goes on attached to the new
    // device, and the account's groups are read.
    browser(true);
    world.cloud->set_browser_decision(CloudStandIn::BrowserDecision::Approve, account);
    world.relay->clear();
    signIn(shown, "  Work laptop  ");
    QTRY_VERIFY_WITH_TIMEOUT(!session.busy() && session.status() && session.status()->account(), patience);
    QVERIFY(!session.deviceRecovery());
    QVERIFY(!visible(box, "keepEarlierChanges") || partText(box, "earlierSentence").isEmpty());
    QCOMPARE(partText(box, "earlierSentence"), QString());
    QVERIFY(session.message() != std::optional(kRecoveryApplied));
    const std::string current = attachedDevice();
    QVERIFY(!current.empty() && current != previous);
    QTRY_VERIFY_WITH_TIMEOUT(world.count("groups.status") >= 1, patience);
  }

  // The service going out of reach, busy (a 503 with Retry-After) and back,
  // as the host's passes meet it with no action of the person's: the box's
  // service line tells each change, a notification with the text it shows;
  // the same state met again is no change; the title follows.
  void serviceChangesAreToldAsTheyCome() {
    QVERIFY(world.start().empty());
    auto& session = *world.session;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* box = new SyncStatusBox(session);
    column->addWidget(box);
    window.resize(640, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Answering all along: nothing to say.
    QVERIFY(!visible(*box, "syncService"));
    auto* line = part<QLabel>(*box, "syncService");
    const auto toldAs = [&] {
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
      return read && read->role() == QAccessible::Notification ? read->text(QAccessible::Name) : QString();
    };

    using zevaved_testsupport::Fault;
    struct Step {
      const char* name;
      std::optional<Fault> fault;
      QString told;  // the start of the line's text
      QString title;
    };
    const Step steps[] = {
        {"down", Fault::drop(), QString::fromUtf8(SyncStatusBox::kServiceOffline), "Offline"},
        {"still down", Fault::drop(), QString::fromUtf8(SyncStatusBox::kServiceOffline), "Offline"},
        {"busy", Fault::retry_after(503, 1), "The service is busy. Sync tries again at ", "Ready to sync"},
        {"back", std::nullopt, QString::fromUtf8(SyncStatusBox::kServiceBack), "Ready to sync"},
    };
    QString toldBefore;
    for (const Step& step : steps) {
      world.cloud->set_every_request_fault(step.fault);
      // The host's pass, as its scheduler runs one once the time it set to
      // try again has come: no button of the page.
      if (const auto next = session.status() ? session.status()->nextAttemptAt() : std::nullopt)
        QTRY_VERIFY_WITH_TIMEOUT(std::chrono::system_clock::now() > *next + 200ms, patience);
      (void)world.host->call("sync.once", JSONValue::object());
      QCOMPARE(world.refresh(), std::string());
      QTRY_VERIFY2_WITH_TIMEOUT(line->text().startsWith(step.told), qPrintable(step.name + (": " + line->text())),
                                patience);
      QVERIFY2(visible(*box, "syncService"), step.name);
      QCOMPARE(toldAs(), line->text());
      QCOMPARE(partText(*box, "syncTitle"), step.title);
      // The box, a Tab stop, is heard with the lines it shows, this one
      // among them, as its description.
      QVERIFY2(line->isVisibleTo(box) && box->isAncestorOf(line), step.name);
      QVERIFY2(box->accessibleDescription().startsWith(line->text()), qPrintable(box->accessibleDescription()));
      if (QString(step.name) == "still down") QCOMPARE(line->text(), toldBefore);
      toldBefore = line->text();
      shot(window, kHeaderClass, QString("service-") + QString(step.name).replace(' ', '-'));
    }
  }

  // "Sync Now" answered by a service that asks to be called later (a 503
  // with Retry-After): the answer on the page's line is the box's busy line
  // with the time the host tries again, told there once (not the box's line
  // as well), never a failure that asks the person to try again.
  void syncNowAnsweredBusyTellsWhenSyncTriesAgain() {
    QVERIFY(world.start().empty());
    auto& session = *world.session;
    Shown shown(session, library());
    auto* box = new SyncStatusBox(session);
    shown.window.layout()->addWidget(box);
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    const AccountHeader& header = *shown.header;
    auto* service = part<QLabel>(*box, "syncService");
    const auto roleOf = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget)->role(); };

    world.cloud->set_every_request_fault(zevaved_testsupport::Fault::retry_after(503, 30));
    QTest::mouseClick(part<QPushButton>(*box, "syncNow"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!session.busy() && visible(header, "accountMessageLine") &&
                                 !partText(header, "accountMessage").isEmpty(),
                             patience);
    QTRY_VERIFY_WITH_TIMEOUT(visible(*box, "syncService"), patience);
    const QString said = partText(header, "accountMessage");
    QVERIFY2(said.startsWith("The service is busy. Sync tries again at "), qPrintable(said));
    QCOMPARE(said, service->text());
    QWidget* line = part(header, "accountMessageLine");
    QTRY_COMPARE_WITH_TIMEOUT(roleOf(line), QAccessible::Notification, patience);
    QTRY_COMPARE_WITH_TIMEOUT(QAccessible::queryAccessibleInterface(line)->text(QAccessible::Name), said, patience);
    // The box shows the state; the answer is the page line's alone.
    QTest::qWait(1200);
    QVERIFY(roleOf(service) != QAccessible::Notification);
    shot(shown.window, kHeaderClass, "sync-now-service-busy");
    world.cloud->set_every_request_fault(std::nullopt);
  }

  // The session's own sync, failed while the service was down, leaves the
  // header's line saying it can't be reached: the line goes once the
  // service answers again, busy or not. A line that names another cause
  // stays through the same answers.
  void anUnreachableLineGoesWhenTheServiceAnswers() {
    QVERIFY(world.start().empty());
    auto& session = *world.session;
    Shown shown(session, library());
    const AccountHeader& header = *shown.header;
    QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
    const QString unreachable = QString::fromUtf8(SyncStatusBox::kServiceOffline);
    const auto lineSays = [&] {
      return visible(header, "accountMessageLine") ? partText(header, "accountMessage") : QString();
    };
    // A pass of the host's own, as its scheduler runs one once the time it
    // set to try again after a failure has come, then the status the
    // session reads after.
    const auto hostPass = [&] {
      const auto& status = session.status();
      if (const auto next = status && status->failureCode() ? status->nextAttemptAt() : std::nullopt)
        QTRY_VERIFY_WITH_TIMEOUT(std::chrono::system_clock::now() > *next + 200ms, patience);
      (void)world.host->call("sync.once", JSONValue::object());
      QCOMPARE(world.refresh(), std::string());
    };

    using zevaved_testsupport::Fault;
    struct Case {
      const char* name;
      std::optional<Fault> answered;  // how the service answers after the failure
      bool anotherCause;              // a refusal of another cause shown meanwhile
      QString after;                  // the line then
      // The failure met by a request of its own (a version's files, say),
      // no sync seeing the service down: the status never said offline.
      bool unseenBySync = false;
    };
    const Case cases[] = {
        {"busy", Fault::retry_after(503, 1), false, QString()},
        {"back", std::nullopt, false, QString()},
        {"another cause, back", std::nullopt, true, QStringLiteral("Sync is paused. Your local files remain available.")},
        {"unseen by a sync, back", std::nullopt, false, QString(), true},
    };
    for (const Case& c : cases) {
      world.cloud->set_every_request_fault(Fault::drop());
      if (c.unseenBySync) {
        session.report(ruroz::EngineError::host("transport_unavailable", "the service did not answer", true));
        QVERIFY(!session.offline());
      } else {
        session.sync(ruroz::SyncTrigger::manual);
        QTRY_VERIFY_WITH_TIMEOUT(!session.busy() && session.offline(), patience);
      }
      QTRY_COMPARE_WITH_TIMEOUT(lineSays(), unreachable, patience);
      // Still down: the host's pass does not take the line away.
      if (!c.unseenBySync) {
        hostPass();
        QCOMPARE(lineSays(), unreachable);
      }
      if (c.anotherCause) session.report(ruroz::SyncFailure::of(ruroz::SyncFailure::Kind::paused));
      world.cloud->set_every_request_fault(c.answered);
      hostPass();
      QTRY_VERIFY_WITH_TIMEOUT(!session.offline(), patience);
      QTRY_COMPARE_WITH_TIMEOUT(lineSays(), c.after, patience);
      shot(shown.window, kHeaderClass, QString("unreachable-then-") + QString(c.name).replace(' ', '-').replace(",", ""));
      // Back to answering before the next case.
      world.cloud->set_every_request_fault(std::nullopt);
      hostPass();
      session.setMessage(std::nullopt);
    }
  }
};

RUROZ_TEST(AccountHeaderTest)
#include "account_header_test.moc"
