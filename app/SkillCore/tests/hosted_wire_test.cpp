// The shared checks of hosted values: keys, private names and depth, dates,
// cursors, metadata limits, validation reports and public file bytes.
#include "ruroz_skill_core/hosted/hosted_wire.h"

#include <QTest>

#include "qtest_main.h"
#include "record_fixtures.h"

using namespace ruroz;

namespace {

using record_test::json;
using record_test::repeat;
using record_test::violation;

// A value with `levels` arrays around `inner`.
SyncJSON wrappedInArrays(int levels, SyncJSON inner) {
  for (int i = 0; i < levels; ++i) inner = SyncJSON(SyncJSON::Array{std::move(inner)});
  return inner;
}

}  // namespace

class HostedWireTest : public QObject {
  Q_OBJECT
 private slots:
  void keySets() {
    QVERIFY(HostedWire::keys(json("{}"), {}));
    QCOMPARE(HostedWire::keys(json("[]"), {}).error(), violation);
    QVERIFY(HostedWire::keys(json(R"({"a":null,"b":1})"), {"a"}));
    QVERIFY(!HostedWire::keys(json(R"({"b":1})"), {"a", "b"}));
    QVERIFY(HostedWire::exactKeys(json(R"({"a":1,"b":null})"), {"b", "a"}));
    QVERIFY(!HostedWire::exactKeys(json(R"({"a":1,"b":null,"c":2})"), {"a", "b"}));
    QVERIFY(!HostedWire::exactKeys(json(R"({"a":1})"), {"a", "b"}));
    QVERIFY(!HostedWire::exactKeys(json("[]"), {}));
  }

  void publicValues() {
    // A private name five objects down is found; any other name is fine.
    const auto deep = [](std::string_view key) {
      return json(R"({"a":{"b":{"c":{"d":{")" + std::string(key) + R"(":1}}}}})");
    };
    QVERIFY(HostedWire::isPublic(deep("name")));
    QCOMPARE(HostedWire::isPublic(deep("email")).error(), violation);
    QCOMPARE(HostedWire::isPublic(json(R"([{"x":[{"skillId":"s"}]}])")).error(), violation);
    // A private name as a value, not a key, passes.
    QVERIFY(HostedWire::isPublic(json(R"({"field":"accountId"})")));
    // 31 levels below the top pass, 32 are refused whatever the value.
    QVERIFY(HostedWire::isPublic(wrappedInArrays(31, SyncJSON(1))));
    QCOMPARE(HostedWire::isPublic(wrappedInArrays(32, SyncJSON(1))).error(), violation);
    QCOMPARE(HostedWire::isPublic(wrappedInArrays(32, SyncJSON())).error(), violation);
    QCOMPARE(HostedWire::privateFields().size(), 8u);
  }

  void texts() {
    struct Case {
      const char* text;
      bool date;
    };
    const Case dates[] = {
        {"2026-03-01T12:30:05Z", true},  {"2026-03-01T12:30:05.5Z", false}, {"2026-03-01T12:30:05+00:00", false},
        {"2026-13-01T12:30:05Z", false}, {"2026-02-30T12:30:05Z", false},   {"2026-03-01 12:30:05Z", false},
    };
    for (const auto& c : dates) QVERIFY2(HostedWire::date(c.text) == c.date, c.text);

    const auto instant = HostedWire::httpDate("Sun, 06 Nov 1994 08:49:37 GMT");
    QVERIFY(instant);
    QCOMPARE(instant->time_since_epoch().count(), 784111777);
    QVERIFY(!HostedWire::httpDate("Sun, 06 Nov 1994 08:49:37 UTC"));
    QVERIFY(!HostedWire::httpDate("1994-11-06T08:49:37Z"));
    QVERIFY(!HostedWire::httpDate("Sun, 06 Nov 1994 25:49:37 GMT"));

    QVERIFY(HostedWire::hash(repeat("0f", 32)));
    QVERIFY(!HostedWire::hash(repeat("0F", 32)));

    QVERIFY(HostedWire::cursor(repeat("aZ0_-", 7).substr(0, 32)));
    QVERIFY(HostedWire::cursor(repeat("a", 2048)));
    QVERIFY(!HostedWire::cursor(repeat("a", 31)));
    QVERIFY(!HostedWire::cursor(repeat("a", 2049)));
    QVERIFY(!HostedWire::cursor(repeat("a", 40) + "\n"));
    QVERIFY(!HostedWire::cursor(repeat("a", 40) + "="));
  }

  void metadataLimits() {
    const std::string e = "\u00e9";  // one scalar, two bytes
    struct Case {
      const char* name;
      std::string title, summary, license;
      std::optional<std::string> credit;
      bool passes;
    };
    const Case cases[] = {
        {"100-scalar title of 200 bytes", repeat(e, 100), "", "MIT", std::nullopt, true},
        {"101-scalar title", repeat(e, 101), "", "MIT", std::nullopt, false},
        {"empty title", "", "s", "MIT", std::nullopt, false},
        {"summary of 1024", "t", repeat(e, 1024), "MIT", std::nullopt, true},
        {"summary of 1025", "t", repeat("s", 1025), "MIT", std::nullopt, false},
        {"empty licence", "t", "", "", std::nullopt, false},
        {"licence of 501", "t", "", repeat("l", 501), std::nullopt, false},
        {"empty credit", "t", "", "MIT", std::string(), false},
        {"credit of 2048", "t", "", "MIT", repeat("c", 2048), true},
        {"credit of 2049", "t", "", "MIT", repeat("c", 2049), false},
    };
    for (const auto& c : cases)
      QVERIFY2(HostedWire::metadata(c.title, c.summary, c.license, c.credit).has_value() == c.passes, c.name);
  }

  void validationReports() {
    const auto report = [](std::string_view baseline, std::string_view status, std::string issues) {
      return json(R"({"baseline":")" + std::string(baseline) + R"(","status":")" + std::string(status) +
                  R"(","issues":[)" + issues + "]}");
    };
    const std::string baseline(HostedWire::validationBaseline);
    const std::string issue = R"({"code":"name_mismatch","path":"SKILL.md","message":"The name differs."})";
    std::string many;
    for (int i = 0; i < 101; ++i) many += (i ? "," : "") + issue;
    const std::string hundred = many.substr(0, many.size() - issue.size() - 1);
    struct Case {
      const char* name;
      SyncJSON value;
      bool passes;
    };
    const Case cases[] = {
        {"no issues", report(baseline, "conforming", ""), true},
        {"100 issues", report(baseline, "warnings", hundred), true},
        {"101 issues", report(baseline, "warnings", many), false},
        {"other status", report(baseline, "failed", ""), false},
        {"other baseline", report("agent-skills-2026-01-01-00000000", "conforming", ""), false},
        {"unknown code", report(baseline, "warnings", R"({"code":"other","path":"p","message":"m"})"), false},
        {"empty path", report(baseline, "warnings", R"({"code":"parser_limit","path":"","message":"m"})"), false},
        {"path of 241",
         report(baseline, "warnings", R"({"code":"parser_limit","path":")" + repeat("p", 241) + R"(","message":"m"})"),
         false},
        {"message missing", report(baseline, "warnings", R"({"code":"parser_limit","path":"p"})"), false},
        {"message not text", report(baseline, "warnings", R"({"code":"parser_limit","path":"p","message":1})"), false},
        {"issues not a list", json(R"({"baseline":")" + baseline + R"(","status":"conforming","issues":{}})"), false},
    };
    for (const auto& c : cases) QVERIFY2(HostedWire::validation(c.value).has_value() == c.passes, c.name);
  }

  void fileBytes() {
    const std::string bytes = "# Skill\n\nUse it well.\n";
    const SyncFileEntry entry{"SKILL.md", static_cast<std::int64_t>(bytes.size()), SyncManifest::hash(bytes), false};
    const std::string text = "IyBTa2lsbAoKVXNlIGl0IHdlbGwuCg==";
    const std::string padded = "YWI=";  // "ab"
    const auto file = [](std::string_view data) {
      return SyncJSON(SyncJSON::Object{{"dataBase64", std::string(data)}});
    };
    const SyncFailure unverified = SyncFailure::invalidBundle(std::string(HostedWire::fileNotVerified));

    const auto read = HostedWire::file(file(text), entry);
    QVERIFY(read);
    QCOMPARE(*read, bytes);

    const SyncFileEntry one{"a", 1, SyncManifest::hash("a"), false};
    const SyncFileEntry two{"a", 2, SyncManifest::hash("ab"), false};
    struct Case {
      const char* name;
      SyncJSON value;
      SyncFileEntry entry;
      SyncFailure failure;
    };
    const Case cases[] = {
        {"missing key", SyncJSON(SyncJSON::Object{}), entry, violation},
        {"not text", json(R"({"dataBase64":5})"), entry, unverified},
        {"line break", file(text.substr(0, 16) + "\n" + text.substr(16)), entry, unverified},
        {"without padding", file("YWI"), two, unverified},
        {"stray bits", file("YWJ="), two, unverified},
        {"one byte longer", file("YWJj"), two, unverified},
        {"one-byte file with stray bits", file("YR=="), one, unverified},
        {"one-byte file without padding", file("YQ"), one, unverified},
        {"another digest", file(padded), SyncFileEntry{"a", 2, SyncManifest::hash("ac"), false}, unverified},
        {"too long to decode", file(std::string(HostedWire::maximumFileText + 4, 'A')), entry, unverified},
    };
    for (const auto& c : cases) {
      const auto r = HostedWire::file(c.value, c.entry);
      QVERIFY2(!r && r.error() == c.failure, c.name);
    }
    QCOMPARE(*HostedWire::file(file(padded), two), std::string("ab"));
    QCOMPARE(*HostedWire::file(file("YQ=="), one), std::string("a"));
  }
};

RUROZ_TEST(HostedWireTest)
#include "hosted_wire_test.moc"
