#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_app/app_update_settings.h"
#include "ruroz_app/app_updater.h"
#include "scripted_prompts.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"

using ruroz::AppUpdater;
using ruroz::AppUpdateSettings;
using ruroz_test::ScriptedPrompts;

namespace {

constexpr const char* kRunning = "1.4.0";

using ruroz_test::RecordingDesktop;

struct Item {
  std::string version;  // empty: no version element
  std::string link;
  bool sparkle = false;  // the version in the framework's namespace
};

std::string feed(const std::vector<Item>& items) {
  std::string out =
      R"(<?xml version="1.0" encoding="utf-8"?>)"
      R"(<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>)"
      "<title>Zevaved</title><link>https://zevaved.example/</link>";
  for (const auto& item : items) {
    out += "<item><title>Release</title>";
    if (!item.version.empty())
      out += item.sparkle ? "<sparkle:version>" + item.version + "</sparkle:version>"
                          : "<version>" + item.version + "</version>";
    if (!item.link.empty()) out += "<link>" + item.link + "</link>";
    out += "</item>";
  }
  return out + "</channel></rss>";
}

std::string s(std::string_view v) { return std::string(v); }
std::string arg(std::string_view v, const QString& a) { return QString::fromUtf8(v.data(), v.size()).arg(a).toStdString(); }

// A feed that offers 1.6.0 (in the framework's namespace) beside an older
// plain item, an item without a version and an older release.
const std::string kNewer = feed({{"1.3", "https://zevaved.example/releases/1.3"},
                                 {"1.6.0", "https://zevaved.example/releases/1.6.0", true},
                                 {"", "https://zevaved.example/news"},
                                 {"1.5", "https://zevaved.example/releases/1.5"}});
// The running version, written longer, is no newer release.
const std::string kSame = feed({{"1.4.0.0", "https://zevaved.example/releases/1.4"},
                                {"1.2.9", "https://zevaved.example/releases/1.2.9"}});

struct Feed {
  std::string name;
  std::string body;
  int status = 200;
  std::string failure;  // the reason a user's check is told; empty: not a failure
};

const std::vector<Feed>& brokenFeeds() {
  static const std::vector<Feed> all{
      {"not XML", "this is no feed", 200, s(AppUpdater::notRSS)},
      {"not RSS", "<html><body><item><version>9</version></item></body></html>", 200, s(AppUpdater::notRSS)},
      {"cut short", kNewer.substr(0, kNewer.size() - 20), 200, s(AppUpdater::notRSS)},
      {"too large", feed({{"1.6", "https://zevaved.example/" + std::string(AppUpdater::maximumFeedBytes, 'a')}}), 200,
       s(AppUpdater::tooLarge)},
      {"http page", feed({{"1.6", "http://zevaved.example/releases/1.6"}}), 200,
       arg(AppUpdater::noSecurePage, "1.6")},
      {"no page", feed({{"1.6", ""}}), 200, arg(AppUpdater::noSecurePage, "1.6")},
      {"not a version", feed({{"1.6-beta", "https://zevaved.example/b"}}), 200,
       arg(AppUpdater::badVersion, "1.6-beta")},
      {"missing", kNewer, 404, arg(AppUpdater::badStatus, "404")},
  };
  return all;
}

}  // namespace

class AppUpdaterTest : public QObject {
  Q_OBJECT

  std::unique_ptr<zevaved_testsupport::CloudStandIn> cloud_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::shared_ptr<ScriptedPrompts> prompts_;
  std::shared_ptr<RecordingDesktop> desktop_;

  QString settingsFile() const { return dir_->filePath("Ruroz.conf"); }
  std::string feedAddress() const { return cloud_->origin() + "/appcast.xml"; }

  AppUpdater::Options options(std::string address) const {
    AppUpdater::Options o;
    o.feedAddress = std::move(address);
    o.settingsFile = settingsFile();
    o.currentVersion = kRunning;
    o.prompts = prompts_;
    o.desktop = desktop_;
    return o;
  }

  std::size_t feedRequests() const {
    std::size_t n = 0;
    for (const auto& r : cloud_->requests()) n += r.path == "/appcast.xml" ? 1 : 0;
    return n;
  }

  // Runs a user's check, or waits out the automatic one, to its end.
  static bool finished(AppUpdater& updater, bool userAsked) {
    QSignalSpy done(&updater, &AppUpdater::checkFinished);
    if (userAsked) updater.checkForUpdates();
    return done.count() > 0 || done.wait(20'000);
  }

  void setAutomatic(bool on) {
    QSettings file(settingsFile(), QSettings::IniFormat);
    file.setValue(AppUpdater::automaticKey, on);
  }

 private slots:
  void initTestCase() {
    qputenv("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    auto cloud = zevaved_testsupport::CloudStandIn::start();
    QVERIFY2(cloud, cloud ? "" : cloud.error().c_str());
    cloud_ = std::move(*cloud);
  }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    prompts_ = std::make_shared<ScriptedPrompts>();
    desktop_ = std::make_shared<RecordingDesktop>();
    cloud_->clear_log();
  }

  void newerVersionOffersItsReleasePage() {
    struct Case {
      const char* name;
      bool userAsked;
      std::string answer;
      std::vector<std::string> opened;
    };
    const std::vector<Case> cases{
        {"user's check, page viewed", true, s(AppUpdater::viewReleasePage), {"https://zevaved.example/releases/1.6.0"}},
        {"user's check, later", true, s(AppUpdater::later), {}},
        {"automatic check, page viewed", false, s(AppUpdater::viewReleasePage),
         {"https://zevaved.example/releases/1.6.0"}},
    };
    cloud_->set_appcast(kNewer);
    for (const auto& c : cases) {
      init();
      // The user's check comes after the automatic one, here turned off.
      if (c.userAsked) setAutomatic(false);
      prompts_->answer(c.answer);
      AppUpdater updater(options(feedAddress()));
      QVERIFY2(finished(updater, c.userAsked), c.name);
      QCOMPARE(prompts_->alerts.size(), 1u);
      const auto& alert = prompts_->alerts.front();
      QCOMPARE(alert.message, s(AppUpdater::newerTitle));
      QCOMPARE(alert.informative, "Zevaved 1.6.0 is out; you have 1.4.0. Its release page tells you how to get it.");
      QCOMPARE(alert.buttons, (std::vector<std::string>{"View Release Page", "Later"}));
      QVERIFY2(desktop_->opened == c.opened, c.name);
      QCOMPARE(feedRequests(), 1u);
    }
  }

  void sameVersionIsToldOnlyWhenAsked() {
    cloud_->set_appcast(kSame);
    {
      AppUpdater automatic(options(feedAddress()));
      QVERIFY(automatic.checking());
      QVERIFY(finished(automatic, false));
      QVERIFY(prompts_->alerts.empty());
    }
    AppUpdater updater(options(feedAddress()));
    QVERIFY(!updater.checking());  // checked already today
    QVERIFY(finished(updater, true));
    QCOMPARE(prompts_->alerts.size(), 1u);
    QCOMPARE(prompts_->alerts[0].message, s(AppUpdater::upToDateTitle));
    QCOMPARE(prompts_->alerts[0].informative, "You have the newest version, 1.4.0.");
    QCOMPARE(prompts_->alerts[0].buttons, std::vector<std::string>{"OK"});
  }

  void brokenFeedsAreToldOnlyWhenAsked() {
    for (const auto& f : brokenFeeds()) {
      cloud_->set_appcast(f.body, f.status);
      init();
      AppUpdater updater(options(feedAddress()));
      QVERIFY2(finished(updater, false), f.name.c_str());
      QVERIFY2(prompts_->alerts.empty(), f.name.c_str());
      QVERIFY2(finished(updater, true), f.name.c_str());
      QVERIFY2(prompts_->alerts.size() == 1, f.name.c_str());
      QCOMPARE(prompts_->alerts[0].message, s(AppUpdater::failedTitle));
      QCOMPARE(prompts_->alerts[0].informative, f.failure);
      QVERIFY2(desktop_->opened.empty(), f.name.c_str());
      // Only the feed itself was asked for; nothing it names was followed.
      QCOMPARE(feedRequests(), 2u);
      QCOMPARE(cloud_->requests().size(), 2u);
    }
  }

  void configurationDecidesWhetherItStarts() {
    struct Case {
      const char* name;
      std::string address;
      bool loopbackSwitch;
      std::string version;
      std::string log;  // the one line written; empty: started, or nothing written
    };
    const std::string loopback = feedAddress();
    const auto refused = [](const std::string& address) {
      return "Updater configuration unavailable: The feed address “" + address + "” isn’t an https address.";
    };
    const std::vector<Case> cases{
        {"none configured", "", true, kRunning, ""},
        {"https", "https://zevaved.example/appcast.xml", true, kRunning, ""},
        {"loopback http with the switch", loopback, true, kRunning, ""},
        {"plain http elsewhere", "http://zevaved.example/appcast.xml", true, kRunning,
         refused("http://zevaved.example/appcast.xml")},
        {"loopback http without the switch", loopback, false, kRunning, refused(loopback)},
        {"loopback look-alike", "http://127.0.0.1.zevaved.example/a.xml", true, kRunning,
         refused("http://127.0.0.1.zevaved.example/a.xml")},
        {"not an address", "https://", true, kRunning, refused("https://")},
        {"running version unreadable", loopback, true, "dev",
         "Updater configuration unavailable: The running version “dev” isn’t a version number."},
    };
    // Exactly the expected line, once; no other line of the updater.
    QTest::failOnWarning(QRegularExpression("Updater"));
    for (const auto& c : cases) {
      init();
      setAutomatic(false);  // only the start is looked at here
      if (!c.loopbackSwitch) qunsetenv("ZEVAVED_ALLOW_LOOPBACK_ISSUER");
      if (!c.log.empty()) QTest::ignoreMessage(QtWarningMsg, c.log.c_str());
      auto o = options(c.address);
      o.currentVersion = c.version;
      AppUpdater updater(std::move(o));
      qputenv("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
      const bool started = !c.address.empty() && c.log.empty();
      QVERIFY2(updater.started() == started, c.name);
      if (started) continue;
      updater.checkForUpdates();
      QVERIFY2(prompts_->alerts.size() == 1, c.name);
      QCOMPARE(prompts_->alerts[0].message, s(AppUpdater::notConfiguredTitle));
      QCOMPARE(prompts_->alerts[0].informative, s(AppUpdater::notConfiguredText));
      QCOMPARE(feedRequests(), 0u);
    }
    // The app's own is made once, from the build's feed (none in a test build).
    QVERIFY(&AppUpdater::shared() == &AppUpdater::shared());
    QCOMPARE(AppUpdater::shared().started(), !AppUpdater::defaults().feedAddress.empty());
  }

  void automaticFlagIsKeptFromTheSettingsBlock() {
    cloud_->set_appcast(kSame);
    {
      AppUpdater updater(options(feedAddress()));
      QVERIFY(updater.automaticallyChecks());  // on by default
      QVERIFY(finished(updater, false));
      AppUpdateSettings block(updater);
      auto* toggle = block.findChild<QCheckBox*>("appUpdatesAutomatic");
      QVERIFY(toggle && toggle->isChecked());
      QCOMPARE(toggle->text().toStdString(), "Automatically check for app updates");
      const auto caption = block.findChild<QLabel*>("appUpdatesCaption")->text();
      QVERIFY(caption.startsWith("Zevaved only tells you when a new version is out;"));
      QVERIFY(caption.endsWith(" App updates are separate from skill updates."));
      toggle->click();
      // Written at once, not when the block or the updater goes.
      QCOMPARE(QSettings(settingsFile(), QSettings::IniFormat).value(AppUpdater::automaticKey).toBool(), false);
      // The button is the user's check.
      auto* check = block.findChild<QPushButton*>("checkForAppUpdates");
      QCOMPARE(check->text().toStdString(), "Check for App Updates…");
      QSignalSpy done(&updater, &AppUpdater::checkFinished);
      check->click();
      QVERIFY(done.wait(20'000));
      QCOMPARE(prompts_->alerts.size(), 1u);
      QCOMPARE(prompts_->alerts[0].message, s(AppUpdater::upToDateTitle));
    }
    // A launch days later: the switch is off, so no check is made.
    QSettings(settingsFile(), QSettings::IniFormat)
        .setValue(AppUpdater::lastCheckKey, QDateTime::currentDateTimeUtc().addDays(-3));
    cloud_->clear_log();
    AppUpdater later(options(feedAddress()));
    QVERIFY(!later.automaticallyChecks());
    QVERIFY(!later.checking());
    AppUpdateSettings block(later);
    QVERIFY(!block.findChild<QCheckBox*>("appUpdatesAutomatic")->isChecked());
    QCOMPARE(feedRequests(), 0u);
  }

  // QSettings opens its file, and its lock beside it, blocking: whatever was
  // put there is looked at first, and all but a sound small file is moved
  // aside with a note, so the updater (and the window with it) is made at
  // once and writes a new file.
  void aSettingsFileThatIsNoRegularFileIsSetAsideNeverWaitedOn() {
    const std::filesystem::path folder = dir_->path().toStdString();
    for (const std::string name : {"Ruroz.conf", "Ruroz.conf.lock"}) {
      for (const auto& kind : zevaved_testsupport::outside_kinds(1000)) {
        const std::string trace = name + ": " + kind.name;
        const std::filesystem::path at = folder / name;
        // A regular lock file is QLockFile's to judge (one it cannot read it
        // takes as held until it is old enough to be stale).
        if (name.ends_with(".lock") && kind.name == "a file over the limit") continue;
        kind.plant(at);
        auto made = zevaved_testsupport::unless_held_by(at, [&] {
          auto updater = std::make_unique<AppUpdater>(options(""));
          updater->setAutomaticallyChecks(false);
          updater->moveToThread(QCoreApplication::instance()->thread());
          return updater;
        });
        QVERIFY2(made, (trace + ": the updater waited on the file").c_str());
        const auto& problem = (*made)->settingsProblem();
        if (kind.name == "a file over the limit") {
          QVERIFY2(!problem, trace.c_str());
        } else {
          QVERIFY2(problem, trace.c_str());
          const std::string head = name + " could not be read (";
          QVERIFY2(problem->starts_with(head), problem->c_str());
          QVERIFY2(problem->find("). It was kept as " + name + ".damaged-") != std::string::npos, problem->c_str());
          // What was planted went aside; what is there now is the new file
          // the updater wrote (or nothing: the lock goes once written).
          std::error_code ec;
          const auto now = std::filesystem::symlink_status(at, ec);
          QVERIFY2(!std::filesystem::exists(now) || std::filesystem::is_regular_file(now), trace.c_str());
          bool aside = false;
          for (const auto& entry : std::filesystem::directory_iterator(folder))
            aside = aside || entry.path().filename().string().starts_with(name + ".damaged-");
          QVERIFY2(aside, trace.c_str());
        }
        QVERIFY2(!QSettings(settingsFile(), QSettings::IniFormat).value(AppUpdater::automaticKey, true).toBool(),
                 trace.c_str());
        made->reset();
        for (const auto& entry : std::filesystem::directory_iterator(folder)) zevaved_testsupport::unplant(entry.path());
      }
    }
  }

  void automaticCheckAtMostDaily() {
    struct Case {
      const char* name;
      std::optional<qint64> lastCheckSecondsAgo;
      bool checks;
    };
    const std::vector<Case> cases{
        {"never checked", std::nullopt, true},
        {"an hour ago", 3600, false},
        {"just under a day ago", 24 * 3600 - 60, false},
        {"a day ago", 24 * 3600, true},
        {"in the future (clock set back)", -2 * 24 * 3600, true},
    };
    cloud_->set_appcast(kSame);
    for (const auto& c : cases) {
      init();
      if (c.lastCheckSecondsAgo)
        QSettings(settingsFile(), QSettings::IniFormat)
            .setValue(AppUpdater::lastCheckKey, QDateTime::currentDateTimeUtc().addSecs(-*c.lastCheckSecondsAgo));
      const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
      AppUpdater updater(options(feedAddress()));
      QVERIFY2(updater.checking() == c.checks, c.name);
      if (c.checks) QVERIFY2(finished(updater, false), c.name);
      QVERIFY2(feedRequests() == (c.checks ? 1u : 0u), c.name);
      const QDateTime stored =
          QSettings(settingsFile(), QSettings::IniFormat).value(AppUpdater::lastCheckKey).toDateTime();
      QVERIFY2((stored >= before) == c.checks, c.name);
      QVERIFY2(prompts_->alerts.empty(), c.name);
    }
  }
};

RUROZ_TEST(AppUpdaterTest)
#include "app_updater_test.moc"
