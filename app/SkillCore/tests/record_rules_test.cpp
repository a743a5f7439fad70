// The rules the group and hosted records check values by: pattern endings,
// the three length units, the timestamp, the two text orders, new ids.
#include <QTest>

#include "qtest_main.h"
#include "record_fixtures.h"
#include "ruroz_skill_core/records/record_rules.h"

namespace rules = ruroz::record_rules;

namespace {

using record_test::repeat;

}  // namespace

class RecordRulesTest : public QObject {
  Q_OBJECT
 private slots:
  void patterns() {
    const std::string id = "0f8e2b1c-5d3a-4b6e-9c7d-1a2b3c4d5e6f";
    const std::string digest = repeat("ab", 32);
    struct Case {
      const char* name;
      bool (*rule)(std::string_view);
      std::string text;
      bool passes;
    };
    const Case cases[] = {
        {"canonical", rules::canonicalID, id, true},
        {"canonical, final line feed passes $", rules::canonicalID, id + "\n", true},
        {"canonical, two line feeds", rules::canonicalID, id + "\n\n", false},
        {"canonical, version 1", rules::canonicalID, "0f8e2b1c-5d3a-1b6e-9c7d-1a2b3c4d5e6f", true},
        {"canonical, version 6", rules::canonicalID, "0f8e2b1c-5d3a-6b6e-9c7d-1a2b3c4d5e6f", false},
        {"canonical, upper case", rules::canonicalID, "0F8E2B1C-5D3A-4B6E-9C7D-1A2B3C4D5E6F", false},
        {"canonical, braces", rules::canonicalID, "{" + id + "}", false},
        {"canonical, leading space", rules::canonicalID, " " + id, false},
        {"canonical, variant c", rules::canonicalID, "0f8e2b1c-5d3a-4b6e-cc7d-1a2b3c4d5e6f", false},
        {"canonical in an address", rules::canonicalIDInAddress, id, true},
        {"canonical in an address, final line feed fails \\z", rules::canonicalIDInAddress, id + "\n", false},
        {"canonical in an address, upper case", rules::canonicalIDInAddress, "0F8E2B1C-5D3A-4B6E-9C7D-1A2B3C4D5E6F",
         false},
        {"version 4", rules::version4ID, id, true},
        {"version 4, final line feed fails \\z", rules::version4ID, id + "\n", false},
        {"version 4, version 5", rules::version4ID, "0f8e2b1c-5d3a-5b6e-9c7d-1a2b3c4d5e6f", false},
        {"digest", rules::contentDigest, digest, true},
        {"digest, upper case", rules::contentDigest, repeat("AB", 32), false},
        {"digest, 63 digits", rules::contentDigest, digest.substr(1), false},
        {"digest, final line feed", rules::contentDigest, digest + "\n", false},
        {"slug", rules::slug, "team-2-notes", true},
        {"slug, double hyphen", rules::slug, "team--2", false},
        {"slug, leading hyphen", rules::slug, "-team", false},
        {"slug, upper case", rules::slug, "Team", false},
        {"slug, non-ASCII letter", rules::slug, "caf\u00e9", false},
        {"slug, final line feed fails \\z", rules::slug, "team\n", false},
        {"slug $, final line feed passes", rules::slugAllowingFinalLineBreak, "team\n", true},
        {"slug $, final carriage return and line feed", rules::slugAllowingFinalLineBreak, "team\r\n", true},
        {"slug $, inner line feed", rules::slugAllowingFinalLineBreak, "te\nam", false},
        {"slug, empty", rules::slug, "", false},
    };
    for (const auto& c : cases) QVERIFY2(c.rule(c.text) == c.passes, c.name);
  }

  void lengths() {
    // 100 "é" as one scalar each: 100 scalars, 200 bytes.
    const std::string composed = repeat("\u00e9", 100);
    QCOMPARE(rules::scalars(composed), 100u);
    QCOMPARE(rules::bytes(composed), 200u);
    QCOMPARE(rules::scalars(composed + "\u00e9"), 101u);
    // 100 letters each with a combining mark: 100 characters, 200 scalars.
    const std::string marked = repeat("e\u0301", 100);
    QCOMPARE(rules::characters(marked), 100u);
    QCOMPARE(rules::scalars(marked), 200u);
    QCOMPARE(rules::scalars("\U0001F469\u200D\U0001F4BB"), 3u);
    QCOMPARE(rules::characters("\U0001F469\u200D\U0001F4BB"), 1u);
    QCOMPARE(rules::bytes(repeat("a", 64)), 64u);
  }

  void timestamps() {
    struct Case {
      const char* text;
      bool passes;
    };
    const Case cases[] = {
        {"2026-12-16T03:24:48Z", true},
        {"2024-02-29T23:59:59Z", true},
        {"2000-02-29T00:00:00Z", true},
        {"2026-12-16T03:24:48.5Z", false},
        {"2026-12-16T03:24:48+00:00", false},
        {"2026-13-01T00:00:00Z", false},
        {"2026-02-29T00:00:00Z", false},
        {"1900-02-29T00:00:00Z", false},
        {"2026-04-31T00:00:00Z", false},
        {"2026-12-16T24:00:00Z", false},
        {"2026-12-16T23:60:00Z", false},
        {"2026-12-16T23:59:60Z", false},
        {"2026-12-16t03:24:48Z", false},
        {"2026-12-16T03:24:48z", false},
        {"2026-12-16 03:24:48Z", false},
        {"+026-12-16T03:24:48Z", false},
        {"", false},
    };
    for (const auto& c : cases) QVERIFY2(rules::timestamp(c.text) == c.passes, c.text);
  }

  void orders() {
    std::vector<std::string> names = {"Team 10", "team 2", "Alpha"};
    rules::stableSortBy(names, [](const std::string& s) -> std::string_view { return s; }, rules::finderLess);
    QCOMPARE(names, (std::vector<std::string>{"Alpha", "team 2", "Team 10"}));

    // Case-insensitively equal names keep their order.
    std::vector<std::pair<std::string, int>> tied = {{"beta", 1}, {"Beta", 2}, {"alpha", 3}, {"BETA", 4}};
    rules::stableSortBy(tied, [](const auto& p) -> std::string_view { return p.first; }, rules::finderLess);
    QCOMPARE(tied[0].second, 3);
    QCOMPARE(tied[1].second, 1);
    QCOMPARE(tied[2].second, 2);
    QCOMPARE(tied[3].second, 4);

    // Plain order: case-sensitive scalar order over the composed form.
    QVERIFY(rules::plainLess("B", "a"));
    QVERIFY(rules::plainLess("2026-01-02T00:00:00Z", "2026-01-10T00:00:00Z"));
    QCOMPARE(rules::plainCompare("caf\u00e9", "cafe\u0301"), 0);
    // Composed, "é" is one scalar above "z"; decomposed bytes would put "e" first.
    QVERIFY(rules::plainLess("cafz", "cafe\u0301"));
    QVERIFY(!rules::plainLess("cafe\u0301", "cafz"));
  }

  void newIDs() {
    const std::string a = rules::newID();
    const std::string b = rules::newID();
    QVERIFY(rules::version4ID(a));
    QVERIFY(rules::version4ID(b));
    QVERIFY(a != b);
  }
};

RUROZ_TEST(RecordRulesTest)
#include "record_rules_test.moc"
