// The inbox's rows: which entries and plugin checks each filter shows, in
// what order and under which header, and which skills may be ticked.
#include <QElapsedTimer>
#include <QTest>

#include "inbox_results.h"
#include "qtest_main.h"
#include "updates_fixture.h"

using namespace ruroz;
using namespace updates_fixture::inbox_rows;
using Filter = InboxResults::Filter;
using Status = PluginUpdateCheck::Status;

Q_DECLARE_METATYPE(ruroz::InboxResults::Filter)
Q_DECLARE_METATYPE(ruroz::InboxEntry)

class InboxResultsTest : public QObject {
  Q_OBJECT

  updates_fixture::UpdatesWorld world;

  // The rows as "#plugins", "P name", "#skills", "S name".
  static QStringList listed(const InboxResults& rows) {
    QStringList out;
    for (int row = 0; row < rows.rowCount(); ++row) {
      const QString text = rows.data(rows.index(row)).toString();
      switch (rows.kind(row)) {
        case InboxResults::Kind::pluginHeader:
          out << (text == QString::fromUtf8(InboxResults::kPluginHeader) ? "#plugins" : "? " + text);
          break;
        case InboxResults::Kind::skillHeader:
          out << (text == QString::fromUtf8(InboxResults::kSkillHeader) ? "#skills" : "? " + text);
          break;
        case InboxResults::Kind::plugin:
          out << "P " + QString::fromStdString(rows.check(row).plugin.name);
          break;
        case InboxResults::Kind::skill:
          out << "S " + QString::fromStdString(rows.entry(row).skill.name);
          break;
      }
    }
    return out;
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void filters_data() {
    QTest::addColumn<Filter>("filter");
    QTest::addColumn<bool>("withPlugins");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("updates") << Filter::updates << true
                             << QStringList{"#plugins", "P fresh",     "#skills",    "S clean",
                                            "S clash",  "S hostClash", "S hostClean"};
    QTest::newRow("attention") << Filter::needsAttention << true
                               << QStringList{"#plugins", "P doubtful", "#skills", "S broken"};
    QTest::newRow("all") << Filter::all << true
                         << QStringList{"#plugins",    "P fresh",     "P current",   "P doubtful",
                                        "#skills",     "S clean",     "S clash",     "S broken",
                                        "S unchecked", "S hostClash", "S hostClean", "S upToDate"};
    QTest::newRow("skills only") << Filter::needsAttention << false << QStringList{"#skills", "S broken"};
  }
  // Every filter keeps the model's order, and a section without rows has no
  // header either.
  void filters() {
    QFETCH(Filter, filter);
    QFETCH(bool, withPlugins);
    QFETCH(QStringList, rows);
    auto& model = world.makeModel(updates_fixture::UpdatesWorld::Host::none);
    model.setUpdateEntries({reviewed("clean", {change("a.md"), change("b.md")}),
                            reviewed("clash", {change("a.md"), change("b.md", true)}), failed("broken", "Boom."),
                            entry("unchecked"), cached("hostClash", 3, 1), cached("hostClean", 2, 0),
                            reviewed("upToDate", {})});
    if (withPlugins)
      model.setPluginUpdateEntries({plugin("fresh", Status::available), plugin("current", Status::current),
                                    plugin("doubtful", Status::unknown)});
    InboxResults results(model);
    results.setFilter(filter);
    QCOMPARE_EQ(listed(results), rows);
    // Each shown row is found again by its id; hidden ones are not.
    for (int row = 0; row < results.rowCount(); ++row) {
      if (results.kind(row) == InboxResults::Kind::skill)
        QCOMPARE_EQ(results.rowOf(results.entry(row).skill.id()), row);
      if (results.kind(row) == InboxResults::Kind::plugin) QCOMPARE_EQ(results.rowOf(results.check(row).id()), row);
    }
    if (!rows.contains("S unchecked")) QCOMPARE_EQ(results.rowOf(entry("unchecked").skill.id()), -1);
  }

  // The rows follow the model's lists when they change.
  void followsTheModel() {
    auto& model = world.makeModel(updates_fixture::UpdatesWorld::Host::none);
    InboxResults results(model);
    QCOMPARE_EQ(results.rowCount(), 0);
    model.setUpdateEntries({cached("later", 1, 0)});
    QCOMPARE_EQ(listed(results), (QStringList{"#skills", "S later"}));
    model.setPluginUpdateEntries({plugin("fresh", Status::available)});
    QCOMPARE_EQ(listed(results), (QStringList{"#plugins", "P fresh", "#skills", "S later"}));
    model.setUpdateEntries({});
    QCOMPARE_EQ(listed(results), (QStringList{"#plugins", "P fresh"}));
  }

  void eligibility_data() {
    QTest::addColumn<InboxEntry>("entry");
    QTest::addColumn<bool>("eligible");
    QTest::newRow("review with changes") << reviewed("a", {change("x"), change("y")}) << true;
    QTest::newRow("review with a conflict") << reviewed("a", {change("x"), change("y", true)}) << false;
    QTest::newRow("review without changes") << reviewed("a", {}) << false;
    QTest::newRow("neither review nor count") << entry("a") << false;
    QTest::newRow("host count") << cached("a", 3, 0) << true;
    QTest::newRow("host count with a conflict") << cached("a", 3, 1) << false;
    QTest::newRow("host count of zero") << cached("a", 0, 0) << false;
    auto hostFailed = cached("a", 3, 0);
    hostFailed.error = "Boom.";
    QTest::newRow("host count in error") << hostFailed << false;
    auto saved = cached("a", 3, 0);
    saved.fromHost = false;
    QTest::newRow("saved count without a review") << saved << false;
  }
  void eligibility() {
    QFETCH(InboxEntry, entry);
    QFETCH(bool, eligible);
    QCOMPARE_EQ(InboxResults::batchEligible(entry), eligible);
  }

  // Ten thousand entries filter in well under a second.
  void manyRows() {
    auto& model = world.makeModel(updates_fixture::UpdatesWorld::Host::none);
    std::vector<InboxEntry> entries;
    for (int i = 0; i < 10000; ++i)
      entries.push_back(i % 3 ? cached("skill" + std::to_string(i), 2, 0) : failed("skill" + std::to_string(i), "x"));
    model.setUpdateEntries(std::move(entries));
    InboxResults results(model);
    QElapsedTimer timer;
    timer.start();
    results.setFilter(Filter::needsAttention);
    results.setFilter(Filter::updates);
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE_EQ(results.skillRows().size(), 6666u);
    QCOMPARE_EQ(results.rowOf("/skills/skill9998/SKILL.md"), 6666);
  }
};

RUROZ_TEST(InboxResultsTest)
#include "inbox_results_test.moc"
