// The feature preferences as the model writes them: the defaults without a
// file, the end of the onboarding (filters, place, selection, the file), and
// a write that fails.
#include <QTest>

#include "qtest_main.h"
#include "ruroz_app_core/app_place.h"
#include "update_checks.h"
#include "updates_fixture.h"

using ruroz::AppPlace;
using ruroz::FeaturePreferences;
using ruroz::LibraryModel;
using ruroz::Skill;
using ruroz::UpdateChecks;
using ruroz::Date;
namespace fs = std::filesystem;

namespace {

Skill skill(const std::string& path, bool managed, bool withAgents) {
  Skill s;
  s.file = path;
  s.name = fs::path(path).parent_path().filename().string();
  s.managed = managed;
  s.scopes = {"User"};  // listed in the user library
  if (withAgents) s.agents = {"Claude"};
  return s;
}

}  // namespace

class FeatureOperationsTest : public QObject {
  Q_OBJECT

  updates_fixture::UpdatesWorld world;

  fs::path featuresFile() const { return world.support() / "Features.json"; }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void finishingTheOnboardingCreatesTheFile() {
    auto& model = world.makeCheckedModel(updates_fixture::UpdatesWorld::Host::none);
    QCOMPARE(model.features(), FeaturePreferences{});
    QVERIFY(!fs::exists(world.support()));

    model.finishOnboarding();
    QVERIFY(model.error() == std::nullopt);
    // The file is written off the window's thread.
    QTRY_VERIFY(fs::exists(featuresFile()));
    const auto stored = FeaturePreferences::load(world.support());
    QVERIFY(stored.has_value());
    FeaturePreferences expected;
    expected.completedOnboarding = true;
    QCOMPARE(*stored, expected);
    QCOMPARE(model.features(), expected);
  }

  void finishOnboarding_data() {
    QTest::addColumn<std::vector<Skill>>("skills");
    QTest::addColumn<bool>("unsavedKept");
    QTest::addColumn<std::string>("status");
    QTest::addColumn<int>("place");
    QTest::addColumn<std::optional<std::string>>("selection");

    const auto skills = static_cast<int>(AppPlace::Kind::skills);
    const auto discover = static_cast<int>(AppPlace::Kind::discover);
    const std::optional<std::string> before("/earlier/SKILL.md");
    QTest::newRow("empty library") << std::vector<Skill>{} << false << std::string(LibraryModel::allOnDisk) << discover
                                   << before;
    QTest::newRow("managed skills skipped")
        << std::vector<Skill>{skill("/a/plug/SKILL.md", true, true), skill("/a/mine/SKILL.md", false, true)} << false
        << std::string(LibraryModel::availableStatus) << skills << std::optional<std::string>("/a/mine/SKILL.md");
    QTest::newRow("every skill managed") << std::vector<Skill>{skill("/a/one/SKILL.md", true, true),
                                                               skill("/a/two/SKILL.md", true, true)}
                                         << false << std::string(LibraryModel::availableStatus) << skills
                                         << std::optional<std::string>("/a/one/SKILL.md");
    QTest::newRow("no agent uses any skill")
        << std::vector<Skill>{skill("/a/idle/SKILL.md", false, false)} << false << std::string(LibraryModel::allOnDisk)
        << skills << std::optional<std::string>("/a/idle/SKILL.md");
    QTest::newRow("unsaved edits kept") << std::vector<Skill>{skill("/a/mine/SKILL.md", false, true)} << true
                                        << std::string("untouched") << discover << before;
  }

  void finishOnboarding() {
    QFETCH(std::vector<Skill>, skills);
    QFETCH(bool, unsavedKept);
    QFETCH(std::string, status);
    QFETCH(int, place);
    QFETCH(std::optional<std::string>, selection);

    auto& model = world.makeCheckedModel(updates_fixture::UpdatesWorld::Host::none);
    model.setSkills(skills);
    model.setSelection("/earlier/SKILL.md");
    model.setSearch("pdf");
    model.setAgentFilter("Codex");
    model.setStatusFilter("untouched");
    model.writeCategory("My Library");
    model.setPlace(AppPlace(AppPlace::Kind::discover));
    model.setWelcomeRequested(true);
    if (unsavedKept) {
      model.setDraft("edited");
      world.prompts->answer("Cancel");
    }

    model.finishOnboarding();
    QCOMPARE(model.statusFilter(), status);
    QCOMPARE(static_cast<int>(model.place().kind()), place);
    QCOMPARE(model.selection(), selection);
    QCOMPARE(model.features().completedOnboarding, !unsavedKept);
    // The file is written off the window's thread: a kept file shows soon.
    if (!unsavedKept) QTRY_VERIFY(fs::exists(featuresFile()));
    QCOMPARE(fs::exists(featuresFile()), !unsavedKept);
    QCOMPARE(model.welcomeRequested(), unsavedKept);
    if (!unsavedKept) {
      QCOMPARE(model.search(), std::string());
      QCOMPARE(model.agentFilter(), std::string(LibraryModel::allAgents));
      QCOMPARE(model.category(), std::string("All Skills"));
    } else {
      QCOMPARE(model.search(), std::string("pdf"));
      QCOMPARE(model.draft(), std::string("edited"));
    }
  }

  void savesLandInTheOrderAskedFor() {
    // Saves are written off the window's thread, one after another: the file
    // ends with the last of many quick changes.
    auto& model = world.makeCheckedModel(updates_fixture::UpdatesWorld::Host::none);
    FeaturePreferences changed = model.features();
    for (int n = 0; n < 20; ++n) {
      changed.checkSkillsAutomatically = n % 2 == 0;
      changed.lastSkillCheck = Date(std::chrono::seconds(1'000 + n));
      model.setFeatures(changed);
      model.saveFeatures();
    }
    model.findChild<UpdateChecks*>()->waitForWrites();
    const auto stored = FeaturePreferences::load(world.support());
    QVERIFY(stored.has_value());
    QCOMPARE(*stored, changed);
    QVERIFY(model.error() == std::nullopt);
  }

  void failedWriteKeepsTheRecord() {
    auto& model = world.makeCheckedModel(updates_fixture::UpdatesWorld::Host::none);
    // A file where the support folder's parent should be: the folder cannot be made.
    updates_fixture::write_file(world.support().parent_path(), "in the way");
    FeaturePreferences changed = model.features();
    changed.checkSkillsAutomatically = false;
    model.setFeatures(changed);
    const auto expected = changed.save(world.support());
    QVERIFY(!expected.has_value());

    model.saveFeatures();
    QTRY_COMPARE(model.error(), std::optional(expected.error().message));
    QVERIFY(!model.features().checkSkillsAutomatically);
    QVERIFY(fs::is_regular_file(world.support().parent_path()));
  }
};

RUROZ_TEST(FeatureOperationsTest)
#include "feature_operations_test.moc"
