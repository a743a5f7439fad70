// The model's start-up without a host: where the library lives from the
// command line, and what the stored preferences, settings and update results
// give, damaged files kept aside with their texts; the account session made
// once, on first use.
#include <QTest>

#include "model_world.h"
#include "qtest_main.h"

using model_world::World;
using ruroz::AppSettings;
using ruroz::FeaturePreferences;
using ruroz::LibraryModel;
namespace fs = std::filesystem;

namespace {

const char* kFeatures = "Features.json";
const char* kSettings = "Settings.json";
const char* kResults = "Update Results.json";

const std::string kCachedSettings =
    R"({"projects":["/p"],"autoRefresh":false,"appearance":"Dark","editorSize":14.5,"showCached":true,"releaseURL":""})";

// The file moved aside for `name`, or empty when there is none or several.
std::string keptAside(const fs::path& support, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(support))
    if (e.path().filename().string().starts_with(name + ".damaged-")) found.push_back(e.path().filename().string());
  return found.size() == 1 ? found[0] : "";
}

}  // namespace

class ModelStartupTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    world.setUp();
    workingFolder = fs::current_path();
    fs::current_path(world.sandbox.root);
  }
  void cleanup() {
    fs::current_path(workingFolder);
    world.tearDown();
  }

  void startsFromArgumentsAndStoredFiles() {
    struct Damage {
      std::string file;
      std::string why;
    };
    struct Case {
      const char* name;
      std::vector<std::string> arguments;  // "@library" and "@other" stand for sandbox folders
      std::string home;                    // "@home", "@library", "@other", or a path under the sandbox
      std::vector<std::pair<std::string, std::string>> files;  // written into the support folder
      FeaturePreferences features{};
      AppSettings settings{};
      std::string status = "Available";
      std::vector<Damage> damaged{};  // in the order their texts join in `error`
      std::vector<std::string> updateErrors{};
      std::optional<double> checked{};  // saved update results read
    };
    const std::string fine = R"({"completedOnboarding":true,"checkSkillsAutomatically":false,)";
    const std::string carried = R"("githubLogin":"octo","claudeExecutable":"/usr/bin/claude","codexExecutable":"")";
    const FeaturePreferences stored{true, false, std::nullopt, "octo", "/usr/bin/claude", ""};
    FeaturePreferences dated = stored;
    dated.lastSkillCheck = ruroz::fromReferenceSeconds(787000000.5);
    const std::vector<std::string> explicitHome{"Ruroz", "--library-home", "@library"};

    const Case cases[] = {
        {"no arguments", {"Ruroz"}, "@home", {}},
        {"explicit home", explicitHome, "@library", {}},
        {"first of two homes", {"Ruroz", "--library-home", "@other", "--library-home", "@library"}, "@other", {}},
        {"home argument last", {"Ruroz", "--library-home"}, "@home", {}},
        {"relative home", {"Ruroz", "--library-home", "rel/lib"}, "rel/lib", {}},
        {"cached skills shown", explicitHome, "@library", {{kSettings, kCachedSettings}}, {},
         AppSettings{{"/p"}, false, "Dark", 14.5, true, ""}, "All on disk"},
        {"extra keys and a date", explicitHome, "@library",
         {{kFeatures, fine + R"("lastSkillCheck":787000000.5,"later":[1],)" + carried + "}"}}, dated},
        {"null date", explicitHome, "@library", {{kFeatures, fine + R"("lastSkillCheck":null,)" + carried + "}"}},
         stored},
        {"features without codexExecutable", explicitHome, "@library",
         {{kFeatures, fine + R"("githubLogin":"","claudeExecutable":""})"}}, {}, {}, "Available",
         {{kFeatures, "unexpected codexExecutable"}}},
        {"null githubLogin", explicitHome, "@library",
         {{kFeatures, fine + R"("githubLogin":null,"claudeExecutable":"","codexExecutable":""})"}}, {}, {}, "Available",
         {{kFeatures, "unexpected githubLogin"}}},
        {"damaged settings", explicitHome, "@library",
         {{kSettings, R"({"projects":[],"autoRefresh":true,"appearance":"System","editorSize":13,"showCached":true})"}},
         {}, {}, "Available", {{kSettings, "unexpected releaseURL"}}},
        {"damaged update results", explicitHome, "@library", {{kResults, "not json"}}, {}, {}, "Available",
         {{kResults, ""}}, {std::string(LibraryModel::updateResultsUnreadable)}},
        {"settings and features damaged", explicitHome, "@library",
         {{kFeatures, "[]"}, {kSettings, R"({"projects":[]})"}}, {}, {}, "Available",
         {{kFeatures, "unexpected (not an object)"}, {kSettings, "unexpected autoRefresh"}}},
        {"saved update results", explicitHome, "@library",
         {{kResults, R"({"checked":787000000.5,"skills":[{"skillID":"/h/pdf","checked":787000000.5,"conflicts":1,)"
                     R"("changedFiles":3}],"plugins":[],"errors":["GitHub is unreachable."],"needsRecheck":true})"}},
         {}, {}, "Available", {}, {"GitHub is unreachable."}, 787000000.5},
    };

    for (const auto& c : cases) {
      cleanup();
      init();
      const auto& box = world.sandbox;
      auto place = [&](const std::string& token) {
        if (token == "@home") return box.home;
        if (token == "@library") return box.library;
        if (token == "@other") return box.root / "other";
        return box.root / token;
      };
      const fs::path home = place(c.home);
      const fs::path support = c.home == "@home" ? box.root / "config/Ruroz" : home / ".config/Ruroz";
      fs::create_directories(support);
      for (const auto& [file, text] : c.files) std::ofstream(support / file, std::ios::binary) << text;

      auto options = world.options(World::Host::none);
      options.arguments.clear();
      for (const auto& a : c.arguments) options.arguments.push_back(a.starts_with('@') ? place(a).string() : a);
      const LibraryModel model(options);

      QVERIFY2(model.library().home() == home, c.name);
      QVERIFY2(model.library().support() == support, c.name);
      QVERIFY2(!model.separateLibraryNotice(), c.name);
      QVERIFY2(model.features() == c.features, c.name);
      QVERIFY2(model.settings() == c.settings, c.name);
      QCOMPARE(model.statusFilter(), c.status);
      QCOMPARE(model.updateCheckErrors(), c.updateErrors);
      QVERIFY2(model.updateResultsDate().has_value() == c.checked.has_value(), c.name);
      if (c.checked) {
        QVERIFY(*model.updateResultsDate() == ruroz::fromReferenceSeconds(*c.checked));
        QVERIFY(model.updateResultsStale());
        QCOMPARE(model.savedSkillUpdates().size(), 1u);
        QCOMPARE(model.savedSkillUpdates()[0].changedFiles, std::optional<std::int64_t>(3));
      }

      std::optional<std::string> error;
      for (const auto& d : c.damaged) {
        const std::string aside = keptAside(support, d.file);
        QVERIFY2(!aside.empty() && !fs::exists(support / d.file), c.name);
        for (const auto& [file, text] : c.files)
          if (file == d.file) QCOMPARE(zevaved_testsupport::read_file(support / aside), text);
        if (d.file == kResults) continue;
        std::string text = d.file + " could not be read (" + d.why + "). It was kept as " + aside + ".";
        if (d.file == kSettings) text = std::string(LibraryModel::settingsUnreadable) + text;
        error = error ? *error + "\n\n" + text : text;
      }
      QCOMPARE(model.error(), error);
    }
  }

  void fieldsStartEmptyAndTheSessionIsMadeOnce() {
    auto options = world.options(World::Host::none);
    int made = 0;
    options.sessionFactory = [&made, factory = options.sessionFactory](const ruroz::Library& library) {
      ++made;
      return factory(library);
    };
    LibraryModel model(options);
    const LibraryModel other(world.options(World::Host::none));
    QCOMPARE(made, 0);
    QCOMPARE(model.category(), std::string("All Skills"));
    QCOMPARE(model.agentFilter(), std::string("All agents"));
    QVERIFY(model.place() == ruroz::AppPlace::Kind::skills);
    QVERIFY(model.discoverSection() == ruroz::DiscoverSection::community);
    QVERIFY(!model.quickNavigationID().isNull() && model.quickNavigationID() != other.quickNavigationID());
    QVERIFY(model.skills().empty() && !model.selection() && !model.hostFailure() && model.project().empty());

    ruroz::PersonalSyncSession* first = &model.accountSync();
    QCOMPARE(&model.accountSync(), first);
    QCOMPARE(made, 1);
  }

 private:
  World world;
  fs::path workingFolder;
};

RUROZ_TEST(ModelStartupTest)
#include "model_startup_test.moc"
