// Full checks over a real host: two skills installed from the GitHub
// stand-in and one Claude plugin, upstream moved on; the published rows, the
// plugin row and the error lines; saved rows at the next start until the
// host's stored result replaces them; GitHub rate limits; requests that come
// in during a check; one skill checked again; and a cancelled check.
#include <QTest>
#include <algorithm>

#include "qtest_main.h"
#include "ruroz_skill_core/update_snapshot.h"
#include "updates_fixture.h"

using ruroz::InboxEntry;
using ruroz::LibraryModel;
using ruroz::UpdateChecks;
using updates_fixture::UpdatesWorld;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> summaries(const std::vector<InboxEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.summary());
  return out;
}

// What another view does after it changed plugins.
void requestCheck(LibraryModel& model) {
  model.setUpdateResultsStale(true);
  model.persistUpdateResults();
  if (model.checkingUpdates())
    model.updateRefreshRequested() = true;
  else
    model.checkSkillUpdates();
}

}  // namespace

class UpdateChecksHostTest : public QObject {
  Q_OBJECT

  UpdatesWorld world;

  // Counts the full checks the model starts.
  int started = 0;
  void countChecks(LibraryModel& model) {
    started = 0;
    connect(&model, &LibraryModel::checkingUpdatesChanged, this, [this, &model] {
      if (model.checkingUpdates()) ++started;
    });
  }

  LibraryModel& listedModel() {
    auto& model = world.makeCheckedModel();
    if (!world.refreshed()) qWarning("the library was not listed");
    return model;
  }

 private slots:
  void init() {
    QVERIFY(world.setUpWorld());
    // The host reaches the stand-in on this computer.
    world.sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    world.github->add_repository(updates_fixture::kOwner, "skills");
    updates_fixture::commitSkills(world, {{"alpha", "# Alpha\n"}, {"beta", "# Beta\n"}});
    QVERIFY(world.startHost());
    for (const char* folder : {"alpha", "beta"}) {
      const std::string refused = updates_fixture::importFromGitHub(world, folder);
      QVERIFY2(refused.empty(), refused.c_str());
    }
    updates_fixture::claudeWithPlugin(world);
  }
  void cleanup() { world.tearDownWorld(); }

  void checkPublishesAndNextStartShowsSavedRows() {
    auto& model = listedModel();
    QCOMPARE(model.skills().size(), std::size_t(2));
    updates_fixture::commitSkills(world, {{"alpha", "# Alpha\nMoved.\n"}, {"beta", "# Beta\nMoved.\n"}});
    std::vector<std::string> stages;
    connect(&model, &LibraryModel::checkingNameChanged, this, [&] { stages.push_back(model.checkingName()); });

    model.checkSkillUpdates();
    QVERIFY(model.checkingUpdates());
    QVERIFY(model.updateTask().has_value());
    QVERIFY(updates_fixture::checked(model));
    QCOMPARE(stages, (std::vector<std::string>{"plugins", "Personal skills", ""}));

    // Rows in the host's order of findings, each naming its skill's copy.
    const auto stored = ruroz::HostLibrary(*world.starter).updateStatus();
    QVERIFY(stored && *stored);
    std::vector<std::string> hostOrder, rowOrder;
    for (const auto& finding : (*stored)->skills) hostOrder.push_back(finding.id);
    for (const auto& row : model.updateEntries()) rowOrder.push_back(model.hostRecords().at(row.skill.id()).id);
    QCOMPARE(rowOrder, hostOrder);
    QCOMPARE(summaries(model.updateEntries()), std::vector<std::string>(2, "1 changed file \u00b7 0 conflicts"));
    QVERIFY(std::ranges::all_of(model.updateEntries(), [](const InboxEntry& e) { return e.fromHost; }));
    QCOMPARE(model.pluginUpdateEntries().size(), std::size_t(1));
    const auto errors = model.updateCheckErrors();
    QCOMPARE(std::ranges::count_if(errors, [](const std::string& e) { return e.starts_with("Codex: "); }), 1);
    QCOMPARE(model.updateResultsDate(), std::optional(world.clock));
    QVERIFY(!model.updateResultsStale());
    QCOMPARE(model.features().lastSkillCheck, std::optional(world.clock));

    // The next start shows the saved rows until the host's stored result is in.
    model.findChild<UpdateChecks*>()->waitForWrites();
    auto& next = world.makeCheckedModel();
    QCOMPARE(next.updateCheckErrors(), errors);
    std::vector<std::vector<InboxEntry>> shown;
    connect(&next, &LibraryModel::updateEntriesChanged, this, [&] { shown.push_back(next.updateEntries()); });
    QVERIFY(world.refreshed());
    QVERIFY(QTest::qWaitFor([&] { return shown.size() == 2; }, updates_fixture::patience));
    QCOMPARE(summaries(shown[0]),
             std::vector<std::string>(2, "1 changed file \u00b7 saved result; review again before applying"));
    QVERIFY(std::ranges::none_of(shown[0], [](const InboxEntry& e) { return e.fromHost; }));
    QCOMPARE(summaries(shown[1]), std::vector<std::string>(2, "1 changed file \u00b7 0 conflicts"));
    QCOMPARE(next.updateResultsDate(), std::optional((*stored)->checkedAt));
  }

  void rateLimitSkipsSkillsButNotPlugins() {
    auto& model = listedModel();
    world.github->add_fault("/repos/octo/skills/commits/main", 10, zevaved_testsupport::Fault::retry_after(429, 600));
    model.checkSkillUpdates();
    QVERIFY(updates_fixture::checked(model));
    const auto retry = model.gitHubRetryNotBefore();
    QVERIFY(retry && *retry > std::chrono::system_clock::now() + 500s);
    const auto rows = model.updateEntries();
    QVERIFY(!rows.empty() && rows[0].error);

    // The next check asks GitHub nothing, keeps the rows and says until when.
    world.github->clear_log();
    world.clock += 1min;
    model.checkSkillUpdates();
    QVERIFY(updates_fixture::checked(model));
    QCOMPARE(world.github->api_requests().size(), std::size_t(0));
    QCOMPARE(model.updateEntries(), rows);
    QVERIFY(std::ranges::find(model.updateCheckErrors(), UpdateChecks::rateLimited(*retry)) !=
            model.updateCheckErrors().end());
    QCOMPARE(model.pluginUpdateEntries().size(), std::size_t(1));
    QCOMPARE(model.updateResultsDate(), std::optional(world.clock));
  }

  void requestsDuringACheckGiveOneMore() {
    auto& model = listedModel();
    countChecks(model);
    std::optional<bool> firstStale;
    connect(&model, &LibraryModel::checkingUpdatesChanged, this, [&] {
      if (model.checkingUpdates() && started == 2) firstStale = model.updateResultsStale();
    });
    world.relay->clear();

    model.checkSkillUpdates();
    requestCheck(model);
    requestCheck(model);
    QVERIFY(updates_fixture::checked(model));
    QCOMPARE(started, 2);
    QCOMPARE(world.count("updates.check"), 2L);
    QCOMPARE(firstStale, std::optional(true));
    QVERIFY(!model.updateResultsStale());
    QVERIFY(!model.updateRefreshRequested());
  }

  void recheckReplacesOneRow() {
    auto& model = listedModel();
    model.checkSkillUpdates();
    QVERIFY(updates_fixture::checked(model));
    QCOMPARE(summaries(model.updateEntries()), std::vector<std::string>(2, "Up to date"));
    const auto rows = model.updateEntries();
    const auto date = model.updateResultsDate();

    // Upstream of both moves; only the re-checked skill's row learns of it.
    updates_fixture::commitSkills(world, {{"alpha", "# Alpha\nMoved.\n"}, {"beta", "# Beta\nMoved.\n"}});
    const InboxEntry& first = rows[0];
    world.clock += 1h;
    model.refreshHostUpdate(first.skill);
    QVERIFY(QTest::qWaitFor([&] { return model.updateEntries() != rows; }, updates_fixture::patience));
    QCOMPARE(summaries(model.updateEntries()),
             (std::vector<std::string>{"1 changed file \u00b7 0 conflicts", "Up to date"}));
    QCOMPARE(model.updateEntries()[0].skill, first.skill);
    QCOMPARE(model.updateEntries()[1], rows[1]);
    QCOMPARE(model.updateResultsDate(), date);
    // The results are written off the window's thread.
    model.findChild<UpdateChecks*>()->waitForWrites();
    const auto saved = ruroz::UpdateSnapshot::load(world.support());
    QVERIFY(saved && *saved);
    QCOMPARE((*saved)->skills[0].changedFiles, std::optional<std::int64_t>(1));
  }

  void cancelledCheck_data() {
    QTest::addColumn<bool>("requested");
    QTest::newRow("alone") << false;
    QTest::newRow("with a request pending") << true;
  }

  void cancelledCheck() {
    QFETCH(bool, requested);
    auto& model = listedModel();
    countChecks(model);
    auto* checks = model.findChild<UpdateChecks*>();
    QVERIFY(checks);
    checks->waitForWrites();
    fs::remove(world.support() / "Features.json");

    model.checkSkillUpdates();
    if (requested) requestCheck(model);
    model.updateTask()->cancel();
    QVERIFY(updates_fixture::checked(model));
    QCOMPARE(model.checkingName(), std::string());
    QCOMPARE(started, requested ? 2 : 1);
    if (requested) {
      // Only the check that followed published.
      QCOMPARE(model.updateResultsDate(), std::optional(world.clock));
      QCOMPARE(model.updateEntries().size(), std::size_t(2));
      QVERIFY(!model.updateTask()->cancelled());
    } else {
      QCOMPARE(model.updateResultsDate(), std::nullopt);
      QVERIFY(model.updateCheckErrors().empty());
      QVERIFY(model.updateEntries().empty());
      checks->waitForWrites();
      QVERIFY(!fs::exists(world.support() / "Update Results.json"));
      QVERIFY(!fs::exists(world.support() / "Features.json"));
    }
  }
};

RUROZ_TEST(UpdateChecksHostTest)
#include "update_checks_host_test.moc"
