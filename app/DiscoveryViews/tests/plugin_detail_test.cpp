// The Discover pane's plugin detail, its inspection and the install of a
// plugin, over a real host with the Claude stand-in: the blocks a plugin
// shows, its included skills and documents, a bundle accepted from GitHub,
// and an install with its report and catalogue reload.
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QObject>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "Detail/markdown_view.h"
#include "Plugins/plugin_service.h"
#include "discovery_view.h"
#include "discovery_world.h"
#include "qtest_main.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"

using discovery_world::DiscoveryWorld;
using ruroz::DiscoveryView;
using ruroz::JSONValue;
using ruroz::PluginInspection;
using sources_world::claudeInstalled;
using sources_world::write_file;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(ruroz::JSONValue)

namespace {

const std::string kLint = "---\nname: lint\ndescription: Checks code.\n---\nRun the linter.\n";
const std::string kFormat = "---\nname: format-code\ndescription: Formats code.\n---\nRun the formatter.\n";
const std::string kManifest = R"({"name":"lint"})";
const QString kInstalled = "Installed in Claude. Restart that agent; it may ask you to connect an account.";

// The widget of this name the detail shows now; a detail replaced by a
// redraw is gone first.
template <class T = QWidget>
T* shown(QWidget& view, const char* name) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return view.findChild<T*>(name);
}

QString textOf(QWidget& view, const char* name) {
  auto* label = shown<QLabel>(view, name);
  return label ? label->text() : QString();
}

// Every text shown inside a widget.
QStringList allTexts(QWidget* widget) {
  QStringList out;
  if (widget)
    for (auto* label : widget->findChildren<QLabel*>()) out << label->text();
  return out;
}

QString symbolOf(QWidget* widget) { return widget ? widget->property("symbol").toString() : QString(); }

// An available plugin as the tool lists it.
JSONValue available(const std::string& id) {
  return JSONValue::Object{{"pluginId", id}, {"description", "Lints code."}, {"source", "owner/plugins"}};
}

// The Claude tool lists these plugins and answers "plugin install" after a
// pause, failing with `installExit`.
void claudeCatalogue(DiscoveryWorld& world, JSONValue::Array installed, JSONValue::Array offered = {},
                     int installExit = 0) {
  const std::string listing =
      JSONValue(JSONValue::Object{{"installed", std::move(installed)}, {"available", std::move(offered)}})
          .write()
          .value();
  JSONValue::Object install{{"args", JSONValue::array({"plugin", "install"})}, {"sleepMs", 400}, {"exit", installExit}};
  if (installExit != 0) install["stderr"] = "install refused";
  // Replaced whole, as a run under way may read it.
  sources_world::plugins_place::replaceToolAnswers(
      world, "claude",
      JSONValue::object(
          {{"responses",
            JSONValue::array({JSONValue::object({{"args", JSONValue::array({"plugin", "list"})}, {"stdout", listing}}),
                              JSONValue(std::move(install))})}}));
}

ruroz::PluginDocument document(const fs::path& file, const std::string& text, const std::string& title) {
  return ruroz::PluginDocument{file, text, title};
}

// The inspection of the bundle published in "owner/plugins" at "tools/lint".
ruroz::tasks::Task<void> fetchBundle(ruroz::LibraryModel& model, std::optional<PluginInspection>& out) {
  ruroz::PluginService service(model);
  auto call = service.inspectGitHub(ruroz::SkillRepository::webPrefix() + "owner/plugins", "tools/lint", "main");
  auto inspected = co_await call;
  if (inspected) out = std::move(*inspected);
}

// Picks the document of this title as the user does.
bool pick(QWidget& view, const QString& title) {
  auto* picker = shown<QComboBox>(view, "documentPicker");
  const int index = picker ? picker->findText(title) : -1;
  if (index < 0) return false;
  picker->setCurrentIndex(index);
  emit picker->activated(index);
  return true;
}

// The pane's picture once every shown document has been drawn: a document is
// parsed off the GUI thread and shows progress until then.
void settledShot(DiscoveryView& view, const QString& name) {
  const bool drawn = QTest::qWaitFor([&] {
    for (auto* markdown : view.findChildren<ruroz::MarkdownView*>())
      if (markdown->isVisible() && !markdown->isRendered()) return false;
    return true;
  });
  QVERIFY2(drawn, qPrintable(name + ": a shown document was never drawn"));
  shot(view, "PluginDiscoveryTest", name);
}

}  // namespace

class PluginDiscoveryTest : public QObject {
  Q_OBJECT

  DiscoveryWorld world;
  ruroz::LibraryModel* model = nullptr;
  int checks = 0;    // update checks the bookkeeping started
  int persists = 0;  // update results it saved

  fs::path folder(const std::string& name) const { return world.sandbox.library / "plug" / name; }

  // The plugin catalogue with its plugins listed.
  std::unique_ptr<DiscoveryView> pane() {
    auto view = std::make_unique<DiscoveryView>(*model, true);
    view->resize(1100, 900);
    view->show();
    view->reload();
    if (!QTest::qWaitFor([&] { return !view->catalogue().refreshing() && !view->catalogue().entries().empty(); },
                         sources_world::patience))
      return nullptr;
    return view;
  }
  // Selects the plugin entry and waits for its inspection.
  static bool select(DiscoveryView& view, const std::string& id) {
    view.setSelected(id);
    return QTest::qWaitFor([&] { return !view.selection().loading; }, sources_world::patience);
  }

 private slots:
  void initTestCase() {
    QVERIFY(world.open(false));
    // The host reads bundles from the GitHub stand-in.
    world.sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    QVERIFY(world.startHost());
    model = &world.makeModel();
    model->hooks().checkSkillUpdates = [this](ruroz::LibraryModel&) { ++checks; };
    model->hooks().persistUpdateResults = [this](ruroz::LibraryModel&) { ++persists; };
    for (const std::string name : {"lint", "two"}) {
      write_file(folder(name) / "skills/lint/SKILL.md", kLint);
      write_file(folder(name) / ".claude-plugin/plugin.json", kManifest);
    }
    write_file(folder("two") / "skills/format/SKILL.md", kFormat);
    sources_world::remote_bundle::publishLintBundle(*world.github);
    // A library skill named like one of the plugin's, with other instructions.
    DiscoveryWorld::writeSkill(world.userSkills(), "lint", "lint", "My own linter.");
    QVERIFY(world.refreshed());
  }
  void cleanupTestCase() {
    model = nullptr;
    world.close();
  }
  void init() {
    model->setCheckingUpdates(false);
    model->setUpdateResultsStale(false);
    model->updateRefreshRequested() = false;
    model->setForkEditor(std::nullopt);
    checks = persists = 0;
  }

  // The facts, the package details and the notes of a plugin as the agent
  // lists it; an inspection that finds the local copy shows its skills and
  // first document, one that cannot shows why and the empty panel.
  void blocks_data() {
    QTest::addColumn<JSONValue>("listed");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("marketplace");
    QTest::addColumn<QString>("scope");  // the Scope row; empty when there is none
    QTest::addColumn<bool>("managed");
    QTest::addColumn<bool>("inspected");
    const std::string lint = folder("lint").string();
    QTest::newRow("installed, enabled") << JSONValue(claudeInstalled("lint@tools", "user", lint))
                                        << "plugin:Claude:lint@tools:user" << QStringList{"User scope", "Version 1.0"}
                                        << "Installed \u00b7 enabled"
                                        << "tools"
                                        << "User" << false << true;
    QTest::newRow("installed, disabled, no version")
        << JSONValue(claudeInstalled("lint@tools", "user", lint, "", false)) << "plugin:Claude:lint@tools:user"
        << QStringList{"User scope"} << "Installed \u00b7 disabled"
        << "tools"
        << "User" << false << true;
    QTest::newRow("managed elsewhere") << JSONValue(claudeInstalled("lint@tools", "project local", lint))
                                       << "plugin:Claude:lint@tools:project local"
                                       << QStringList{"Project Local scope", "Version 1.0"}
                                       << "Installed \u00b7 enabled"
                                       << "tools"
                                       << "Project Local" << true << true;
    QTest::newRow("available from the agent's catalogue")
        << available("lint") << "plugin:Claude:lint:user" << QStringList{"User scope"} << "Available"
        << "Agent catalogue" << QString() << false << false;
  }
  void blocks() {
    QFETCH(JSONValue, listed);
    QFETCH(QString, id);
    QFETCH(QStringList, facts);
    QFETCH(QString, status);
    QFETCH(QString, marketplace);
    QFETCH(QString, scope);
    QFETCH(bool, managed);
    QFETCH(bool, inspected);
    if (inspected)
      claudeCatalogue(world, {listed});
    else
      claudeCatalogue(world, {}, {listed});
    auto view = pane();
    QVERIFY(view);

    // While the inspection runs.
    view->setSelected(id.toStdString());
    QVERIFY(view->selection().loading);
    QVERIFY(shown(*view, "pluginBody"));
    QVERIFY(!shown<QPushButton>(*view, "previewRemote")->isEnabled());
    QVERIFY(!shown(*view, "includedUnavailable"));
    QVERIFY(allTexts(shown(*view, "pluginEmpty")).contains("Reading local files\u2026"));
    QVERIFY(QTest::qWaitFor([&] { return !view->selection().loading; }, sources_world::patience));

    QStringList seenFacts{textOf(*view, "pluginScope")};
    if (!textOf(*view, "pluginVersion").isEmpty()) seenFacts << textOf(*view, "pluginVersion");
    QCOMPARE(seenFacts, facts);
    QVERIFY(shown(*view, "pluginFacts")->findChild<ruroz::AgentBadge*>());
    QCOMPARE(textOf(*view, "pluginOwnership"),
             QString("This plugin owns its bundled skills and components. Updating it leaves personal copies "
                     "unchanged."));
    QCOMPARE(textOf(*view, "packageStatus"), status);
    QCOMPARE(textOf(*view, "packageMarketplace"), marketplace);
    QCOMPARE(textOf(*view, "packageScope"), scope);
    QCOMPARE(textOf(*view, "packageVersion"), facts.size() > 1 ? QString("1.0") : QString());
    QVERIFY(!shown<QToolButton>(*view, "packageDetails")->isChecked());
    QCOMPARE(shown(*view, "managedNote") != nullptr, managed);
    QCOMPARE(textOf(*view, "installTargetNote"),
             QString("Plugin installation targets Claude only. Restart the agent after installation."));
    QVERIFY(shown<QPushButton>(*view, "previewRemote")->isEnabled());
    // A complete local snapshot and no bundle from GitHub: no snapshot block.
    QVERIFY(!shown(*view, "pluginSnapshot") && !shown(*view, "snapshotNote"));

    if (inspected) {
      QVERIFY2(!view->selection().error, view->selection().error.value_or("").c_str());
      auto* included = shown<QToolButton>(*view, "includedSkills");
      QVERIFY(included);
      QCOMPARE(included->text(), QString("Included Skills \u00b7 1 verified locally"));
      QVERIFY(included->isChecked() && !shown(*view, "includedList")->isHidden());
      auto* picker = shown<QComboBox>(*view, "documentPicker");
      QVERIFY(picker && picker->count() >= 2);
      QCOMPARE(picker->currentIndex(), 0);
      QCOMPARE(view->selection().document, std::optional(view->selection().pluginPreview->documents[0].id()));
      QVERIFY(shown(*view, "pluginEmpty") == nullptr);
    } else {
      QVERIFY(view->selection().error && !view->selection().error->empty());
      QCOMPARE(textOf(*view, "includedUnavailable"),
               QString("Included skills aren\u2019t available to inspect locally. Overlap has not been checked."));
      QVERIFY(!shown(*view, "documentPicker"));
      QVERIFY(allTexts(shown(*view, "pluginEmpty")).contains("Explore this plugin"));
    }
    settledShot(*view, QString("blocks-") + QTest::currentDataTag());
  }

  // Pressing an included skill shows its instructions and marks its row; the
  // skill the shared library also names is marked and listed as an overlap;
  // a manifest reads as raw text.
  void includedSkillsAndDocuments() {
    claudeCatalogue(world, {claudeInstalled("two@tools", "user", folder("two"))});
    auto view = pane();
    QVERIFY(view);
    QVERIFY(select(*view, "plugin:Claude:two@tools:user"));
    QCOMPARE(shown<QToolButton>(*view, "includedSkills")->text(), QString("Included Skills \u00b7 2 verified locally"));
    auto rows = [&] {
      shown(*view, "includedList");
      return view->findChildren<QPushButton*>("includedSkill");
    };
    QCOMPARE(rows().size(), 2);
    QCOMPARE(rows()[0]->accessibleName(), QString("Format Code"));
    QCOMPARE(rows()[0]->toolTip(), QString("Formats code."));
    QVERIFY(!rows()[0]->findChild<QWidget*>("includedOverlap"));
    auto* mark = rows()[1]->findChild<QWidget*>("includedOverlap");
    QVERIFY(mark);
    QCOMPARE(symbolOf(mark), QString("square.on.square"));
    QCOMPARE(mark->toolTip(), QString("A same-name skill is in your shared library"));
    QCOMPARE(shown<QToolButton>(*view, "overlapGroup")->text(),
             QString("1 included skills also have names in your shared library"));
    QCOMPARE(textOf(*view, "overlapKind"), QString("Same name \u00b7 instructions differ"));

    rows()[1]->click();
    QCOMPARE(symbolOf(rows()[1]->findChild<QWidget*>("includedSymbol")), QString("doc.text.fill"));
    QCOMPARE(symbolOf(rows()[0]->findChild<QWidget*>("includedSymbol")), QString("doc.text"));
    QCOMPARE(shown<QComboBox>(*view, "documentPicker")->currentText(), QString("skills/lint/SKILL.md"));
    auto* markdown = shown<ruroz::MarkdownView>(*view, "documentMarkdown");
    QVERIFY(markdown);
    QVERIFY(QString::fromStdString(markdown->text()).contains("Run the linter."));
    QVERIFY(!QString::fromStdString(markdown->text()).contains("description:"));
    QVERIFY(markdown->minimumHeight() >= 360);
    settledShot(*view, "included-skill-shown");

    QVERIFY(pick(*view, ".claude-plugin/plugin.json"));
    QCOMPARE(textOf(*view, "documentRaw"), QString::fromStdString(kManifest));
    QCOMPARE(shown<QLabel>(*view, "documentRaw")->font().pointSize(), 12);
    QVERIFY(!shown(*view, "documentMarkdown"));
    QVERIFY(!shown(*view, "personalCopy"));
  }

  // A bundle accepted from GitHub: its snapshot, its components, its skills'
  // overlaps counted by included skill, and its documents; a document that
  // is a library skill's file offers a personal copy.
  void acceptedBundle_data() {
    QTest::addColumn<QString>("commit");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("symbol");
    QTest::newRow("complete") << "abc123" << true << "GitHub snapshot \u00b7 abc123"
                              << "checkmark.seal";
    QTest::newRow("incomplete, no commit") << QString() << false << "GitHub snapshot \u00b7 unknown commit"
                                           << "exclamationmark.triangle";
  }
  void acceptedBundle() {
    QFETCH(QString, commit);
    QFETCH(bool, complete);
    QFETCH(QString, title);
    QFETCH(QString, symbol);
    claudeCatalogue(world, {claudeInstalled("lint@tools", "user", folder("lint"))});
    auto view = pane();
    QVERIFY(view);
    QVERIFY(select(*view, "plugin:Claude:lint@tools:user"));
    const auto mine = std::ranges::find(model->skills(), std::string("lint"), &ruroz::Skill::name);
    QVERIFY(mine != model->skills().end());

    PluginInspection remote;
    if (!commit.isEmpty()) remote.commit = commit.toStdString();
    remote.snapshotComplete = complete;
    if (!complete) remote.snapshotSkipped = {"skills/x: denied: y"};
    const fs::path elsewhere = world.sandbox.root / "bundle";
    remote.preview.documents = {
        document(mine->file, kLint, "skills/lint/SKILL.md"),
        document(elsewhere / "notes.JSON", "# Notes\n", "notes.JSON"),
        document(elsewhere / ".claude-plugin/plugin.json", kManifest, ".claude-plugin/plugin.json")};
    remote.preview.components = {"Skills", "Hooks"};
    const auto included = remote.preview.includedSkills();
    QCOMPARE(included.size(), std::size_t(1));
    ruroz::Skill other = *mine;
    other.file = world.userSkills() / "lint-copy/SKILL.md";
    remote.overlaps = {ruroz::SkillOverlap{included[0], *mine, true}, ruroz::SkillOverlap{included[0], other, false}};
    view->acceptRemote(remote, "owner/plugins/tools/lint");

    QCOMPARE(textOf(*view, "snapshotTitle"), title);
    QCOMPARE(symbolOf(shown(*view, "snapshotSymbol")), symbol);
    QCOMPARE(textOf(*view, "snapshotOrigin"), QString("owner/plugins/tools/lint"));
    QCOMPARE(shown(*view, "snapshotNote") != nullptr, !complete);
    QCOMPARE(textOf(*view, "snapshotSource"),
             QString("User-supplied preview source. The marketplace may install different files."));
    QCOMPARE(textOf(*view, "pluginComponents"), QString("Package contains: Skills \u00b7 Hooks"));
    QCOMPARE(shown<QToolButton>(*view, "overlapGroup")->text(),
             QString("1 included skills also have names in your shared library"));
    QCOMPARE(view->findChildren<QWidget*>("overlapRow").size(), 2);
    QCOMPARE(allTexts(shown(*view, "overlapList")).filter("\u00b7"),
             (QStringList{"Matching instructions \u00b7 supporting files may differ",
                          "Same name \u00b7 instructions differ"}));
    settledShot(*view, QString("bundle-") + QTest::currentDataTag());

    auto* fork = shown<QPushButton>(*view, "personalCopy");
    QVERIFY(fork && fork->isEnabled());
    fork->click();
    QVERIFY(model->forkEditor());
    QCOMPARE(model->forkEditor()->file, mine->file);

    // Only the exact extension "json" reads as raw text.
    QVERIFY(pick(*view, "notes.JSON"));
    QVERIFY(shown(*view, "documentMarkdown") && !shown(*view, "documentRaw") && !shown(*view, "personalCopy"));
    QVERIFY(pick(*view, ".claude-plugin/plugin.json"));
    QVERIFY(shown(*view, "documentRaw") && !shown(*view, "documentMarkdown"));
  }

  // An install reports in the pane, reloads the catalogue and, when it
  // succeeded, the library and the update results; after a bundle from
  // GitHub was accepted it says whether the installed files match it.
  void install_data() {
    QTest::addColumn<bool>("remote");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("message");
    QTest::newRow("installed") << false << false << kInstalled;
    QTest::newRow("after a GitHub preview")
        << true << false << kInstalled + " Installed files match the reviewed snapshot.";
    QTest::newRow("refused") << false << true << QString();
  }
  void install() {
    QFETCH(bool, remote);
    QFETCH(bool, fails);
    QFETCH(QString, message);
    fs::remove(world.sandbox.library / ".agent-standin/claude.runs");
    claudeCatalogue(world, {}, {available("lint@tools")}, fails ? 1 : 0);
    auto view = pane();
    QVERIFY(view);
    QVERIFY(select(*view, "plugin:Claude:lint@tools:user"));
    if (remote) {
      std::optional<PluginInspection> bundle;
      ruroz::tasks::TaskScope scope(this);
      const auto fetching = scope.start(fetchBundle(*model, bundle));
      QVERIFY(QTest::qWaitFor([&] { return fetching.finished(); }, sources_world::patience));
      QVERIFY(bundle && bundle->snapshotComplete);
      view->acceptRemote(*bundle, "owner/plugins/tools/lint");
    }
    world.relay->clear();
    view->install(*view->item()->plugin);
    QVERIFY(view->selection().installing);
    QVERIFY(!view->selection().error && !view->selection().message);
    QVERIFY(QTest::qWaitFor(
        [&] {
          return sources_world::read_file(world.sandbox.library / ".agent-standin/claude.runs").find("install") !=
                 std::string::npos;
        },
        sources_world::patience));
    // Once installed, the tool lists the plugin in its folder.
    if (!fails) claudeCatalogue(world, {claudeInstalled("lint@tools", "user", folder("lint"))});
    QVERIFY(QTest::qWaitFor([&] { return !view->selection().installing; }, sources_world::patience));

    QCOMPARE(QString::fromStdString(view->selection().message.value_or("")), message);
    QCOMPARE(view->selection().error.has_value(), fails);
    QVERIFY(world.count("plugins.list") >= 1);
    const auto entry = ruroz::selectedItem(view->catalogue().entries(), "plugin:Claude:lint@tools:user");
    QVERIFY(entry && entry->plugin);
    QCOMPARE(entry->plugin->installed, !fails);
    QCOMPARE(model->updateResultsStale(), !fails);
    QCOMPARE(checks, fails ? 0 : 1);
    QCOMPARE(persists, fails ? 0 : 1);
  }
};

RUROZ_TEST(PluginDiscoveryTest)
#include "plugin_detail_test.moc"
