// The host client the app builds: which program, profile, arguments, version
// and environment it starts the host with.
#include <sys/stat.h>

#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "account_helpers.h"
#include "qtest_main.h"
#include "ruroz_engine_client/engine_client.h"
#include "ruroz_native_account/engine_host_settings.h"

using ruroz::JSONValue;
using ruroz::MacBuildEnvironment;
namespace settings = ruroz::EngineHostSettings;

using account_helpers::ScopedVariable;

class EngineHostSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void profileAndBuildNumber() {
    QCOMPARE(settings::profileName(MacBuildEnvironment::production), std::string("default"));
    QCOMPARE(settings::profileName(MacBuildEnvironment::staging), std::string("staging"));
    QCOMPARE(settings::buildNumber(JSONValue::object({{"CFBundleVersion", "42"}})), std::optional<std::string>("42"));
    QCOMPARE(settings::buildNumber(JSONValue::object({{"CFBundleVersion", 42}})), std::optional<std::string>());
    QCOMPARE(settings::buildNumber(JSONValue::object()), std::optional<std::string>());
    // This build's own entries: the project version, and no build number
    // unless the build names one.
    QVERIFY(MacBuildEnvironment::buildInfo()["CFBundleShortVersionString"].string());
  }

  void client() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const std::filesystem::path root = temporary.path().toStdString();
    const std::filesystem::path app = root / "app";
    std::filesystem::create_directories(app);
    ScopedVariable home("HOME", (root / "user").string());
    ScopedVariable state("XDG_STATE_HOME", std::nullopt);
    ScopedVariable allow("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    ScopedVariable github("ZEVAVED_GITHUB_RAW_URL", "http://127.0.0.1:9");
    ScopedVariable heartbeat("ZEVAVED_TEST_HEARTBEAT_MS", "50");
    ScopedVariable other("ZEVAVED_OTHER", "kept out");
    const auto library = ruroz::Library::open(root / "home", root / "support");

    // No executable `zevaved` beside the app: no client.
    QVERIFY(!settings::client(library, MacBuildEnvironment::production, app.string(), JSONValue::object()));
    std::ofstream(app / "zevaved") << "#!/bin/sh\nexit 0\n";
    QVERIFY(!settings::client(library, MacBuildEnvironment::production, app.string(), JSONValue::object()));
    ::chmod((app / "zevaved").c_str(), 0755);

    struct Case {
      MacBuildEnvironment environment;
      JSONValue info;
      std::string profile;
      std::string version;
      std::string buildPrefix;
    };
    const Case cases[] = {
        {MacBuildEnvironment::production, JSONValue::object(), "default", "dev", "0-"},
        {MacBuildEnvironment::staging,
         JSONValue::object({{"CFBundleShortVersionString", "1.2.3"}, {"CFBundleVersion", "42"}}), "staging", "1.2.3",
         "42-"},
    };
    for (const auto& c : cases) {
      auto client = settings::client(library, c.environment, app.string(), c.info);
      QVERIFY(client);
      const auto& configuration = client->configuration();
      QCOMPARE(configuration.profile.name, c.profile);
      QCOMPARE(configuration.profile.stateDirectory, (root / "user/.local/state/zevaved" / c.profile).string());
      QCOMPARE(configuration.clientName, std::string("mac-app"));
      QCOMPARE(configuration.clientVersion, c.version);
      QCOMPARE(configuration.startTimeout, 15.0);
      QCOMPARE(configuration.requestTimeout, 900.0);
      QCOMPARE(configuration.expectedLibraryHome, std::optional<std::string>((root / "home").string()));
      QVERIFY(!configuration.connector);
      QVERIFY(configuration.launcher);
      const auto& launcher = *configuration.launcher;
      QCOMPARE(launcher.executable(), (app / "zevaved").string());
      QCOMPARE(launcher.arguments(), (std::vector<std::string>{"--library-home", (root / "home").string()}));
      QVERIFY2(launcher.appBuild().value_or("").starts_with(c.buildPrefix), launcher.appBuild().value_or("").c_str());
      // The test variables reach the host; nothing else of the kind does.
      const auto environment = launcher.hostEnvironment();
      QCOMPARE(environment.at("ZEVAVED_ALLOW_LOOPBACK_ISSUER"), std::string("1"));
      QCOMPARE(environment.at("ZEVAVED_GITHUB_RAW_URL"), std::string("http://127.0.0.1:9"));
      QCOMPARE(environment.at("ZEVAVED_TEST_HEARTBEAT_MS"), std::string("50"));
      QVERIFY(!environment.contains("ZEVAVED_OTHER"));
    }
  }

  // Without a usable HOME no helper can start: the client says so on every
  // connection, and nothing is made on the way (a relative home would have
  // put the state folder where the app was started).
  void aHomeThatIsNotSetOrNotAbsoluteIsTheCause() {
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    const std::filesystem::path root = temporary.path().toStdString();
    const std::filesystem::path app = root / "app";
    std::filesystem::create_directories(app);
    std::ofstream(app / "zevaved") << "#!/bin/sh\nexit 0\n";
    ::chmod((app / "zevaved").c_str(), 0755);
    const auto library = ruroz::Library::open(root / "home", root / "support");
    ScopedVariable state("XDG_STATE_HOME", std::nullopt);
    const std::filesystem::path here = std::filesystem::current_path();
    struct Case {
      std::optional<std::string> home;
      std::string cause;
    };
    const Case cases[] = {
        {std::nullopt, "no home directory: HOME is not set"},
        {"", "no home directory: HOME is not set"},
        {"relative-home", "no home directory: HOME is not an absolute path: relative-home"},
    };
    for (const auto& c : cases) {
      ScopedVariable home("HOME", c.home);
      auto client = settings::client(library, MacBuildEnvironment::production, app.string(), JSONValue::object());
      QVERIFY(client);
      auto connected = client->connect();
      QVERIFY(!connected);
      QVERIFY(connected.error() == ruroz::EngineError::hostStartFailed(0, c.cause));
      QCOMPARE(connected.error().userMessage(), "Zevaved\u2019s background helper couldn\u2019t start: " + c.cause + ".");
    }
    QVERIFY(!std::filesystem::exists(here / "relative-home"));
  }
};

RUROZ_TEST(EngineHostSettingsTest)
#include "engine_host_settings_test.moc"
