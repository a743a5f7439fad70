// The build environment: raw values, the service switch, the staging notice
// and where each environment puts the library.
#include <QTemporaryDir>
#include <QTest>

#include "qtest_main.h"
#include "ruroz_skill_core/build_environment.h"

using ruroz::JSONValue;
using ruroz::MacBuildEnvironment;
namespace fs = std::filesystem;

class BuildEnvironmentTest : public QObject {
  Q_OBJECT

 private slots:
  void values() {
    const MacBuildEnvironment production(MacBuildEnvironment::production), staging(MacBuildEnvironment::staging);
    QCOMPARE(MacBuildEnvironment::current(), production);
    QCOMPARE(MacBuildEnvironment::allCases().size(), 2u);
    QCOMPARE(MacBuildEnvironment::fromRawValue("staging"), std::optional(staging));
    QVERIFY(!MacBuildEnvironment::fromRawValue("Production"));
    QVERIFY(production.origin().starts_with("https://") && staging.origin() != production.origin());
    QVERIFY(production.origin().find('/', 8) == std::string::npos);
    QCOMPARE(production.website("/guide"), production.origin() + "/guide");
    QVERIFY(!production.host().empty() && production.origin().ends_with(production.host()));
    QCOMPARE(staging.displayName(), std::string("zevaved Staging"));
    QCOMPARE(production.accountKeychainService(), std::string("zevaved.mac.native-account.v1"));
    QCOMPARE(staging.gitHubKeychainService(), std::string("zevaved.mac.staging.github"));
    QVERIFY(production.allowsAppUpdates() && !staging.allowsAppUpdates());
  }

  void serviceSwitch() {
    const MacBuildEnvironment production(MacBuildEnvironment::production), staging(MacBuildEnvironment::staging);
    struct Case {
      JSONValue info;
      bool production, staging;
    };
    const Case cases[] = {
        {JSONValue(), false, false},
        {JSONValue::object({{"NativeServiceEnabled", true}}), true, false},
        {JSONValue::object({{"NativeEnvironment", "staging"}, {"NativeServiceEnabled", true}}), false, true},
        {JSONValue::object({{"NativeEnvironment", 1}, {"NativeServiceEnabled", true}}), true, false},
        {JSONValue::object({{"NativeServiceEnabled", "true"}}), false, false},
    };
    for (const auto& c : cases) {
      QCOMPARE(production.serviceEnabled(c.info), c.production);
      QCOMPARE(staging.serviceEnabled(c.info), c.staging);
    }
    QCOMPARE(production.serviceEnabled(MacBuildEnvironment::buildInfo()), true);
  }

  void libraryLocation() {
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path user = root / "u", config = root / "xdg-config", data = root / "xdg-data", e = root / "e";
    const MacBuildEnvironment production(MacBuildEnvironment::production), staging(MacBuildEnvironment::staging);

    auto lib = production.library(user, std::nullopt, config, data);
    QCOMPARE(lib.home(), user);
    QCOMPARE(lib.support(), config / "Ruroz");
    lib = production.library(user, e, config, data);
    QCOMPARE(lib.home(), e);
    QCOMPARE(lib.support(), e / ".config/Ruroz");
    lib = staging.library(user, std::nullopt, config, data);
    QCOMPARE(lib.home(), data / "zevaved Staging/Home");
    QCOMPARE(lib.support(), data / "zevaved Staging/Support");
    QCOMPARE(staging.library(user, e, config, data).home(), e);
    QVERIFY(!fs::exists(user) && !fs::exists(config));  // nothing is created

    QVERIFY(staging.separateLibraryNotice(std::nullopt));
    QCOMPARE(staging.separateLibraryNotice(std::nullopt)->title, std::string("Staging test library"));
    QVERIFY(!staging.separateLibraryNotice(e));
    QVERIFY(!production.separateLibraryNotice(std::nullopt));
  }
};

RUROZ_TEST(BuildEnvironmentTest)
#include "build_environment_test.moc"
