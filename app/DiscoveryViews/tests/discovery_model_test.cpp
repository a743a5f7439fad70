// The catalogue model over the GitHub stand-in: what a reload shows at once
// and after each refresh, what the caches spare, failures that keep rows, a
// newer or cancelled reload, and the agents' plugins.
#include <QObject>
#include <QTest>
#include <algorithm>
#include <chrono>

#include "discovery_model.h"
#include "discovery_world.h"
#include "qtest_main.h"
#include "ruroz_skill_core/community/public_github.h"

using namespace std::chrono_literals;
using discovery_world::DiscoveryWorld;
using discovery_world::Publications;
using discovery_world::rows;
using ruroz::DiscoveryModel;
using ruroz::SkillRepository;
using ruroz::tasks::TaskHandle;
using ruroz::tasks::TaskScope;
using zevaved_testsupport::Fault;
using zevaved_testsupport::GitHubEntry;
using Rows = std::vector<std::string>;

namespace {

std::vector<std::string> sorted(std::vector<std::string> list) {
  std::ranges::sort(list);
  return list;
}

bool ends(const TaskHandle& handle) {
  return QTest::qWaitFor([&] { return handle.finished(); }, sources_world::patience);
}

}  // namespace

class DiscoveryModelTest : public QObject {
  Q_OBJECT

  DiscoveryWorld world;

 private slots:
  void init() { QVERIFY(world.open()); }
  void cleanup() { world.close(); }

  // Without caches: the featured rows and the saved skills at once, then each
  // repository's index; a disabled repository neither shown nor fetched; a
  // saved skill a repository lists shown once at the repository's place; a
  // saved skill with a featured id stays a saved one; the texts of an empty
  // index and of skipped documents.
  void firstReloadShowsFeaturedRowsThenIndexes() {
    world.publish("anthropics/skills", {{"skills/pdf", "PDF"}, {"skills/docx", "DOCX"}});
    world.publish("o/tools", {{"skills/lint", "Lint"}, {"skills/format", "Format"}},
                  {GitHubEntry::file("skills/bad/SKILL.md", "# No front matter\n")});
    world.publish("o/empty", {});
    world.publish("o/off", {{"skills/off", "Off"}});
    const std::vector<SkillRepository> list{
        DiscoveryWorld::repository("anthropics/skills"), DiscoveryWorld::repository("o/tools"),
        DiscoveryWorld::repository("o/empty"), DiscoveryWorld::repository("o/off", false)};
    world.configure(list);
    const auto featured = ruroz::SkillCatalog::featured();
    const auto react = *std::ranges::find(featured, "React Best Practices", &ruroz::CatalogSkill::name);
    world.saveSkills({DiscoveryWorld::skill(list[1], "skills/lint", "Lint"), react});
    auto& library = world.makeModel(DiscoveryWorld::Host::none);

    DiscoveryModel model;
    TaskScope scope(this);
    const auto reload = scope.start(model.reload(library, false, false));
    QCOMPARE(rows(model), (Rows{"PDF @anthropics/skills *", "Skill Creator @anthropics/skills *", "Lint @Saved Skills",
                                "React Best Practices @Saved Skills"}));
    QVERIFY(model.refreshing());
    QCOMPARE(model.repositorySources(), list);

    QVERIFY(ends(reload));
    QCOMPARE(rows(model), (Rows{"DOCX @anthropics/skills", "PDF @anthropics/skills *", "Format @o/tools",
                                "Lint @o/tools", "React Best Practices @Saved Skills"}));
    QCOMPARE(model.entries().back().sourceID(), std::string("saved"));
    QCOMPARE(sorted(model.errors()),
             (Rows{"o/empty: no readable SKILL.md files found.", "o/tools: skipped 1 unreadable skill descriptions."}));
    QVERIFY(!model.refreshing());
    QCOMPARE(sorted(world.fetched()), (Rows{"anthropics/skills", "o/empty", "o/tools"}));
    QCOMPARE(world.cachedNames(list[0]), (Rows{"DOCX", "PDF"}));
    QCOMPARE(world.cachedNames(list[3]), Rows{});
  }

  // The cache's age and `force` decide what is fetched; cached rows (or the
  // featured ones, for a cache that does not read) are shown first; a fresh
  // cache that is empty or records skipped files adds no text.
  void cachesDecideWhatIsFetched() {
    world.publish("anthropics/skills", {{"skills/pdf", "PDF"}});
    world.publish("o/none", {});
    const auto skills = DiscoveryWorld::repository("anthropics/skills"), none = DiscoveryWorld::repository("o/none");
    world.configure({skills, none});
    auto& library = world.makeModel(DiscoveryWorld::Host::none);

    struct Case {
      const char* name;
      std::optional<std::chrono::seconds> age;  // none: a cache file that does not read
      bool force;
      Rows fetched;
      Rows first;
      Rows errors;
    };
    const Rows cached{"Cached @anthropics/skills"};
    const Rows featuredRows{"PDF @anthropics/skills *", "Skill Creator @anthropics/skills *"};
    const Case cases[] = {
        {"almost a day old", 86'399s, false, {}, cached, {}},
        {"a day old", 86'400s, false, {"anthropics/skills"}, cached, {}},
        {"forced", 60s, true, {"anthropics/skills", "o/none"}, cached, {"o/none: no readable SKILL.md files found."}},
        {"unreadable", std::nullopt, false, {"anthropics/skills"}, featuredRows, {}},
    };
    for (const auto& c : cases) {
      if (c.age) {
        world.cacheIndex(skills, {"Cached"}, *c.age);
      } else {
        sources_world::write_file(ruroz::RepositorySkillIndex::cacheFile(skills, world.cache()), "{not json");
      }
      world.cacheIndex(none, {}, 60s, 2);
      world.github->clear_log();

      DiscoveryModel model;
      TaskScope scope(this);
      const auto reload = scope.start(model.reload(library, false, c.force));
      QVERIFY2(rows(model) == c.first, c.name);
      // Nothing to fetch: the reload ends before any wait.
      QVERIFY2(reload.finished() == c.fetched.empty(), c.name);
      QVERIFY2(ends(reload), c.name);
      QVERIFY2(sorted(world.fetched()) == c.fetched, c.name);
      QVERIFY2(rows(model) == (c.fetched.empty() ? cached : Rows{"PDF @anthropics/skills *"}), c.name);
      QVERIFY2(model.errors() == c.errors, c.name);
      QVERIFY2(!model.refreshing(), c.name);
    }
  }

  // A refresh that fails, or whose index cannot be saved, keeps the rows
  // shown so far and says so; the other repositories go on.
  void failedRefreshKeepsItsRows() {
    world.publish("o/a", {{"skills/x", "New A"}});
    world.publish("o/b", {{"skills/x", "New B"}});
    world.publish("o/c", {{"skills/x", "C"}});
    const auto a = DiscoveryWorld::repository("o/a"), b = DiscoveryWorld::repository("o/b"),
               c = DiscoveryWorld::repository("o/c");
    world.configure({a, b, c});
    world.cacheIndex(a, {"Old A"}, 90'000s);
    world.cacheIndex(b, {"Old B"}, 90'000s);
    // A folder in the way of the file that o/c's save writes first.
    const auto file = ruroz::RepositorySkillIndex::cacheFile(c, world.cache());
    std::filesystem::create_directories(file.parent_path() / ("." + file.filename().string() + ".saving") / "x");
    world.github->add_fault("/repos/o/a/git/trees/HEAD", 1,
                            Fault::answer({500, "application/json", {}, R"({"message":"boom"})"}));
    auto& library = world.makeModel(DiscoveryWorld::Host::none);

    DiscoveryModel model;
    TaskScope scope(this);
    const auto reload = scope.start(model.reload(library, false, false));
    QCOMPARE(rows(model), (Rows{"Old A @o/a", "Old B @o/b"}));
    QVERIFY(ends(reload));
    QCOMPARE(rows(model), (Rows{"Old A @o/a", "New B @o/b"}));
    const auto errors = sorted(model.errors());
    QCOMPARE(errors.size(), 2u);
    QCOMPARE(errors[0], "o/a: " + ruroz::PublicGitHub::requestFailed(500) + " Cached results remain available.");
    QVERIFY2(errors[1].starts_with("o/c: ") && errors[1].ends_with(" Cached results remain available."),
             errors[1].c_str());
    QCOMPARE(world.cachedNames(a), Rows{"Old A"});
    QVERIFY(!model.refreshing());
  }

  // A second reload started while the first one's refresh is held: the first
  // one's result, arriving first, changes nothing (and `refreshing` stays up)
  // but still reaches the cache; the second one's result is shown.
  void newerReloadWins() {
    const auto r = DiscoveryWorld::repository("o/r");
    const std::string first = world.publish("o/r", {{"skills/s", "Old"}});
    world.configure({r});
    auto& library = world.makeModel(DiscoveryWorld::Host::none);
    world.github->add_fault("/o/r/" + first + "/skills/s/SKILL.md", 1, Fault::delay_by(500ms));

    DiscoveryModel model;
    TaskScope scope(this);
    const auto older = scope.start(model.reload(library, false, false));
    QVERIFY(QTest::qWaitFor([&] { return !world.github->raw_requests().empty(); }, sources_world::patience));
    const std::string second = world.publish("o/r", {{"skills/s", "New"}});
    world.github->add_fault("/o/r/" + second + "/skills/s/SKILL.md", 1, Fault::delay_by(3000ms));
    Publications published(model);
    const auto newer = scope.start(model.reload(library, false, false));

    QVERIFY(ends(older));
    QVERIFY(!newer.finished());
    QVERIFY(model.refreshing());
    QCOMPARE(rows(model), Rows{});
    QCOMPARE(world.cachedNames(r), Rows{"Old"});

    QVERIFY(ends(newer));
    QCOMPARE(rows(model), Rows{"New @o/r"});
    QCOMPARE(published.seen, std::vector<Rows>{{"New @o/r"}});
    QVERIFY(model.errors().empty());
    QVERIFY(!model.refreshing());
    QCOMPARE(world.cachedNames(r), Rows{"New"});
  }

  // Cancelling the reload's task stops its refresh; the result is dropped
  // and `refreshing` still goes down.
  void cancelledReloadDropsItsResults() {
    const auto r = DiscoveryWorld::repository("o/r");
    const std::string commit = world.publish("o/r", {{"skills/s", "New"}});
    world.configure({r});
    world.cacheIndex(r, {"Cached"}, 90'000s);
    world.github->add_fault("/o/r/" + commit + "/skills/s/SKILL.md", 1, Fault::delay_by(10'000ms));
    auto& library = world.makeModel(DiscoveryWorld::Host::none);

    DiscoveryModel model;
    TaskScope scope(this);
    const auto reload = scope.start(model.reload(library, false, false));
    QVERIFY(QTest::qWaitFor([&] { return !world.github->raw_requests().empty(); }, sources_world::patience));
    reload.cancel();
    QVERIFY(QTest::qWaitFor([&] { return reload.finished(); }, 5000));
    QCOMPARE(rows(model), Rows{"Cached @o/r"});
    QVERIFY(model.errors().empty());
    QVERIFY(!model.refreshing());
  }

  // Plugins only: the rows go at once, the listing fills them with the
  // missing agent's line, and the repositories stay as last loaded.
  void pluginsOnly() {
    world.close();
    QVERIFY(world.open(false));
    const auto folder = world.sandbox.library / "plug/fmt";
    sources_world::claudeLists(world, {sources_world::claudeInstalled("fmt@tools", "user", folder),
                                       sources_world::claudeInstalled("lint@tools", "project", folder)});
    QVERIFY(world.startHost());
    auto& library = world.makeModel();
    QVERIFY(world.refreshed());
    const std::vector<SkillRepository> list{DiscoveryWorld::repository("o/off", false)};
    world.configure(list);
    world.saveSkills({DiscoveryWorld::skill(list[0], "s", "Saved")});

    DiscoveryModel model;
    TaskScope scope(this);
    QVERIFY(ends(scope.start(model.reload(library, false, false))));
    QCOMPARE(rows(model), Rows{"Saved @Saved Skills"});

    const auto reload = scope.start(model.reload(library, true, true));
    QCOMPARE(rows(model), Rows{});
    QVERIFY(model.refreshing());
    QVERIFY(ends(reload));
    QCOMPARE(rows(model), (Rows{"plugin:Claude:fmt@tools:user", "plugin:Claude:lint@tools:project"}));
    QCOMPARE(model.errors().size(), 1u);
    QVERIFY2(model.errors()[0].starts_with("Codex: "), model.errors()[0].c_str());
    QCOMPARE(model.repositorySources(), list);
    QVERIFY(!model.refreshing());
    QVERIFY(world.fetched().empty());
  }
};

RUROZ_TEST(DiscoveryModelTest)
#include "discovery_model_test.moc"
