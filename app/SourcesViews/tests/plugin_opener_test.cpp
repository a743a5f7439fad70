// Opening the plugin that supplies a cached plugin skill: which listed
// installation is chosen, and what the model shows when none can be.
#include <QTest>

#include "Plugins/plugin_opener.h"
#include "qtest_main.h"
#include "ruroz_app_core/library_model.h"
#include "sources_world.h"

using ruroz::JSONValue;
using sources_world::claudeInstalled;
namespace fs = std::filesystem;

class PluginOpenerTest : public QObject {
  Q_OBJECT

  sources_world::SourcesWorld world;
  ruroz::LibraryModel* model = nullptr;

  // The formatter plugin's cache folder, where its skill copy lives.
  fs::path cache() const { return world.sandbox.library / ".claude/plugins/cache/tools/formatter"; }
  ruroz::Skill cachedSkill() const {
    ruroz::Skill skill;
    skill.file = cache() / "1.0/skills/lint/SKILL.md";
    skill.name = "lint";
    return skill;
  }

  // Asks the model to open the skill's plugin and waits for the lookup.
  void openAndWait(const ruroz::Skill& skill) {
    model->setPluginDetails(std::nullopt);
    model->setError(std::nullopt);
    model->openPlugin(skill);
    QVERIFY(QTest::qWaitFor([&] { return model->pluginDetails() || model->error(); }, sources_world::patience));
  }

 private slots:
  void initTestCase() {
    QVERIFY(world.setUpWorld(false));
    QVERIFY(world.startHost());
    model = &world.makeModel();
    ruroz::PluginOpener::install(*model);
  }
  void cleanupTestCase() {
    model = nullptr;
    world.tearDownWorld();
  }

  void opensTheOwningInstallation_data() {
    QTest::addColumn<QString>("projectFolder");
    QTest::addColumn<QString>("opened");
    // The host lists the project installation first; another plugin's folder
    // holds the skill in every row, and is never chosen.
    QTest::newRow("installed at user scope") << "elsewhere"
                                             << "Claude:formatter@tools:user";
    QTest::newRow("folder holds the skill") << "1.0"
                                            << "Claude:formatter@tools:project";
    QTest::newRow("sibling folder, same prefix") << "1"
                                                 << "Claude:formatter@tools:user";
  }
  void opensTheOwningInstallation() {
    QFETCH(QString, projectFolder);
    QFETCH(QString, opened);
    sources_world::claudeLists(world,
                               {claudeInstalled("formatter@tools", "project", cache() / projectFolder.toStdString()),
                                claudeInstalled("formatter@tools", "user", world.sandbox.library / "plug"),
                                claudeInstalled("aaa@tools", "user", cache() / "1.0")});
    openAndWait(cachedSkill());
    QVERIFY2(!model->error(), model->error().value_or("").c_str());
    QCOMPARE(QString::fromStdString(model->pluginDetails()->id()), opened);
  }

  void reportsWhatCouldNotBeOpened_data() {
    QTest::addColumn<bool>("listFails");
    QTest::addColumn<QString>("error");
    QTest::newRow("not listed") << false
                                << "This cached skill\u2019s plugin is no longer listed by Claude. Open Plugins to "
                                   "inspect current installations.";
    QTest::newRow("listing failed")
        << true
        << "Claude couldn\u2019t complete that. Check that Claude is signed in, then try again. It may have changed "
           "some files; Refresh to see where things stand.";
  }
  void reportsWhatCouldNotBeOpened() {
    QFETCH(bool, listFails);
    QFETCH(QString, error);
    if (listFails)
      world.toolAnswers(
          "claude",
          JSONValue::object(
              {{"responses",
                JSONValue::array({JSONValue::object(
                    {{"args", JSONValue::array({"plugin", "list"})}, {"stderr", "not signed in"}, {"exit", 1}})})}}));
    else
      sources_world::claudeLists(world, {claudeInstalled("formatter@other", "user", cache() / "1.0")});
    openAndWait(cachedSkill());
    QCOMPARE(QString::fromStdString(model->error().value_or("")), error);
    QVERIFY(!model->pluginDetails());
  }

  void doesNothingWhenRefusedOrNotCached() {
    sources_world::claudeLists(world, {claudeInstalled("formatter@tools", "user", cache() / "1.0")});
    model->setPluginDetails(std::nullopt);
    model->setError(std::nullopt);
    world.relay->clear();
    ruroz::Skill own;
    own.file = world.userSkills() / "lint/SKILL.md";
    model->openPlugin(own);
    // The unsaved supporting file keeps the user where they are.
    model->setAuxiliaryDirty(true);
    model->openPlugin(cachedSkill());
    model->setAuxiliaryDirty(false);
    QTest::qWait(300);
    QCOMPARE(world.count("plugins.list"), 0L);
    QVERIFY(!model->pluginDetails() && !model->error());
  }
};

RUROZ_TEST(PluginOpenerTest)
#include "plugin_opener_test.moc"
