// The plugin details sheet: what it says about a plugin and which actions it
// offers, the package it reads through a real host with the Claude stand-in,
// and an update and an uninstall from the menu through the confirmation.
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Plugins/plugin_details_view.h"
#include "qtest_main.h"
#include "ruroz_app_core/library_model.h"
#include "screenshot.h"
#include "sources_world.h"

using ruroz::AgentPlugin;
using ruroz::JSONValue;
using ruroz::PluginDetailsView;
using sources_world::claudeInstalled;
using sources_world::write_file;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(ruroz::AgentPlugin)

namespace {

QString textOf(const QWidget& view, const char* name) {
  auto* label = view.findChild<QLabel*>(name);
  return label && label->isVisibleTo(&view) ? label->text() : QString();
}

// The menu as it reads: item titles, "-" for a divider.
QStringList menuItems(const PluginDetailsView& view) {
  QStringList out;
  auto* button = view.findChild<QToolButton*>("pluginActions");
  if (!button || !button->isVisibleTo(&view)) return out;
  for (QAction* action : button->menu()->actions()) out << (action->isSeparator() ? "-" : action->text());
  return out;
}

QAction* menuAction(const PluginDetailsView& view, const char* name) {
  return view.findChild<QToolButton*>("pluginActions")->menu()->findChild<QAction*>(name);
}

AgentPlugin formatterPlugin(std::string scope, bool installed, bool enabled, bool managed = false,
                            std::string version = "1.0") {
  AgentPlugin p;
  p.agent = ruroz::AgentTool::claude;
  p.selector = "formatter@tools";
  p.name = "formatter";
  p.version = std::move(version);
  p.installed = installed;
  p.enabled = enabled;
  p.scope = std::move(scope);
  p.managed = managed;
  return p;
}

const std::string kLint = "---\nname: lint\ndescription: Checks code before it is committed.\n---\nRun the linter.\n";

}  // namespace

class PluginDetailsTest : public QObject {
  Q_OBJECT

  sources_world::SourcesWorld world;
  ruroz::LibraryModel* model = nullptr;
  int checks = 0;    // update checks the bookkeeping started
  int persists = 0;  // update results it saved

  fs::path folder(const std::string& name) const { return world.sandbox.library / "plug" / name; }

  // The sheet for the formatter plugin installed at `path`, shown, with its
  // package read.
  std::unique_ptr<PluginDetailsView> shownSheet(const fs::path& path, const std::string& version = "1.0") {
    AgentPlugin installed = formatterPlugin("user", true, true, false, version);
    installed.localPath = path.string();
    auto view = std::make_unique<PluginDetailsView>(*model, installed);
    view->show();
    if (!QTest::qWaitFor([&] { return !view->loading(); }, sources_world::patience)) return nullptr;
    return view;
  }

  // Confirms `action` from the menu on its confirmation sheet.
  static void confirm(PluginDetailsView& view, const char* action) {
    menuAction(view, action)->trigger();
    QDialog* sheet = view.confirmation();
    QVERIFY(sheet);
    sheet->findChild<QPushButton*>("confirm")->click();
  }

 private slots:
  void initTestCase() {
    QVERIFY(world.setUpWorld(false));
    QVERIFY(world.startHost());
    model = &world.makeModel();
    model->hooks().checkSkillUpdates = [this](ruroz::LibraryModel&) { ++checks; };
    model->hooks().persistUpdateResults = [this](ruroz::LibraryModel&) { ++persists; };
    write_file(folder("full") / "skills/lint/SKILL.md", kLint);
    write_file(folder("full") / "hooks/hooks.json", "{}");
    write_file(folder("full") / ".mcp.json", "{}");
    write_file(folder("skills") / "skills/lint/SKILL.md", kLint);
    write_file(folder("bare") / "README.md", "# Formatter\n");
  }
  void cleanupTestCase() {
    model = nullptr;
    world.tearDownWorld();
  }
  void init() {
    model->setCheckingUpdates(false);
    model->setUpdateResultsStale(false);
    model->updateRefreshRequested() = false;
    checks = persists = 0;
  }

  void stateAndActions_data() {
    QTest::addColumn<AgentPlugin>("shown");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("owner");
    QTest::addColumn<QStringList>("menu");
    const QString update = "Update formatter for Claude\u2026";
    const QString uninstall = "Uninstall formatter for Claude\u2026";
    QTest::newRow("managed") << formatterPlugin("user", true, true, true) << "Enabled"
                             << "Manage changes in the owning agent\u2019s user scope." << QStringList();
    QTest::newRow("scope User") << formatterPlugin("User", true, false) << "Disabled"
                                << "Manage changes in the owning agent\u2019s User scope." << QStringList();
    QTest::newRow("empty scope") << formatterPlugin("", false, false) << "Not installed"
                                 << "Manage changes in the owning agent\u2019s  scope." << QStringList();
    QTest::newRow("not installed") << formatterPlugin("user", false, true) << "Not installed" << QString()
                                   << QStringList{"Install formatter for Claude\u2026"};
    QTest::newRow("enabled") << formatterPlugin("user", true, true) << "Enabled" << QString()
                             << QStringList{update, "Disable formatter for Claude\u2026", "-", uninstall};
    QTest::newRow("disabled") << formatterPlugin("user", true, false) << "Disabled" << QString()
                              << QStringList{update, "Enable formatter for Claude\u2026", "-", uninstall};
  }
  void stateAndActions() {
    QFETCH(AgentPlugin, shown);
    QFETCH(QString, state);
    QFETCH(QString, owner);
    QFETCH(QStringList, menu);
    PluginDetailsView view(*model, shown);
    QCOMPARE(textOf(view, "pluginState"), state);
    QCOMPARE(textOf(view, "ownerScope"), owner);
    QCOMPARE(menuItems(view), menu);
    if (menu.size() == 4) QCOMPARE(menuAction(view, "remove")->text(), menu[3]);
  }

  void headingAndDetailsText() {
    AgentPlugin shown = formatterPlugin("project local", true, true, false, "");
    PluginDetailsView view(*model, shown);
    QCOMPARE(PluginDetailsView::scopeLine(shown), std::string("Claude \u00B7 Project Local scope"));
    QCOMPARE(textOf(view, "pluginVersion"), QString());
    QCOMPARE(view.findChild<QLabel*>("detailScope")->text(), QString("project local"));
    QCOMPARE(view.findChild<QLabel*>("detailMarketplace")->text(), QString("tools"));
    QVERIFY(!view.findChild<QWidget*>("detailLocation")->parentWidget()->isVisibleTo(&view));
  }

  void snapshotNoteNamesFiveEntries() {
    ruroz::PluginInspection inspection;
    for (int i = 1; i <= 6; ++i) inspection.snapshotSkipped.push_back("skills/f" + std::to_string(i) + ": denied: x");
    inspection.snapshotSkipped.push_back("more than 2000 entries");
    std::unique_ptr<QWidget> note(ruroz::snapshotIncompleteNote(inspection));
    QCOMPARE(
        note->findChild<QLabel*>("snapshotItems")->text(),
        QString("skills/f1 (couldn\u2019t be read)\nskills/f2 (couldn\u2019t be read)\nskills/f3 (couldn\u2019t be "
                "read)\nskills/f4 (couldn\u2019t be read)\nskills/f5 (couldn\u2019t be read)"));
    note->setFixedWidth(600);
    shot(*note, "PluginDetailsTest", "snapshot-note");
    std::unique_ptr<QWidget> none(ruroz::snapshotIncompleteNote(ruroz::PluginInspection{}));
    QVERIFY(!none->findChild<QLabel*>("snapshotItems"));
  }

  void packageBoxes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("others");
    QTest::newRow("skills and more") << "full" << 1 << "Hooks \u00B7 MCP servers";
    QTest::newRow("skills only") << "skills" << 1 << QString();
    QTest::newRow("no skill") << "bare" << 0 << QString();
  }
  void packageBoxes() {
    QFETCH(QString, name);
    QFETCH(int, rows);
    QFETCH(QString, others);
    const fs::path path = folder(name.toStdString());
    sources_world::claudeLists(world, {claudeInstalled("formatter@tools", "user", path)});
    auto view = shownSheet(path);
    QVERIFY(view);
    QVERIFY2(!view->message(), view->message().value_or("").c_str());
    auto* included = view->findChild<QGroupBox*>("includedSkills");
    QVERIFY(included);
    QCOMPARE(included->findChildren<QPushButton*>("includedSkill").size(), rows);
    QCOMPARE(textOf(*view, "noIncludedSkills").isEmpty(), rows > 0);
    QCOMPARE(textOf(*view, "otherComponentList"), others);
    QCOMPARE(view->findChild<QGroupBox*>("otherComponents") != nullptr, !others.isEmpty());
    if (name != "full") return;

    // A skill opens read-only in the viewer.
    included->findChild<QPushButton*>("includedSkill")->click();
    auto* viewer = view->findChild<QDialog*>("pluginDocument");
    QVERIFY(viewer && viewer->isVisible());
    QCOMPARE(viewer->size(), QSize(PluginDetailsView::kViewerWidth, PluginDetailsView::kViewerHeight));
    QCOMPARE(textOf(*viewer, "documentSource"), QString("Bundled with formatter \u00B7 Read only"));
    shot(*viewer, "PluginDetailsTest", "document");
    viewer->findChild<QPushButton*>("done")->click();
    QTest::qWait(50);  // the layout settles
    shot(*view, "PluginDetailsTest", "loaded");
    auto* menu = view->findChild<QToolButton*>("pluginActions")->menu();
    menu->popup(view->mapToGlobal(QPoint(40, 600)));
    QVERIFY(menu->isVisible());
    shot(*menu, "PluginDetailsTest", "actions-menu");
    menu->close();
  }

  void unreadablePackageLeavesDetailsAndActions() {
    sources_world::claudeLists(world, {});
    auto view = shownSheet(folder("skills"));
    QVERIFY(view);
    QCOMPARE(view->message(),
             std::optional<std::string>("This plugin isn\u2019t listed by Claude any more. Refresh and try again."));
    QVERIFY(!view->findChild<QGroupBox*>("includedSkills"));
    QVERIFY(!view->findChild<QGroupBox*>("otherComponents"));
    QVERIFY(view->findChild<QToolButton*>("pluginActions")->isVisible());
    QVERIFY(view->findChild<QWidget*>("installationDetails")->isVisible());
  }

  void updateReadsTheNewPackage() {
    const fs::path path = folder("full");
    sources_world::claudeLists(
        world, {claudeInstalled("formatter@tools", "user", path)},
        {JSONValue::object({{"args", JSONValue::array({"plugin", "update"})}, {"sleepMs", 400}})});
    auto view = shownSheet(path);
    QVERIFY(view);
    world.relay->clear();
    // After the update the tool lists the new version.
    sources_world::claudeLists(
        world, {claudeInstalled("formatter@tools", "user", path, "2.0")},
        {JSONValue::object({{"args", JSONValue::array({"plugin", "update"})}, {"sleepMs", 400}})});
    menuAction(*view, "update")->trigger();
    QDialog* sheet = view->confirmation();
    QVERIFY(sheet);
    QCOMPARE(sheet->width(), PluginDetailsView::kConfirmationWidth);
    QCOMPARE(textOf(*sheet, "confirmationTitle"), QString("Update formatter for Claude?"));
    QCOMPARE(sheet->findChild<QPushButton*>("confirm")->text(), QString("Update"));
    QTest::qWait(50);
    shot(*sheet, "PluginDetailsTest", "confirmation");
    sheet->findChild<QPushButton*>("confirm")->click();

    // While the action runs the sheet stays.
    QVERIFY(model->updatingPlugin());
    QVERIFY(view->findChild<QWidget*>("applyingChange")->isVisible());
    QVERIFY(!view->findChild<QPushButton*>("done")->isEnabled());
    QVERIFY(!view->findChild<QToolButton*>("pluginActions")->isEnabled());
    view->reject();
    QTest::keyClick(view.get(), Qt::Key_Escape);
    QVERIFY(view->isVisible());

    QVERIFY(QTest::qWaitFor([&] { return !model->updatingPlugin() && !view->loading(); }, sources_world::patience));
    QCOMPARE(view->message(), std::optional<std::string>("Update completed for Claude \u00B7 User scope. Restart the "
                                                         "agent to apply changes."));
    QCOMPARE(textOf(*view, "pluginVersion"), QString("Version 2.0"));
    QCOMPARE(world.count("plugins.action"), 1L);
    QCOMPARE(world.count("plugins.preview"), 1L);
    QVERIFY(model->updateResultsStale());
    QCOMPARE(checks, 1);
    QCOMPARE(persists, 1);
    QVERIFY(view->findChild<QPushButton*>("done")->isEnabled());
  }

  void uninstallShowsTheFirstPlugin() {
    const fs::path path = folder("skills");
    sources_world::claudeLists(
        world, {claudeInstalled("formatter@tools", "user", path)},
        {JSONValue::object({{"args", JSONValue::array({"plugin", "uninstall"})}, {"sleepMs", 400}})});
    auto view = shownSheet(path);
    QVERIFY(view);
    confirm(*view, "remove");
    // Once the tool uninstalls, it no longer lists the plugin.
    QVERIFY(QTest::qWaitFor(
        [&] {
          return sources_world::read_file(world.sandbox.library / ".agent-standin/claude.runs").find("uninstall") !=
                 std::string::npos;
        },
        sources_world::patience));
    sources_world::claudeLists(world, {});
    // An update check starts meanwhile: it is asked to run again instead.
    model->setCheckingUpdates(true);
    QVERIFY(QTest::qWaitFor([&] { return !model->updatingPlugin(); }, sources_world::patience));
    QCOMPARE(view->message(), std::optional<std::string>("Uninstall completed for Claude \u00B7 User scope. Restart "
                                                         "the agent to apply changes."));
    QCOMPARE(textOf(*view, "pluginState"), QString("Uninstalled"));
    QCOMPARE(menuItems(*view), QStringList());
    QCOMPARE(view->shown().localPath, path.string());
    QCOMPARE(textOf(*view, "pluginVersion"), QString("Version 1.0"));
    QVERIFY(model->updateResultsStale() && model->updateRefreshRequested());
    QCOMPARE(checks, 0);
    QCOMPARE(persists, 1);
  }

  void failuresAreReported_data() {
    QTest::addColumn<bool>("actionFails");
    QTest::addColumn<QString>("message");
    const QString agentFailed =
        "Claude couldn\u2019t complete that. Check that Claude is signed in, then try again. It may have changed some "
        "files; Refresh to see where things stand.";
    QTest::newRow("action fails") << true << agentFailed;
    QTest::newRow("listing fails after it")
        << false
        << "Enable completed for Claude \u00B7 User scope. Restart the agent to apply changes. The plugin list "
           "couldn\u2019t be refreshed: " +
               agentFailed;
  }
  void failuresAreReported() {
    QFETCH(bool, actionFails);
    QFETCH(QString, message);
    fs::remove(world.sandbox.library / ".agent-standin/claude.runs");
    const fs::path path = folder("skills");
    JSONValue::Object enable{{"args", JSONValue::array({"plugin", "enable"})}, {"sleepMs", 400}};
    if (actionFails) enable["exit"] = 1;
    AgentPlugin disabled = formatterPlugin("user", true, false);
    disabled.localPath = path.string();
    sources_world::claudeLists(world, {claudeInstalled("formatter@tools", "user", path, "1.0", false)}, {enable});
    PluginDetailsView view(*model, disabled);
    view.show();
    QVERIFY(QTest::qWaitFor([&] { return !view.loading(); }, sources_world::patience));
    confirm(view, "enable");
    QVERIFY(QTest::qWaitFor(
        [&] {
          return sources_world::read_file(world.sandbox.library / ".agent-standin/claude.runs").find("enable") !=
                 std::string::npos;
        },
        sources_world::patience));
    world.toolAnswers("claude", JSONValue::object({{"stderr", "not signed in"}, {"exit", 1}}));
    QVERIFY(QTest::qWaitFor([&] { return !model->updatingPlugin(); }, sources_world::patience));
    QCOMPARE(QString::fromStdString(view.message().value_or("")), message);
    QCOMPARE(textOf(view, "pluginState"), QString("Disabled"));
    // The library and the update results catch up after a failure too.
    QVERIFY(model->updateResultsStale());
    QCOMPARE(checks, 1);
    QCOMPARE(persists, 1);
  }

  void actionWhileACheckRunsIsDropped() {
    const fs::path path = folder("skills");
    sources_world::claudeLists(world, {claudeInstalled("formatter@tools", "user", path)});
    auto view = shownSheet(path);
    QVERIFY(view);
    world.relay->clear();
    model->setCheckingUpdates(true);
    QVERIFY(!view->findChild<QToolButton*>("pluginActions")->isEnabled());
    QVERIFY(view->findChild<QPushButton*>("done")->isEnabled());
    confirm(*view, "disable");
    QTest::qWait(300);
    QVERIFY(!model->updatingPlugin() && !view->message());
    QCOMPARE(world.count("plugins.action"), 0L);
    QCOMPARE(checks + persists, 0);
  }
};

RUROZ_TEST(PluginDetailsTest)
#include "plugin_details_test.moc"
