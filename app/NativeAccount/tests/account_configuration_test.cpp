// The account configuration and its issuer, the authorization address check,
// grants, the identity record, and opening an address in the browser.
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "account_helpers.h"
#include "qtest_main.h"
#include "ruroz_native_account/account_configuration.h"
#include "ruroz_native_account/system_account_browser.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"

using ruroz::AccountConfiguration;
using ruroz::AccountFailure;
using ruroz::AccountGrant;
using ruroz::JSONValue;
using ruroz::MacBuildEnvironment;
using ruroz::NativeAccountIdentity;

using account_helpers::ScopedVariable;
using account_helpers::upper;

namespace {

// A request value of n characters from the allowed set.
std::string token(std::size_t n) {
  constexpr std::string_view alphabet = "Ab9_-zQ0";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += alphabet[i % alphabet.size()];
  return out;
}

}  // namespace

class AccountConfigurationTest : public QObject {
  Q_OBJECT

 private slots:
  void authorizationAddress() {
    const MacBuildEnvironment production(MacBuildEnvironment::production);
    const AccountConfiguration configuration(production, true);
    const std::string origin = production.origin();
    const std::string host = production.host();
    const std::string page = origin + "/native/authorize?request=";
    struct Case {
      const char* name;
      std::string address;
      bool accepted;
    };
    const Case cases[] = {
        {"32 characters", page + token(32), true},
        {"2048 characters", page + token(2048), true},
        {"31 characters", page + token(31), false},
        {"2049 characters", page + token(2049), false},
        {"an equals sign in the value", page + token(32) + "=", false},
        {"a dot in the value", page + token(32) + ".", false},
        {"a percent-encoded hyphen in the value", page + token(31) + "%2D", true},
        {"an encoded line break after the value", page + token(32) + "%0A", false},
        {"no value", origin + "/native/authorize?request", false},
        {"no query", origin + "/native/authorize", false},
        {"host in other letter case", "https://" + upper(host) + "/native/authorize?request=" + token(32), false},
        {"scheme in capitals", "HTTPS://" + host + "/native/authorize?request=" + token(32), false},
        {"plain http", "http://" + host + "/native/authorize?request=" + token(32), false},
        {"another host", "https://" + host + ".evil.test/native/authorize?request=" + token(32), false},
        {"trailing slash on the path", origin + "/native/authorize/?request=" + token(32), false},
        {"percent-encoded path", origin + "/native/%61uthorize?request=" + token(32), false},
        {"explicit default port", "https://" + host + ":443/native/authorize?request=" + token(32), false},
        {"fragment", page + token(32) + "#top", false},
        {"empty fragment", page + token(32) + "#", false},
        {"user part", "https://ann@" + host + "/native/authorize?request=" + token(32), false},
        {"user and password", "https://ann:pw@" + host + "/native/authorize?request=" + token(32), false},
        {"a second query item", page + token(32) + "&next=1", false},
        {"item named Request", origin + "/native/authorize?Request=" + token(32), false},
        {"relative address", "/native/authorize?request=" + token(32), false},
        {"cannot be parsed", page + token(32) + "%zz", false},
    };
    for (const auto& c : cases) {
      auto checked = configuration.validateAuthorizationURL(c.address);
      QVERIFY2(checked.has_value() == c.accepted, c.name);
      if (!checked) QCOMPARE(checked.error(), AccountFailure::invalidResponse);
    }
  }

  void issuerFromEnvironment() {
    const std::string production = MacBuildEnvironment(MacBuildEnvironment::production).origin();
    struct Case {
      std::optional<std::string> allow;
      std::optional<std::string> testIssuer;
      std::string issuer;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, production},
        {std::nullopt, "http://127.0.0.1:4567", production},
        {"1", "http://127.0.0.1:4567", "http://127.0.0.1:4567"},
        {"1", "http://localhost:80/", "http://localhost:80"},
        {"1", "http://[::1]:9", "http://[::1]:9"},
        {"1", std::nullopt, production},
        {"yes", "http://127.0.0.1:4567", production},
        {"0", "http://127.0.0.1:4567", production},
        {"1", "https://other.example", production},
        {"1", "http://10.0.0.1:80", production},
        {"1", "http://127.0.0.1:99999", production},
        {"1", "http://127.0.0.1:4567/path", production},
    };
    for (const auto& c : cases) {
      ScopedVariable allow("ZEVAVED_ALLOW_LOOPBACK_ISSUER", c.allow);
      ScopedVariable test("ZEVAVED_TEST_ISSUER", c.testIssuer);
      const auto configuration = AccountConfiguration::production(false);
      QCOMPARE(configuration.issuer().toString().toStdString(), c.issuer);
      QCOMPARE(configuration.apiRoot().toString().toStdString(), c.issuer + "/api/native/v1");
      QCOMPARE(configuration.enabled(), false);
    }

    // A test issuer's own address passes the check; the production host does not.
    ScopedVariable allow("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
    ScopedVariable test("ZEVAVED_TEST_ISSUER", "http://127.0.0.1:4567");
    const auto standIn = AccountConfiguration::production(true);
    QVERIFY(standIn.validateAuthorizationURL("http://127.0.0.1:4567/native/authorize?request=" + token(40)));
    QVERIFY(!standIn.validateAuthorizationURL("http://127.0.0.1/native/authorize?request=" + token(40)));
    QVERIFY(!standIn.validateAuthorizationURL(production + "/native/authorize?request=" + token(40)));
    // The account page is always the production service's.
    QCOMPARE(AccountConfiguration::managementURL().toString().toStdString(), production + "/account");
  }

  void grantsAndIdentity() {
    QCOMPARE(ruroz::scopes(AccountGrant::standard),
             (std::vector<std::string>{"account:read", "devices:read", "devices:manage", "skills:read", "skills:write",
                                       "groups:read"}));
    const auto publishing = ruroz::scopes(AccountGrant::publishing);
    QCOMPARE(publishing.size(), std::size_t(7));
    QCOMPARE(publishing.back(), std::string("skills:publish"));
    QCOMPARE(ruroz::readAccountGrant(JSONValue("publishing")).value(), AccountGrant::publishing);
    QVERIFY(!ruroz::readAccountGrant(JSONValue("Standard")));
    QVERIFY(!ruroz::readAccountGrant(JSONValue(1)));

    const NativeAccountIdentity ann{"a1", "Ann", "active"};
    QCOMPARE(ann.toJSON(), std::string(R"({"accountId":"a1","displayName":"Ann","status":"active"})"));
    QCOMPARE(NativeAccountIdentity::read(*JSONValue::parse(ann.toJSON())).value(), ann);
    QVERIFY(!NativeAccountIdentity::read(*JSONValue::parse(R"({"accountId":"a1","displayName":"Ann"})")));
  }

  void groupWebAddress() {
    using ruroz::GroupWebHandoff;
    const std::string group = "0f8e2b1c-5d3a-4b6e-9c7d-1a2b3c4d5e6f";
    const std::string collection = "1a2b3c4d-5d3a-4b6e-8c7d-0f8e2b1c5e6f";
    auto key = [](const std::string& g, const std::string& c) {
      return ruroz::GroupCollectionKey::create(g, c).value();
    };
    const GroupWebHandoff mine{GroupWebHandoff::Memberships{}};
    struct Case {
      const char* name;
      const char* issuer;
      GroupWebHandoff handoff;
      std::optional<std::string> address;
    };
    const Case cases[] = {
        {"group", "https://service.test", {GroupWebHandoff::Group{group}}, "https://service.test/groups/" + group},
        {"collection", "https://service.test:8443",
         {GroupWebHandoff::Collection{key(group, collection)}},
         "https://service.test:8443/groups/" + group + "/collections/" + collection},
        {"memberships on the root", "https://service.test/", mine, "https://service.test/groups?view=mine"},
        {"the issuer's path is replaced, its query kept", "https://service.test/base/x?lang=en",
         {GroupWebHandoff::Group{group}}, "https://service.test/groups/" + group + "?lang=en"},
        {"memberships replace the issuer's query", "https://service.test/base?lang=en", mine,
         "https://service.test/groups?view=mine"},
        {"an upper-case group id", "https://service.test", {GroupWebHandoff::Group{upper(group)}}, std::nullopt},
        {"a malformed group id", "https://service.test", {GroupWebHandoff::Group{"team"}}, std::nullopt},
        {"a group id with a final line break", "https://service.test", {GroupWebHandoff::Group{group + "\n"}},
         std::nullopt},
        {"a collection id with a final line break", "https://service.test",
         {GroupWebHandoff::Collection{key(group, collection + "\n")}}, std::nullopt},
        {"an issuer that is no address", "service.test", mine, std::nullopt},
    };
    for (const auto& c : cases) {
      const auto address = AccountConfiguration::groupWebURL(QUrl(QString::fromUtf8(c.issuer)), c.handoff);
      const auto text = address ? std::optional(address->toString().toStdString()) : std::nullopt;
      QVERIFY2(text == c.address, c.name);
    }
    // The configuration hands off on its own issuer.
    const AccountConfiguration production(MacBuildEnvironment::production, true);
    QCOMPARE(production.groupWebURL(mine)->toString().toStdString(),
             MacBuildEnvironment(MacBuildEnvironment::production).origin() + "/groups?view=mine");
  }

  void openInDefaultBrowser() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const std::filesystem::path folder = std::filesystem::path(home.path().toStdString()) / ".opener-standin";
    ScopedVariable homeVariable("HOME", home.path().toStdString());
    ScopedVariable path("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    struct Case {
      const char* address;
      int exitCode;
      bool opened;
      std::string runs;  // what the opener recorded
    };
    const Case cases[] = {
        {"https://example.test/a?b=c", 0, true, "[\"https://example.test/a?b=c\"]\n"},
        {"HTTPS://example.test/x", 0, true, "[\"https://example.test/x\"]\n"},
        {"http://127.0.0.1:9/x", 1, false, "[\"http://127.0.0.1:9/x\"]\n"},
        {"mailto:ann@example.test", 0, false, ""},
        {"file:///etc/passwd", 0, false, ""},
        {"javascript:alert(1)", 0, false, ""},
    };
    for (const auto& c : cases) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      std::ofstream(folder / "control.json") << "{\"exit\": " << c.exitCode << "}";
      QCOMPARE(ruroz::SystemAccountBrowser::openInDefaultBrowser(QUrl(QString::fromUtf8(c.address))), c.opened);
      QCOMPARE(zevaved_testsupport::read_file(folder / "runs"), c.runs);
    }
  }
};

RUROZ_TEST(AccountConfigurationTest)
#include "account_configuration_test.moc"
