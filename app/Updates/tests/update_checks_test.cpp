// The update checks without a host: the schedule by the model's clock, the
// saved results, the skills no check covers, and a check with no host.
#include <QTest>
#include <map>

#include "qtest_main.h"
#include "ruroz_skill_core/update_snapshot.h"
#include "updates_fixture.h"

using namespace std::chrono_literals;
using ruroz::Date;
using ruroz::HostLibrary;
using ruroz::InboxEntry;
using ruroz::LibraryModel;
using ruroz::Skill;
using ruroz::UpdateChecks;
using ruroz::UpdateSnapshot;
using updates_fixture::UpdatesWorld;
namespace fs = std::filesystem;

namespace {

Skill skill(const std::string& path, bool managed = false) {
  Skill s;
  s.file = path;
  s.name = fs::path(path).parent_path().filename().string();
  s.managed = managed;
  return s;
}

HostLibrary::Record record(const std::string& id, bool tracked) {
  HostLibrary::Record r;
  r.id = id;
  if (tracked) r.source = ruroz::TrackedSource{.source = "github"};
  return r;
}

}  // namespace

class UpdateChecksTest : public QObject {
  Q_OBJECT

  UpdatesWorld world;

  fs::path resultsFile() const { return world.support() / "Update Results.json"; }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void schedule_data() {
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<bool>("checking");
    QTest::addColumn<std::optional<int>>("lastCheckAgo");  // seconds before the clock
    QTest::addColumn<bool>("runs");

    QTest::newRow("first of this run") << true << true << false << std::optional<int>() << true;
    QTest::newRow("four hours and a second") << true << true << false << std::optional(14'401) << true;
    QTest::newRow("exactly four hours") << true << true << false << std::optional(14'400) << false;
    QTest::newRow("library not listed yet") << false << true << false << std::optional<int>() << false;
    QTest::newRow("automatic checks off") << true << false << false << std::optional<int>() << false;
    QTest::newRow("a check runs") << true << true << true << std::optional<int>() << false;
  }

  void schedule() {
    QFETCH(bool, listed);
    QFETCH(bool, automatic);
    QFETCH(bool, checking);
    QFETCH(std::optional<int>, lastCheckAgo);
    QFETCH(bool, runs);

    auto& model = world.makeCheckedModel(UpdatesWorld::Host::none);
    if (listed) model.setDiscoverySummary(ruroz::LibraryDiscovery{});
    auto features = model.features();
    features.checkSkillsAutomatically = automatic;
    // An earlier run's check plays no part.
    features.lastSkillCheck = world.clock - 1min;
    model.setFeatures(features);
    model.setCheckingUpdates(checking);
    const std::optional<Date> last =
        lastCheckAgo ? std::optional<Date>(world.clock - std::chrono::seconds(*lastCheckAgo)) : std::nullopt;
    model.sessionUpdateCheck() = last;

    model.checkScheduledSkillUpdates();
    if (!checking) QVERIFY(updates_fixture::checked(model));
    QCOMPARE(model.updateResultsDate(), runs ? std::optional(world.clock) : std::nullopt);
    QCOMPARE(model.sessionUpdateCheck(), runs ? std::optional(world.clock) : last);
  }

  void checkWithoutHost() {
    auto& model = world.makeCheckedModel(UpdatesWorld::Host::none);
    model.setSkills({skill("/lib/mine/SKILL.md")});
    model.checkSkillUpdates();
    QVERIFY(updates_fixture::checked(model));

    // The plugin stage says the host could not start; no skill stage follows.
    QCOMPARE(model.updateCheckErrors().size(), std::size_t(1));
    QVERIFY(model.updateCheckErrors()[0].find(ruroz::HostUnavailable::text) != std::string::npos);
    QVERIFY(model.updateEntries().empty());
    QCOMPARE(model.checkingName(), std::string());
    QCOMPARE(model.updateResultsDate(), std::optional(world.clock));
    QCOMPARE(model.features().lastSkillCheck, std::optional(world.clock));
    // Published results are written, off the window's thread: the
    // preferences and the results.
    model.findChild<UpdateChecks*>()->waitForWrites();
    const auto features = ruroz::FeaturePreferences::load(world.support());
    QVERIFY(features && features->lastSkillCheck == world.clock);
    const auto saved = UpdateSnapshot::load(world.support());
    QVERIFY(saved && *saved);
    QCOMPARE((*saved)->errors, model.updateCheckErrors());
  }

  void savedResults() {
    auto& model = world.makeCheckedModel(UpdatesWorld::Host::none);
    InboxEntry row;
    row.skill = skill("/lib/mine/SKILL.md");
    row.checked = world.clock - 1h;
    row.cachedChanges = 3;
    row.cachedConflicts = 1;
    row.error = "GitHub refused.";
    row.fromHost = true;
    model.setUpdateEntries({row});
    model.setUpdateCheckErrors({"Codex: not found"});

    // Never checked: nothing to write.
    model.persistUpdateResults();
    QVERIFY(!fs::exists(resultsFile()));

    model.setUpdateResultsDate(world.clock);
    model.setUpdateResultsStale(true);
    model.persistUpdateResults();
    model.findChild<UpdateChecks*>()->waitForWrites();
    const auto saved = UpdateSnapshot::load(world.support());
    QVERIFY(saved && *saved);
    QCOMPARE((*saved)->checked, world.clock);
    QVERIFY((*saved)->needsRecheck);
    QCOMPARE((*saved)->errors, std::vector<std::string>{"Codex: not found"});
    QCOMPARE((*saved)->skills.size(), std::size_t(1));
    const auto& one = (*saved)->skills[0];
    QCOMPARE(one.skillID, row.skill.id());
    QCOMPARE(one.checked, row.checked);
    QCOMPARE(one.changedFiles, row.cachedChanges);
    QCOMPARE(one.conflicts, row.cachedConflicts);
    QCOMPARE(one.error, row.error);

    // A write that fails is said with its reason; the results stay.
    fs::remove_all(world.support());
    updates_fixture::write_file(world.support(), "in the way");
    model.persistUpdateResults();
    QTRY_VERIFY(model.error() && model.error()->starts_with(UpdateChecks::kSaveFailedPrefix));
    QVERIFY(model.error()->size() > UpdateChecks::kSaveFailedPrefix.size());
    QCOMPARE(model.updateEntries().size(), std::size_t(1));
  }

  void damagedResultsAreSaid() {
    updates_fixture::write_file(resultsFile(), "{not json");
    auto& model = world.makeCheckedModel(UpdatesWorld::Host::none);
    QCOMPARE(model.updateCheckErrors(), std::vector<std::string>{std::string(LibraryModel::updateResultsUnreadable)});
  }

  void untrackedSkills() {
    auto& model = world.makeCheckedModel(UpdatesWorld::Host::none);
    model.setSkills({skill("/lib/plain/SKILL.md"), skill("/lib/tracked/SKILL.md"), skill("/lib/plugin/SKILL.md", true),
                     skill("/lib/unknown/SKILL.md")});
    model.hostRecords() = {{"/lib/plain/SKILL.md", record("p", false)},
                           {"/lib/tracked/SKILL.md", record("t", true)},
                           {"/lib/plugin/SKILL.md", record("m", false)}};
    QCOMPARE(model.untrackedSkillCount(), std::int64_t(1));

    // A large library is counted in parts: each of them counts.
    std::vector<Skill> many;
    std::map<std::string, HostLibrary::Record> records;
    std::int64_t untracked = 0;
    for (int i = 0; i < 9'001; ++i) {
      const std::string path = "/lib/s" + std::to_string(i) + "/SKILL.md";
      many.push_back(skill(path, i % 4 == 3));
      if (i % 5 != 4) records.emplace(path, record("r" + std::to_string(i), i % 4 == 1));
      if (i % 4 != 3 && i % 4 != 1 && i % 5 != 4) ++untracked;
    }
    model.setSkills(std::move(many));
    model.hostRecords() = std::move(records);
    QCOMPARE(model.untrackedSkillCount(), untracked);
  }
};

RUROZ_TEST(UpdateChecksTest)
#include "update_checks_test.moc"
