// The model's reload from a real host: what a listing brings in, overlapping
// and guarded refreshes, host failures with their retry schedule, a project
// switched under a running listing, the open editor against the files on
// disk, the selection under filters, the update inbox's seed, and replies
// that do not read as a listing.
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "model_world.h"
#include "qtest_main.h"
#include "scripted_host.h"

using model_world::World;
using ruroz::AppFailure;
using ruroz::EngineError;
using ruroz::JSONValue;
using ruroz::LibraryModel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> ids(const std::vector<ruroz::Skill>& skills) {
  std::vector<std::string> out;
  for (const auto& s : skills) out.push_back(s.id());
  return out;
}

bool has(const std::vector<ruroz::Skill>& skills, const std::string& id) {
  return std::ranges::count(ids(skills), id) == 1;
}

template <class Map>
std::vector<std::string> keys(const Map& map) {
  std::vector<std::string> out;
  for (const auto& [key, _] : map) out.push_back(key);
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::ranges::sort(v);
  return v;
}

}  // namespace

class ModelRefreshTest : public QObject {
  Q_OBJECT

  World world;

  // A library of two user skills, a skill in a Codex plugin's cache (with a
  // damaged Claude plugin registry beside it, which the host warns of) and a
  // project with a skill of its own.
  struct Fixture {
    fs::path alpha, beta, lint, project, plan;
  };

  Fixture writeLibrary() {
    Fixture f;
    const fs::path home = world.sandbox.library;
    f.alpha = World::writeSkill(world.userSkills(), "alpha", "alpha", "Does alpha.");
    f.beta = World::writeSkill(world.userSkills(), "beta", "beta", "Does beta.");
    f.lint = World::writeSkill(home / ".codex/plugins/cache/mkt/tool/1.0/skills", "lint", "lint", "Lints.");
    std::ofstream(home / ".codex/config.toml") << "[plugins.\"tool@mkt\"]\nenabled = true\n";
    fs::create_directories(home / ".claude/plugins");
    std::ofstream(home / ".claude/plugins/installed_plugins.json") << "[1,]";
    f.project = home / "project";
    fs::create_directories(f.project / ".git");
    f.plan = World::writeSkill(f.project / ".agents/skills", "plan", "plan", "Plans.");
    return f;
  }

  // The model over the real host, with the library listed once.
  LibraryModel& loaded() {
    if (!world.startHost()) qFatal("the host did not start");
    auto& model = world.makeModel();
    if (!world.refreshed() || model.skills().empty()) qFatal("the first listing failed");
    return model;
  }

  // A model over the scripted host, whose texts all read "T"; the model and
  // its client go before the host they talk to, when the guard goes.
  [[nodiscard]] auto modelOver(scripted_host::ScriptedHost& host) {
    host.results["library.read"] = ruroz::JSONValue::parse(R"({"text":"T","revision":"R"})").value();
    auto options = world.options(World::Host::none);
    options.sessionFactory = [&host](const ruroz::Library& library) {
      return std::make_unique<ruroz::PersonalSyncSession>(
          library, ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true), host.newClient(),
          false, [](const QUrl&) { return false; });
    };
    world.model = std::make_unique<LibraryModel>(options);
    return qScopeGuard([this] { world.model.reset(); });
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void loadsLibraryThroughHost() {
    const auto f = writeLibrary();
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    QSignalSpy scanning(&model, &LibraryModel::scanningChanged);
    QVERIFY(world.refreshed());

    const std::vector<std::string> listed{f.alpha.string(), f.beta.string(), f.lint.string()};
    QCOMPARE(sorted(ids(model.skills())), sorted(listed));
    QCOMPARE(keys(model.hostRecords()), sorted(listed));
    QCOMPARE(keys(model.presentations()), sorted(listed));
    QCOMPARE(model.hostRecords().at(f.lint.string()).managed, std::string("plugin"));
    QVERIFY(model.hostRecords().at(f.alpha.string()).revision);
    QCOMPARE(model.warnings().size(), std::size_t{1});
    QVERIFY(model.warnings()[0].starts_with("Claude plugin registry: "));
    QVERIFY(model.discoverySummary());
    QCOMPARE(scanning.count(), 2);
    QVERIFY(!model.scanning() && !model.error() && !model.hostFailure());
    // A clean editor opens the first skill of the list with its text.
    QCOMPARE(model.selection(), std::optional(model.filtered().front().id()));
    QCOMPARE(model.baseline(), real_host::read_file(*model.selection()));
    QCOMPARE(model.draft(), model.baseline());

    // A project lists its own skills; the selection moves into them.
    world.relay->clear();
    model.setProject(f.project.string());
    QVERIFY(world.refreshed());
    QCOMPARE(world.relay->requests().front().second["project"].string(), std::optional(f.project.string()));
    QVERIFY(has(model.skills(), f.plan.string()));
    QCOMPARE(model.selection(), std::optional(f.plan.string()));
    // Its text is read in the project's scope, where the host finds it.
    QCOMPARE(model.baseline(), real_host::read_file(f.plan));
    QVERIFY(model.hostRecords().at(f.plan.string()).revision.has_value());
  }

  // Each row starts from a loaded library; `edited` leaves unsaved text in
  // the editor first.
  void overlappingAndGuardedRefreshes() {
    struct Row {
      const char* name;
      bool edited;
      const char* answer;  // to "Save your changes?"
      bool automatic;
      int calls;
      long lists;
      std::size_t alerts;
    };
    const Row rows[] = {
        {"two calls in a row", false, "", false, 2, 1, 0},
        {"unsaved edits, Cancel", true, "Cancel", false, 1, 0, 1},
        {"unsaved edits, automatic", true, "", true, 1, 1, 0},
    };
    writeLibrary();
    auto& model = loaded();
    for (const auto& row : rows) {
      model.setDraft(model.baseline() + (row.edited ? "Edited.\n" : ""));
      const std::string draft = model.draft();
      world.relay->clear();
      world.prompts->alerts.clear();
      if (*row.answer) world.prompts->answer(row.answer);
      for (int i = 0; i < row.calls; ++i) model.refresh(std::nullopt, row.automatic);
      QVERIFY2(model.scanInFlight() == (row.lists > 0), row.name);
      QVERIFY2(world.settle(), row.name);
      QVERIFY2(world.count("library.list") == row.lists, row.name);
      if (row.lists == 0) QVERIFY2(world.relay->methods().empty(), row.name);
      QVERIFY2(world.prompts->alerts.size() == row.alerts, row.name);
      QVERIFY2(!model.scanning() && model.draft() == draft, row.name);
    }
  }

  // A Refresh asked while an automatic listing runs, which began before
  // it: under way at once, it lists the library again after that one, and
  // only its own listing is told. Asked twice meanwhile, it still lists once.
  void aRefreshAskedWhileAListingRunsListsAfterIt() {
    writeLibrary();
    auto& model = loaded();
    for (const int asks : {1, 2}) {
      world.relay->clear();
      long listsWhenTold = -1;
      int told = 0;
      QObject context;
      QObject::connect(&model, &LibraryModel::refreshedAsAsked, &context, [&] {
        ++told;
        listsWhenTold = world.count("library.list");
      });
      model.refresh(std::nullopt, true);
      for (int i = 0; i < asks; ++i) model.refreshAsAsked();
      QVERIFY(model.scanInFlight() && model.scanning());
      QVERIFY(world.settle());
      QCOMPARE(world.count("library.list"), 2L);
      QCOMPARE(told, 1);
      QCOMPARE(listsWhenTold, 2L);
      QVERIFY(!model.scanning() && !model.scanInFlight());
    }
  }

  void missingHostClient() {
    auto& model = world.makeModel(World::Host::none);
    model.refresh();
    QVERIFY(!model.scanInFlight() && !model.scanning());
    QCOMPARE(model.hostFailure(), std::optional(ruroz::userText(AppFailure(EngineError::bundledHostMissing()))));
    QVERIFY(model.hostNeedsReinstall());
    QCOMPARE(model.hostFailures(), std::int64_t{1});
    QCOMPARE(model.hostRetryAt(), std::optional(world.clock + 4s));
  }

  // Failures alternate between the periodic retry and the user's; both
  // count, neither shows an error, and the list stays.
  void stoppedHostRetriesAndRecovers() {
    writeLibrary();
    auto& model = loaded();
    const auto listed = ids(model.skills());
    world.stopHost();
    const int delays[] = {4, 8, 16, 32, 64, 120, 120};
    for (std::size_t i = 0; i < std::size(delays); ++i) {
      world.clock += 1000s;
      model.setRetryingHost(true);
      QVERIFY(world.refreshed(std::nullopt, i % 2 == 0));
      QVERIFY(model.hostFailure());
      QVERIFY(!model.hostNeedsReinstall() && !model.retryingHost() && !model.scanning() && !model.error());
      QCOMPARE(model.hostFailures(), static_cast<std::int64_t>(i + 1));
      QCOMPARE(model.hostRetryAt(), std::optional(world.clock + std::chrono::seconds(delays[i])));
      QCOMPARE(ids(model.skills()), listed);
    }

    // The host is back: the failure state ends and the account side
    // reconnects.
    QCOMPARE(world.count("service.availability"), 0L);
    QVERIFY(world.startHost());
    model.setRetryingHost(true);
    QVERIFY(world.refreshed(std::nullopt, true));
    QVERIFY(!model.hostFailure() && !model.hostRetryAt() && !model.retryingHost());
    QCOMPARE(model.hostFailures(), std::int64_t{0});
    QVERIFY(QTest::qWaitFor([&] { return world.count("service.availability") == 1; }, model_world::patience));

    world.stopHost();
    QVERIFY(world.refreshed(std::nullopt, true));
    QCOMPARE(model.hostRetryAt(), std::optional(world.clock + 4s));
  }

  void retryDelayTable() {
    const std::pair<std::int64_t, long> rows[] = {
        {1, 4}, {2, 8}, {3, 16}, {5, 64}, {6, 120}, {7, 120}, {61, 120}, {64, 120}, {1000, 120}, {INT64_MAX, 120},
    };
    for (const auto& [failures, seconds] : rows)
      QVERIFY2(LibraryModel::retryDelay(failures) == std::chrono::seconds(seconds), std::to_string(failures).c_str());
  }

  // The first listing is held at the host until the user has switched to a
  // project; its result is dropped and an automatic listing of the project
  // follows.
  void projectSwitchedDuringListing() {
    const auto f = writeLibrary();
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    std::mutex lock;
    std::condition_variable wake;
    bool held = false, released = false;
    world.relay->setBeforeRequest([&](const std::string& method) {
      std::unique_lock guard(lock);
      if (method != "library.list" || held) return;
      held = true;
      wake.wait_for(guard, 60s, [&] { return released; });
    });
    QSignalSpy skills(&model, &LibraryModel::skillsChanged);
    QSignalSpy scanning(&model, &LibraryModel::scanningChanged);

    model.refresh();
    QVERIFY(QTest::qWaitFor([&] { return world.count("library.list") == 1; }, model_world::patience));
    model.setProject(f.project.string());
    {
      std::lock_guard guard(lock);
      released = true;
    }
    wake.notify_all();
    QVERIFY(world.settle());

    const auto requests = world.relay->requests();
    std::vector<std::optional<std::string>> projects;
    for (const auto& [method, params] : requests)
      if (method == "library.list") projects.push_back(params["project"].string());
    QCOMPARE(projects, (std::vector<std::optional<std::string>>{std::nullopt, f.project.string()}));
    QCOMPARE(skills.count(), 1);
    QVERIFY(has(model.skills(), f.plan.string()));
    QCOMPARE(scanning.count(), 2);
    QVERIFY(!model.scanning());
  }

  // The editor holds unsaved text for alpha when the listing comes in. The
  // list shows what is on disk; a removed alpha stays the editor's skill,
  // out of the list.
  void editedSkillAgainstDisk() {
    struct Row {
      const char* name;
      std::function<void(const fs::path& folder)> change;
      bool externallyChanged;
      bool listed;
    };
    const Row rows[] = {
        {"same text", [](const fs::path&) {}, false, true},
        {"changed on disk",
         [](const fs::path& folder) { World::writeSkill(folder.parent_path(), "alpha", "alpha", "Changed.", "New.\n"); },
         true, true},
        {"removed", [](const fs::path& folder) { fs::remove_all(folder); }, true, false},
    };
    const auto f = writeLibrary();
    auto& model = loaded();
    for (const auto& row : rows) {
      World::writeSkill(world.userSkills(), "alpha", "alpha", "Does alpha.");
      model.setDraft(model.baseline());
      QVERIFY2(world.refreshed(f.alpha.string(), true), row.name);
      QVERIFY2(model.selection() == f.alpha.string(), row.name);
      const std::string draft = model.baseline() + "Edited.\n";
      const std::string baseline = model.baseline();
      model.setDraft(draft);
      model.setExternallyChanged(!row.externallyChanged);

      row.change(f.alpha.parent_path());
      QVERIFY2(world.refreshed(std::nullopt, true), row.name);
      QVERIFY2(model.externallyChanged() == row.externallyChanged, row.name);
      QVERIFY2(model.selection() == f.alpha.string(), row.name);
      QVERIFY2(model.draft() == draft && model.baseline() == baseline, row.name);
      QVERIFY2(std::ranges::count(ids(model.skills()), f.alpha.string()) == (row.listed ? 1 : 0), row.name);
      QVERIFY2(model.selected() && model.selected()->id() == f.alpha.string(), row.name);
    }
  }

  // A clean editor: the search hides alpha, which was selected before.
  void selectionUnderFilters() {
    struct Row {
      const char* name;
      const char* search;
      bool selectAlpha;
      bool expectAlpha;  // else the first filtered skill, or none
    };
    const Row rows[] = {
        {"select hidden by the search stays", "beta", true, true},
        {"selection hidden moves to the first shown", "beta", false, false},
        {"nothing shown clears the selection", "no such skill", false, false},
    };
    const auto f = writeLibrary();
    auto& model = loaded();
    for (const auto& row : rows) {
      model.setSearch("");
      QVERIFY2(world.refreshed(f.alpha.string()), row.name);
      model.setSearch(row.search);
      QVERIFY2(world.refreshed(row.selectAlpha ? std::optional(f.alpha.string()) : std::nullopt), row.name);
      const auto shown = model.filtered();
      const std::optional<std::string> expected =
          row.expectAlpha ? std::optional(f.alpha.string())
                          : (shown.empty() ? std::nullopt : std::optional(shown.front().id()));
      QVERIFY2(model.selection() == expected, row.name);
      QVERIFY2(model.baseline() == (expected ? real_host::read_file(*expected) : std::string()), row.name);
      QVERIFY2(model.draft() == model.baseline() && !model.externallyChanged(), row.name);
    }
    QVERIFY(model.filtered().empty() && !model.selection());
  }

  void inboxSeededOnFirstListingOnly() {
    const auto f = writeLibrary();
    const auto checked = ruroz::fromReferenceSeconds(799'000'000);
    ruroz::UpdateSnapshot snapshot;
    snapshot.checked = checked;
    snapshot.skills = {
        {"/nowhere/gone/SKILL.md", checked, 1, 0, std::nullopt},
        {f.alpha.string(), checked, 3, 1, "The source moved."},
    };
    QVERIFY(snapshot.save(world.support()));
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    QCOMPARE(model.savedSkillUpdates().size(), std::size_t{2});

    QVERIFY(world.refreshed());
    QCOMPARE(model.updateEntries().size(), std::size_t{1});
    const auto& entry = model.updateEntries()[0];
    QCOMPARE(entry.skill.id(), f.alpha.string());
    QCOMPARE(entry.checked, checked);
    QCOMPARE(entry.cachedChanges, std::optional<std::int64_t>(3));
    QCOMPARE(entry.cachedConflicts, std::int64_t{1});
    QCOMPARE(entry.error, std::optional<std::string>("The source moved."));
    QVERIFY(!entry.review && !entry.fromHost && !entry.needsReconnect);
    QVERIFY(model.savedSkillUpdates().empty());

    model.setUpdateEntries({});
    QVERIFY(world.refreshed());
    QVERIFY(model.updateEntries().empty());
  }

  void hostFailureKinds() {
    const char* codes[] = {"host_unavailable",      "bundled_host_missing", "host_mismatch",   "foreign_endpoint",
                           "incompatible_protocol", "wrong_profile",        "timed_out",       "connection_lost",
                           "legacy_app_running",    "unknown_method"};
    for (const char* code : codes)
      QVERIFY2(LibraryModel::isHostFailure(EngineError::host(code, "m", false)), code);
    const std::pair<const char*, AppFailure> others[] = {
        {"not_found", EngineError::host("not_found", "m", false)},
        {"protocol_violation", EngineError::protocolViolation("bad")},
        {"cancelled", EngineError::cancelled()},
        {"library error with the helper's text", ruroz::LibraryError{std::string(ruroz::HostUnavailable::text)}},
    };
    for (const auto& [name, error] : others) QVERIFY2(!LibraryModel::isHostFailure(error), name);
    const std::pair<const char*, AppFailure> kinds[] = {
        {"no helper", ruroz::HostUnavailable{}},
        {"endpoint", EngineError::endpointUnavailable("gone")},
        {"lost", EngineError::connectionLost("library.list", false)},
        {"timed out", EngineError::timedOut()},
        {"missing program", EngineError::bundledHostMissing()},
    };
    for (const auto& [name, error] : kinds) QVERIFY2(LibraryModel::isHostFailure(error), name);
  }

  void noteHostFailureTexts() {
    const std::string fixed(ruroz::HostUnavailable::text);
    const EngineError reported = EngineError::host("bundled_host_missing", "m", false);
    const EngineError endpoint = EngineError::endpointUnavailable("gone");
    struct Row {
      const char* name;
      AppFailure error;
      std::string text;
      bool reinstall;
    };
    const Row rows[] = {
        {"missing program", EngineError::bundledHostMissing(),
         ruroz::userText(AppFailure(EngineError::bundledHostMissing())), true},
        {"missing program by the host's code", reported, ruroz::userText(AppFailure(reported)), true},
        {"endpoint", endpoint, ruroz::userText(AppFailure(endpoint)), false},
        {"no helper", ruroz::HostUnavailable{}, fixed, false},
        {"no description of its own", ruroz::LibraryError{""}, fixed, false},
    };
    auto& model = world.makeModel(World::Host::none);
    std::int64_t count = 0;
    for (const auto& row : rows) {
      model.noteHostFailure(row.error);
      ++count;
      QVERIFY2(model.hostFailure() == row.text, row.name);
      QVERIFY2(model.hostNeedsReinstall() == row.reinstall, row.name);
      QVERIFY2(model.hostFailures() == count, row.name);
      QVERIFY2(model.hostRetryAt() == world.clock + LibraryModel::retryDelay(count), row.name);
    }
    QCOMPARE(fixed,
             std::string("Zevaved\u2019s helper couldn\u2019t start, so nothing was changed. Quit and reopen Zevaved; "
                         "if this keeps happening, reinstall it."));
  }

  // A first listing shows every skill as soon as it is listed, with what
  // the list shows of it; the texts follow in batches each as large as all
  // before it, a few requests however large the library, and every shown
  // skill's document comes with its text. A later listing holds every text
  // already and changes the list once, if at all.
  void aFirstListingShowsEverySkillBeforeItsTexts() {
    constexpr int kSkills = 600;
    for (int i = 0; i < kSkills; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "s-%03d", i);
      World::writeSkill(world.userSkills(), name, name, "Skill.");
    }
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    struct Seen {
      std::size_t skills;
      bool scanning;
      std::int64_t reads;
      std::size_t withText;
    };
    std::vector<Seen> seen;
    std::vector<bool> partial;
    // How many skills each presentation of the list holds with a document,
    // and how many it shows while their texts are being read.
    std::vector<std::size_t> documents;
    std::vector<std::size_t> reading;
    connect(&model, &LibraryModel::partialListingChanged, this, [&] { partial.push_back(model.partialListing()); });
    connect(&model, &LibraryModel::presentationsChanged, this, [&] {
      documents.push_back(std::ranges::count_if(model.presentations(),
                                                [](const auto& p) { return !p.second.content.empty(); }));
      reading.push_back(std::ranges::count_if(model.presentations(), [](const auto& p) { return p.second.reading; }));
    });
    connect(&model, &LibraryModel::skillsChanged, this, [&] {
      const auto withText = std::ranges::count_if(model.skills(), [](const auto& s) { return !s.body.empty(); });
      seen.push_back({model.skills().size(), model.scanning(), world.count("library.read"),
                      static_cast<std::size_t>(withText)});
      QCOMPARE(model.presentations().size(), model.skills().size());
      for (const auto& skill : model.skills()) QVERIFY(!skill.name.empty());
    });
    QVERIFY(world.refreshed());
    // Every skill with its name at once, before any text is asked for; the
    // texts come in three reads, the reader's documents with them.
    QCOMPARE(seen.size(), std::size_t{2});
    QCOMPARE(seen[0].skills, std::size_t{kSkills});
    QVERIFY(seen[0].scanning);
    QCOMPARE(seen[0].reads, 0L);
    QCOMPARE(seen[0].withText, std::size_t{0});
    QCOMPARE(seen[1].skills, std::size_t{kSkills});
    QCOMPARE(seen[1].withText, std::size_t{kSkills});
    QCOMPARE(documents, (std::vector<std::size_t>{0, 250, 500, kSkills}));
    QCOMPARE(reading, (std::vector<std::size_t>{kSkills, kSkills - 250, kSkills - 500, 0}));
    // Partial from the first skills shown until the listing is whole.
    QCOMPARE(partial, (std::vector<bool>{true, false}));
    QVERIFY(!model.partialListing() && !model.scanning());
    QCOMPARE(world.count("library.read"), 3L);

    seen.clear();
    world.relay->clear();
    QVERIFY(world.refreshed(std::nullopt, true));
    QVERIFY(seen.empty());
    QCOMPARE(partial.size(), std::size_t{2});
    QCOMPARE(world.count("library.read"), 0L);
  }

  // The window's periodic refresh waits after each listing of a large
  // library 199 times as long as the listing took, on the model's clock.
  void idleRefreshesPauseForTheLibrarysSize() {
    for (int i = 0; i < 1000; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "s-%04d", i);
      World::writeSkill(world.userSkills(), name, name, "Skill.");
    }
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    QVERIFY(model.idleRefreshDue());
    model.refresh();
    QVERIFY(model.scanInFlight());
    world.clock += 10s;
    QVERIFY(world.settle());
    QCOMPARE(model.skills().size(), std::size_t{1000});
    const ruroz::Date finished = world.clock;
    QVERIFY(!model.idleRefreshDue());
    world.clock = finished + 1989s;
    QVERIFY(!model.idleRefreshDue());
    world.clock = finished + 1990s;
    QVERIFY(model.idleRefreshDue());
  }

  // A small library is listed at every tick however long its last listing
  // took: that listing is how the window notices a changed host in time.
  void aSmallLibraryIsListedAtEveryTick() {
    writeLibrary();
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    model.refresh();
    world.clock += 10s;
    QVERIFY(world.settle());
    QVERIFY(model.idleRefreshDue());
  }

  // A listing large enough to be shown before its texts that repeats a skill
  // keeps its first entry, and every other skill in the listing's order.
  void aLargeListingThatRepeatsASkillKeepsItsFirstEntry() {
    scripted_host::ScriptedHost host;
    JSONValue::Array listed;
    std::vector<std::string> expected{"/l/a/SKILL.md"};
    const auto entry = [](const std::string& file, const std::string& name) {
      return JSONValue::object({{"id", file}, {"skillFile", file}, {"name", name},
                                {"scopes", JSONValue::array({"User"})}, {"agents", JSONValue::array({"codex"})}});
    };
    listed.push_back(entry("/l/a/SKILL.md", "first"));
    for (int i = 0; i < 300; ++i) {
      if (i == 150) listed.push_back(entry("/l/a/SKILL.md", "second"));
      const std::string file = "/l/s" + std::to_string(1000 + i) + "/SKILL.md";
      listed.push_back(entry(file, "s" + std::to_string(i)));
      expected.push_back(file);
    }
    host.results["library.list"] = JSONValue::object({{"skills", JSONValue(std::move(listed))}});
    const auto dropModel = modelOver(host);
    auto& model = *world.model;
    std::vector<std::size_t> shown;
    connect(&model, &LibraryModel::skillsChanged, this, [&] { shown.push_back(model.skills().size()); });
    QVERIFY(world.refreshed());
    QCOMPARE(shown, (std::vector<std::size_t>{301, 301}));  // shown early, then whole
    QCOMPARE(ids(model.skills()), expected);
    QCOMPARE(model.skills()[0].name, std::string("first"));
    QVERIFY(std::ranges::all_of(model.skills(), [](const ruroz::Skill& s) { return s.body == "T"; }));
    QCOMPARE(model.presentations().size(), expected.size());
  }

  // A large library's listing selects and loads its document a turn after
  // its list changes: what the user does in that turn holds. An edit stays
  // the draft, and a refresh asked for then joins the listing that runs.
  void whatTheUserDoesWhileALargeListingEndsHolds() {
    scripted_host::ScriptedHost host;
    const auto listing = [](const std::string& renamed) {
      JSONValue::Array listed;
      for (int i = 0; i < 1200; ++i) {
        const std::string file = "/l/s" + std::to_string(1000 + i) + "/SKILL.md";
        listed.push_back(JSONValue::object({{"id", file},
                                            {"skillFile", file},
                                            {"name", i == 600 ? renamed : "s" + std::to_string(i)},
                                            {"scopes", JSONValue::array({"User"})},
                                            {"agents", JSONValue::array({"codex"})}}));
      }
      return JSONValue::object({{"skills", JSONValue(std::move(listed))}});
    };
    host.results["library.list"] = listing("s600");
    const auto dropModel = modelOver(host);
    auto& model = *world.model;
    QVERIFY(world.refreshed());
    QCOMPARE(model.skills().size(), std::size_t{1200});
    QVERIFY(model.selected());
    QCOMPARE(model.draft(), std::string("T"));

    host.results["library.list"] = listing("renamed");
    bool acted = false;
    connect(&model, &LibraryModel::skillsChanged, this, [&] {
      QTimer::singleShot(0, &model, [&] {
        acted = true;
        model.refresh();
        model.setDraft("edited");
      });
    });
    QVERIFY(world.refreshed());
    QVERIFY(acted);
    QCOMPARE(model.skills()[600].name, std::string("renamed"));
    QCOMPARE(model.draft(), std::string("edited"));
    QCOMPARE(model.baseline(), std::string("T"));
    QCOMPARE(std::ranges::count(host.methods(), std::string("library.list")), 2L);
    QVERIFY(!model.scanning() && !model.partialListing() && !model.scanInFlight());
  }

  // Replies the real host never sends, from a scripted one: a listing that
  // repeats a skill keeps its first entry; one that does not read keeps the
  // list and is shown only to the user who asked.
  void unreadableListings() {
    scripted_host::ScriptedHost host;
    host.results["library.list"] = ruroz::JSONValue::parse(R"({"skills":[
        {"id":"a","skillFile":"/l/a/SKILL.md","name":"first","scopes":["User"],"agents":["codex"]},
        {"id":"b","skillFile":"/l/a/SKILL.md","name":"second","scopes":["User"],"agents":["codex"]}]})")
                                       .value();
    const auto dropModel = modelOver(host);
    auto& model = *world.model;
    QVERIFY(world.refreshed());
    QCOMPARE(ids(model.skills()), std::vector<std::string>{"/l/a/SKILL.md"});
    QCOMPARE(model.skills()[0].name, std::string("first"));
    QCOMPARE(keys(model.presentations()), std::vector<std::string>{"/l/a/SKILL.md"});

    const std::string unreadable =
        ruroz::userText(AppFailure(ruroz::EngineClient::unexpectedShape("library.list")));
    struct Row {
      const char* name;
      const char* result;
      bool automatic;
    };
    const Row rows[] = {
        {"not an object, asked by the user", "5", false},
        {"skills not a list, asked by the user", R"({"skills":"a"})", false},
        {"not an object, automatic", "[]", true},
    };
    for (const auto& row : rows) {
      host.results["library.list"] = ruroz::JSONValue::parse(row.result).value();
      model.setError(std::nullopt);
      QVERIFY2(world.refreshed(std::nullopt, row.automatic), row.name);
      QVERIFY2(model.error() == (row.automatic ? std::nullopt : std::optional(unreadable)), row.name);
      QVERIFY2(!model.hostFailure() && !model.scanning(), row.name);
      QVERIFY2(ids(model.skills()) == std::vector<std::string>{"/l/a/SKILL.md"}, row.name);
    }
  }
};

RUROZ_TEST(ModelRefreshTest)
#include "model_refresh_test.moc"
