// The model's imports, projects and release page against the real host: a
// folder previewed and imported (or not), a folder whose SKILL.md does not
// read, projects added through links and forgotten, settings that cannot be
// written, and release addresses handed to the desktop opener stand-in.
#include <QTest>
#include <fstream>
#include <sstream>

#include "model_world.h"
#include "qtest_main.h"

namespace fs = std::filesystem;
using model_world::World;

namespace {

const std::string importNote =
    "\n\nCopy this folder and its supporting files into the shared library for Claude and Codex. No scripts will be "
    "executed.";

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> storedProjects(const World& world) {
  auto settings = ruroz::AppSettings::load(world.support());
  return settings ? settings->projects : std::vector<std::string>{"(unreadable)"};
}

}  // namespace

class ModelImportsTest : public QObject {
  Q_OBJECT

  World world;

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }
  void importFolder_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<QString>("name");  // front matter; empty: left out
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("button");  // empty: the preview is closed otherwise
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("informative");  // before the fixed note
    QTest::addColumn<QString>("outcome");      // imported, refused or nothing
    QTest::newRow("added") << true << "Tidy Notes" << "Keeps notes tidy." << "Add to Library" << "Add Tidy Notes?"
                           << "Keeps notes tidy." << "imported";
    QTest::newRow("refused by the host")
        << true << "" << "" << "Add to Library" << "Add tidy-notes?" << "No description" << "refused";
    QTest::newRow("cancelled") << true << "" << "" << "Cancel" << "Add tidy-notes?" << "No description" << "nothing";
    QTest::newRow("closed") << true << "Tidy Notes" << "Keeps notes tidy." << "" << "Add Tidy Notes?"
                            << "Keeps notes tidy." << "nothing";
    QTest::newRow("no host") << false << "Tidy Notes" << "Keeps notes tidy." << "Add to Library" << "Add Tidy Notes?"
                             << "Keeps notes tidy." << "nothing";
  }

  // The preview names the skill, or its folder without a name; once added,
  // the installed copy is selected although the search hides it. A refusal
  // is said and reloads nothing; anything but "Add to Library" asks the host
  // nothing.
  void importFolder() {
    QFETCH(bool, host);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, button);
    QFETCH(QString, message);
    QFETCH(QString, informative);
    QFETCH(QString, outcome);
    if (host) QVERIFY(world.startHost());
    auto& model = world.makeModel(host ? World::Host::real : World::Host::none);
    World::writeSkill(world.sandbox.root / "incoming", "tidy-notes", name.toStdString(), description.toStdString(),
                      "Keep notes tidy.\n");
    world.prompts->folders.push_back(world.sandbox.root / "incoming/tidy-notes");
    world.prompts->answer(button.toStdString());
    model.setSearch("no skill says this");

    model.importFolder();

    QCOMPARE(world.prompts->folderRequests.size(), 1u);
    QCOMPARE(world.prompts->folderRequests[0].message,
             "Choose a skill folder containing SKILL.md. It will be copied to your shared library.");
    QCOMPARE(world.prompts->folderRequests[0].acceptLabel, "Preview Skill");
    QCOMPARE(world.prompts->alerts.size(), 1u);
    const auto& preview = world.prompts->alerts[0];
    QCOMPARE(preview.message, message.toStdString());
    QCOMPARE(preview.informative, informative.toStdString() + importNote);
    QCOMPARE(preview.buttons, (std::vector<std::string>{"Add to Library", "Cancel"}));
    const ruroz::AlertAccessory text{ruroz::AlertAccessory::Kind::readOnlyText, "Keep notes tidy.\n", 520, 250, 12};
    QVERIFY(preview.accessory == text);

    const fs::path installed = world.userSkills() / "tidy-notes/SKILL.md";
    if (outcome == "imported") {
      QVERIFY(QTest::qWaitFor([&] { return (model.selection() && !model.scanInFlight()) || model.error(); },
                              model_world::patience));
      QVERIFY2(!model.error(), model.error()->c_str());
      QCOMPARE(*model.selection(), installed.string());
      QVERIFY(model.selected());
      QVERIFY(model.filtered().empty());
      QCOMPARE(world.count("review.importFolder"), 1);
      QCOMPARE(world.count("operation.apply"), 1);
      return;
    }
    if (outcome == "refused") {
      QVERIFY(QTest::qWaitFor([&] { return model.error().has_value(); }, model_world::patience));
      QCOMPARE(*model.error(), ruroz::userText(ruroz::EngineError::host("invalid_input", "", false)));
    }
    QTest::qWait(300);
    if (!host) {
      QCOMPARE(model.hostFailure(), ruroz::userText(ruroz::EngineError::bundledHostMissing()));
      QVERIFY(model.hostNeedsReinstall());
    } else if (outcome == "refused") {
      QCOMPARE(world.relay->methods(), std::vector<std::string>{"review.importFolder"});
    } else {
      QVERIFY(world.relay->methods().empty());
    }
    QVERIFY(!fs::exists(installed));
    QCOMPARE(model.selection(), std::nullopt);
  }

  void unreadableSkill_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("failure");  // a part of the error text
    QTest::newRow("no SKILL.md") << "missing" << "open SKILL.md: No such file or directory";
    QTest::newRow("not UTF-8") << "latin1" << "tidy-notes/SKILL.md: not UTF-8 text";
    QTest::newRow("a linked SKILL.md") << "link" << "SKILL.md is a link";
  }

  // A SKILL.md that does not read as text says why and goes no further: no
  // preview, no request.
  void unreadableSkill() {
    QFETCH(QString, fixture);
    QFETCH(QString, failure);
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    const fs::path folder = world.sandbox.root / "incoming/tidy-notes";
    fs::create_directories(folder);
    if (fixture == "latin1") std::ofstream(folder / "SKILL.md") << "---\nname: caf\xe9\n---\n";
    if (fixture == "link") {
      World::writeSkill(world.sandbox.root, "elsewhere", "elsewhere", "Outside the folder.");
      fs::create_symlink(world.sandbox.root / "elsewhere/SKILL.md", folder / "SKILL.md");
    }
    world.prompts->folders.push_back(folder);

    model.importFolder();

    QVERIFY(model.error());
    QVERIFY2(model.error()->find(failure.toStdString()) != std::string::npos, model.error()->c_str());
    QVERIFY(world.prompts->alerts.empty());
    QTest::qWait(300);
    QVERIFY(world.relay->methods().empty());
  }

  // A project chosen through a link is kept under its real path; choosing it
  // again leaves the settings file alone but still switches to it and
  // reloads.
  void addProject() {
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    const fs::path project = world.sandbox.library / "work/alpha";
    fs::create_directories(project / ".git");
    fs::create_directory_symlink(project, world.sandbox.root / "alpha-link");
    const std::string resolved = fs::canonical(project).string();
    const fs::path settingsFile = world.support() / "Settings.json";

    world.prompts->folders.push_back(world.sandbox.root / "alpha-link");
    model.addProject();
    QCOMPARE(world.prompts->folderRequests.at(0).message,
             "Select a project to include its .agents/skills and .claude/skills folders.");
    QCOMPARE(world.prompts->folderRequests.at(0).acceptLabel, "Add Project");
    QCOMPARE(model.settings().projects, std::vector<std::string>{resolved});
    QCOMPARE(storedProjects(world), std::vector<std::string>{resolved});
    QCOMPARE(model.project(), resolved);
    QVERIFY(world.settle());
    QCOMPARE(world.count("library.list"), 1);

    const auto written = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(settingsFile, written);
    const std::string bytes = contents(settingsFile);
    model.setProject("");
    world.prompts->folders.push_back(world.sandbox.root / "alpha-link");
    model.addProject();
    QCOMPARE(model.settings().projects, std::vector<std::string>{resolved});
    QVERIFY(fs::last_write_time(settingsFile) == written);
    QCOMPARE(contents(settingsFile), bytes);
    QCOMPARE(model.project(), resolved);
    QVERIFY(world.settle());
    QCOMPARE(world.count("library.list"), 2);
    QVERIFY2(!model.error(), model.error()->c_str());
  }

  void forgetProject_data() {
    QTest::addColumn<bool>("current");
    QTest::newRow("the project in scope") << true;
    QTest::newRow("another project") << false;
  }

  // Forgetting the project in scope returns to the user library and
  // reloads; forgetting another one only updates the settings.
  void forgetProject() {
    QFETCH(bool, current);
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    const std::string alpha = (world.sandbox.root / "alpha").string();
    const std::string beta = (world.sandbox.root / "beta").string();
    ruroz::AppSettings settings = model.settings();
    settings.projects = {alpha, beta, alpha};
    model.setSettings(settings);
    model.setProject(beta);

    model.forgetProject(current ? beta : alpha);

    const std::vector<std::string> remaining = current ? std::vector{alpha, alpha} : std::vector{beta};
    QCOMPARE(model.settings().projects, remaining);
    QCOMPARE(storedProjects(world), remaining);
    QCOMPARE(model.project(), current ? std::string() : beta);
    QCOMPARE(model.scanInFlight(), current);
    QVERIFY(world.settle());
    QCOMPARE(world.count("library.list"), current ? 1 : 0);
  }

  // Settings that cannot be written say so and stay as they are in memory.
  void persistSettingsFailure() {
    auto& model = world.makeModel(World::Host::none);
    fs::remove_all(world.support());
    fs::create_directories(world.support().parent_path());
    std::ofstream(world.support()) << "not a folder";
    ruroz::AppSettings settings = model.settings();
    settings.projects = {"/work/alpha"};
    model.setSettings(settings);

    model.persistSettings();

    QVERIFY(model.error());
    QVERIFY2(model.error()->find(world.support().string()) != std::string::npos, model.error()->c_str());
    QCOMPARE(model.settings().projects, std::vector<std::string>{"/work/alpha"});
    QCOMPARE(contents(world.support()), "not a folder");
  }

  // Only an https address with a host reaches the desktop's opener.
  void openReleasePage() {
    world.sandbox.setEnv("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    auto& model = world.makeModel(World::Host::none);
    struct Case {
      std::string address;
      bool opens;
    };
    const Case cases[] = {
        {"http://example.com/releases", false},
        {"https:///releases", false},
        {"not an address", false},
        {"", false},
        {"HTTPS://example.com/releases", false},
        {"https://example.com/releases?channel=stable", true},
    };
    for (const auto& c : cases) {
      ruroz::AppSettings settings = model.settings();
      settings.releaseURL = c.address;
      model.setSettings(settings);
      model.setError(std::nullopt);
      model.openReleasePage();
      const std::optional<std::string> expected =
          c.opens ? std::nullopt : std::optional<std::string>("Enter a valid HTTPS release-page URL in Settings.");
      QVERIFY2(model.error() == expected, c.address.c_str());
    }
    const fs::path runs = world.sandbox.home / ".opener-standin/runs";
    const std::string opened = "[\"https://example.com/releases?channel=stable\"]\n";
    QVERIFY(QTest::qWaitFor([&] { return contents(runs) == opened; }, model_world::patience));
  }
};

RUROZ_TEST(ModelImportsTest)
#include "model_imports_test.moc"
#include "zevaved_testsupport/build_paths.h"
