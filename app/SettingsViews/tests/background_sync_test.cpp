// The "Zevaved Sync" section: the real `zevaved service` against the service
// managers' stand-ins in a private home, and a stand-in helper script for the
// answers a real program gives only on a bad day, held back on demand so
// that the states in between can be seen.
#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QTest>
#include <QVBoxLayout>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "background_sync_section.h"
#include "qtest_main.h"
#include "real_host.h"
#include "screenshot.h"
#include "service_tools.h"
#include "settings_form.h"

using ruroz::BackgroundSyncSection;
using ruroz::BackgroundSyncService;
using ruroz::EngineError;
namespace fs = std::filesystem;

namespace {

constexpr int kServiceWait = 60000;

QString utf8Text(const char* utf8) { return QString::fromUtf8(utf8); }

QString ownerCaption(const char* owner) {
  return utf8Text(BackgroundSyncSection::kOwnerPrefix) + utf8Text(owner) +
         utf8Text(BackgroundSyncSection::kOwnerSuffix);
}

// The section where the General tab puts it: in a scrolling form as wide as
// the settings window's tabs.
class Page : public QWidget {
 public:
  explicit Page(BackgroundSyncService service) {
    QVBoxLayout* column = ruroz::SettingsForm::form(this, QStringLiteral("General"));
    section = new BackgroundSyncSection(std::move(service));
    column->addWidget(section);
    resize(760, 300);
  }

  QCheckBox* toggle() const { return findChild<QCheckBox*>("keepSyncing"); }
  QString caption() const { return findChild<QLabel*>("syncCaption")->text(); }
  // The error text as shown; empty while hidden.
  QString error() const {
    auto* label = findChild<QLabel*>("syncError");
    return label && label->isVisible() ? label->text() : QString();
  }
  void showAgain() {
    hide();
    show();
  }

  QPointer<BackgroundSyncSection> section;
};

}  // namespace

class BackgroundSyncTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;

 private slots:
  void init() {
    sandbox.setUp();
    service_tools::useStandIns(sandbox);
  }

  void cleanup() {
    service_tools::stopUnits(sandbox.home);
    sandbox.tearDown();
  }

  void theToggleInstallsTheAppsOwnServiceAndRemovesIt() {
    const fs::path app = sandbox.home / "apps/Ruroz";
    service_tools::placeApp(app);
    Page page(BackgroundSyncService(app / "zevaved", "default", {}));
    page.show();
    QTRY_VERIFY_WITH_TIMEOUT(page.section->state().has_value(), kServiceWait);
    QVERIFY(!page.section->state()->installed);
    QVERIFY(!page.toggle()->isChecked());
    QVERIFY(page.toggle()->isEnabled());
    QCOMPARE(page.caption(), utf8Text(BackgroundSyncSection::kCaption));

    page.toggle()->click();
    QVERIFY(page.section->working());
    QVERIFY(!page.toggle()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!page.section->working(), kServiceWait);
    QVERIFY(page.section->state()->installed);
    QVERIFY(page.section->state()->ownedByThisApp);
    QVERIFY(page.toggle()->isChecked());
    QVERIFY(page.toggle()->isEnabled());
    QCOMPARE(page.error(), QString());
    QCOMPARE(page.caption(), utf8Text(BackgroundSyncSection::kCaption));
    shot(page, "BackgroundSyncTest", "owned");

    page.toggle()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!page.section->working(), kServiceWait);
    QVERIFY(!page.section->state()->installed);
    QVERIFY(!page.toggle()->isChecked());
    QVERIFY(page.toggle()->isEnabled());
    QCOMPARE(page.error(), QString());
  }

  void aServiceSetUpFromTheCommandLineIsLeftToIt() {
    // The program in ~/.local/bin is the install script's; enabling the
    // service there records that channel as its owner.
    const fs::path tool = sandbox.home / ".local/bin/zevaved";
    service_tools::placeProgram(tool);
    QProcess cli;
    cli.start(QString::fromStdString(tool.string()), {"service", "enable"});
    QVERIFY(cli.waitForFinished(kServiceWait));
    QVERIFY2(cli.exitCode() == 0, cli.readAllStandardError().constData());

    const fs::path app = sandbox.home / "apps/Ruroz";
    service_tools::placeApp(app);
    Page page(BackgroundSyncService(app / "zevaved", "default", {}));
    page.show();
    QTRY_VERIFY_WITH_TIMEOUT(page.section->state().has_value(), kServiceWait);
    QVERIFY(!page.toggle()->isChecked());
    QVERIFY(!page.toggle()->isEnabled());
    QCOMPARE(page.caption(), ownerCaption("the Zevaved command-line tool"));
    QCOMPARE(page.error(), QString());
    shot(page, "BackgroundSyncTest", "other owner");
  }
};

RUROZ_TEST(BackgroundSyncTest)

// A helper that logs each command it is given and answers with the file of
// that command's name; while a "hold-<command>" file exists it waits.
class BackgroundSyncStandInTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  fs::path answers;

  // Plain literals: moc misreads raw strings holding these answers.
  static constexpr auto kNotInstalled = "{\"ok\":true,\"result\":{\"installed\":false,\"running\":false}}";
  static constexpr auto kOwned =
      "{\"ok\":true,\"result\":{\"installed\":true,\"running\":true,\"owner\":{\"channel\":\"mac-app\"}}}";
  static constexpr auto kByHomebrew =
      "{\"ok\":true,\"result\":{\"installed\":true,\"owner\":{\"channel\":\"homebrew\"}}}";
  static constexpr auto kNoJSON = "Background service: not installed";

  static std::string refusal(const std::string& code, const std::string& message) {
    return "{\"ok\":false,\"error\":{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}}";
  }

  void answer(const std::string& command, const std::string& text) {
    std::ofstream(answers / command, std::ios::trunc) << text;
  }
  void hold(const std::string& command) { std::ofstream(answers / ("hold-" + command)); }
  void release(const std::string& command) { fs::remove(answers / ("hold-" + command)); }
  // Whether the helper has been asked for `command` and is waiting.
  bool waiting(const std::string& command) { return log().size() > 0 && log().back() == command; }
  std::vector<std::string> log() {
    std::ifstream in(answers / "log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  BackgroundSyncService service() const { return BackgroundSyncService(answers / "zevaved", "default", {}); }

 private slots:
  void init() {
    sandbox.setUp();
    answers = sandbox.root / "answers";
    const std::string body =
        "echo \"$2\" >> log\n"
        "while [ -e \"hold-$2\" ]; do sleep 0.02; done\n"
        "cat \"$2\"\n"
        "echo \"$2 answered\" >> log\n";
    service_tools::writeExecutable(answers / "zevaved", "#!/bin/sh\ncd '" + answers.string() + "'\n" + body);
    answer("status", kNotInstalled);
  }

  void cleanup() { sandbox.tearDown(); }

  void failuresBecomeTheSectionsTexts() {
    struct Case {
      EngineError error;
      const char* expected;
    };
    const std::vector<Case> cases = {
        {EngineError::host("unsupported", "Move Zevaved into /Applications first", false),
         BackgroundSyncSection::kMoveToApplications},
        {EngineError::host("unsupported", "run it from your applications folder", false),
         BackgroundSyncSection::kMoveToApplications},
        {EngineError::host("unsupported", "no systemd user manager in this session", false),
         BackgroundSyncSection::kUnsupported},
        {EngineError::host("unsupported", "", false), BackgroundSyncSection::kUnsupported},
        {EngineError::host("review_stale", "set up by ~/.local/bin/zevaved", false),
         BackgroundSyncSection::kOtherInstallation},
        {EngineError::host("internal", "", false), BackgroundSyncSection::kCouldNotStart},
        {EngineError::host("service_unavailable", "Applications", false), BackgroundSyncSection::kCouldNotStart},
        // Codes are compared exactly.
        {EngineError::host("Unsupported", "Applications", false), BackgroundSyncSection::kCouldNotStart},
        {EngineError::host("review_stale ", "", false), BackgroundSyncSection::kCouldNotStart},
        {EngineError::protocolViolation("the background service tool gave no answer"),
         BackgroundSyncSection::kCouldNotCheck},
        {EngineError::posix("posix_spawn", ENOENT), BackgroundSyncSection::kCouldNotCheck},
        {EngineError::timedOut(), BackgroundSyncSection::kCouldNotCheck},
    };
    for (const auto& c : cases)
      QVERIFY2(BackgroundSyncSection::report(c.error) == c.expected,
               (c.error.code() + " " + c.error.message()).c_str());
  }

  void aFailedFirstCheckLeavesTheToggleOffUntilAStateIsRead() {
    hold("status");
    answer("status", kNoJSON);
    Page page(service());
    page.show();
    QTRY_VERIFY(waiting("status"));
    QVERIFY(!page.toggle()->isChecked());
    QVERIFY(!page.toggle()->isEnabled());
    QCOMPARE(page.caption(), utf8Text(BackgroundSyncSection::kCaption));
    QCOMPARE(page.error(), QString());

    release("status");
    QTRY_COMPARE(page.error(), utf8Text(BackgroundSyncSection::kCouldNotCheck));
    QVERIFY(!page.section->state());
    QVERIFY(!page.toggle()->isChecked());
    QVERIFY(!page.toggle()->isEnabled());
    shot(page, "BackgroundSyncStandInTest", "error");
    // Narrow, the text takes more lines and all the height they need.
    page.resize(360, 300);
    auto* error = page.findChild<QLabel*>("syncError");
    QTRY_VERIFY(error->width() < 340);
    QVERIFY(error->height() >= error->heightForWidth(error->width()));
    QVERIFY(error->height() > 2 * error->fontMetrics().lineSpacing());
    shot(page, "BackgroundSyncStandInTest", "error (narrow)");
    page.resize(760, 300);

    // A later check that succeeds leaves the text; the next change clears
    // it as it starts.
    answer("status", kNotInstalled);
    page.showAgain();
    QTRY_VERIFY(page.section->state().has_value());
    QVERIFY(page.toggle()->isEnabled());
    QCOMPARE(page.error(), utf8Text(BackgroundSyncSection::kCouldNotCheck));

    hold("enable");
    answer("enable", kOwned);
    page.toggle()->click();
    QCOMPARE(page.error(), QString());
    QVERIFY(!page.toggle()->isEnabled());
    QTRY_VERIFY(waiting("enable"));
    release("enable");
    QTRY_VERIFY(!page.section->working());
    QVERIFY(page.toggle()->isChecked());
    QVERIFY(page.toggle()->isEnabled());
    // Setting the toggle from the answer changed nothing more.
    QCOMPARE(log(), (std::vector<std::string>{"status", "status answered", "status", "status answered", "enable",
                                              "enable answered"}));
  }

  void aRefusedChangeIsReadAgain() {
    struct Case {
      std::string refused;  // the enable's answer
      std::string reread;   // the status answer after it
      const char* firstText;
      const char* finalText;
      std::optional<const char*> owner;  // named in the caption afterwards
    };
    const std::vector<Case> cases = {
        {refusal("unsupported", "Move Zevaved to the Applications folder first"), kNotInstalled,
         BackgroundSyncSection::kMoveToApplications, BackgroundSyncSection::kMoveToApplications, std::nullopt},
        {refusal("unsupported", "no systemd user manager"), kNotInstalled, BackgroundSyncSection::kUnsupported,
         BackgroundSyncSection::kUnsupported, std::nullopt},
        {refusal("review_stale", "already set up by /opt/homebrew/bin/zevaved"), kByHomebrew,
         BackgroundSyncSection::kOtherInstallation, BackgroundSyncSection::kOtherInstallation, "Homebrew"},
        // The re-check's failure replaces the change's, and the state stays.
        {refusal("service_unavailable", "no user manager"), kNoJSON, BackgroundSyncSection::kCouldNotStart,
         BackgroundSyncSection::kCouldNotCheck, std::nullopt},
    };
    for (const auto& c : cases) {
      const QByteArray name = QByteArray::fromStdString(c.refused);
      fs::remove(answers / "log");
      answer("status", kNotInstalled);
      Page page(service());
      page.show();
      QTRY_VERIFY2(page.toggle()->isEnabled(), name);

      answer("enable", c.refused);
      answer("status", c.reread);
      hold("status");
      page.toggle()->click();
      QTRY_VERIFY2(page.error() == utf8Text(c.firstText), name);
      QVERIFY2(page.section->working(), name);
      QVERIFY2(!page.toggle()->isEnabled(), name);
      QTRY_VERIFY2(waiting("status"), name);
      release("status");
      QTRY_VERIFY2(!page.section->working(), name);
      QVERIFY2(page.error() == utf8Text(c.finalText), name);
      QVERIFY2(!page.toggle()->isChecked(), name);
      QVERIFY2(page.toggle()->isEnabled() == !c.owner, name);
      QVERIFY2(page.caption() == (c.owner ? ownerCaption(*c.owner) : utf8Text(BackgroundSyncSection::kCaption)), name);
      // A refused enable is never undone with a disable.
      QVERIFY2(log() == (std::vector<std::string>{"status", "status answered", "enable", "enable answered", "status",
                                                  "status answered"}),
               name);
    }
  }

  void aCheckAnsweredAfterAChangeKeepsTheChangesState() {
    Page page(service());
    page.show();
    QTRY_VERIFY(page.toggle()->isEnabled());
    hold("status");
    page.showAgain();
    QTRY_VERIFY(waiting("status"));
    answer("enable", kOwned);
    page.toggle()->click();
    QTRY_VERIFY(!page.section->working());
    QVERIFY(page.toggle()->isChecked());
    // The older reading says "not installed"; the enable's answer stands.
    release("status");
    QTRY_COMPARE(log().back(), std::string("status answered"));
    QTest::qWait(200);
    QVERIFY(page.section->state()->ownedByThisApp);
    QVERIFY(page.toggle()->isChecked());
  }

  void aChangeRunsToItsEndWhenTheSectionGoes() {
    answer("enable", refusal("internal", ""));
    Page page(service());
    page.show();
    QTRY_VERIFY(page.toggle()->isEnabled());
    hold("enable");
    page.toggle()->click();
    QTRY_VERIFY(waiting("enable"));
    delete page.section;
    release("enable");
    // The re-check after the failure runs too, and writes back nothing.
    QTRY_COMPARE(log(), (std::vector<std::string>{"status", "status answered", "enable", "enable answered", "status",
                                                  "status answered"}));
    QTest::qWait(200);
  }
};

RUROZ_TEST(BackgroundSyncStandInTest)
#include "background_sync_test.moc"
