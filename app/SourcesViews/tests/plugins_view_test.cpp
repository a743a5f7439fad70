// The Plugins place: which plugins the search shows, the rows of each kind
// of plugin, installing by a typed selector, switching agents, an outdated
// listing dropped, an action with its outcome and bookkeeping, and failed
// listings, over the real host with the agent stand-ins (and a scripted host
// for rows a real host never lists).
#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "../../WindowShell/tests/screenshot.h"
#include "Plugins/plugin_details_view.h"
#include "Plugins/plugin_service.h"
#include "Plugins/plugin_wording.h"
#include "Plugins/plugins_view.h"
#include "qtest_main.h"
#include "scripted_host.h"
#include "sources_world.h"

using ruroz::AgentPlugin;
using ruroz::AgentTool;
using ruroz::JSONValue;
using ruroz::PluginAction;
using ruroz::PluginsView;
using sources_world::patience;
namespace place = sources_world::plugins_place;

namespace {

AgentPlugin listedPlugin(std::string selector, std::string name, bool installed, std::string summary = {}) {
  AgentPlugin p;
  p.selector = std::move(selector);
  p.name = std::move(name);
  p.installed = installed;
  p.summary = std::move(summary);
  p.scope = "user";
  return p;
}

std::vector<std::string> selectors(const std::vector<AgentPlugin>& plugins) {
  std::vector<std::string> out;
  for (const auto& p : plugins) out.push_back(p.selector);
  return out;
}

// Claude's own listing: Formatter (user scope, enabled) and Linter (user
// scope, disabled) installed, Draft only available.
std::string claudeListing(bool formatterEnabled = true) {
  return JSONValue::object(
             {{"installed",
               JSONValue::array({JSONValue::object({{"id", "formatter@tools"},
                                                    {"version", "1.0"},
                                                    {"scope", "user"},
                                                    {"enabled", formatterEnabled}}),
                                 JSONValue::object({{"id", "linter@tools"}, {"scope", "user"}, {"enabled", false}})})},
              {"available", JSONValue::array({JSONValue::object({{"pluginId", "draft@tools"}})})}})
      .write()
      .value();
}

// Codex's own listing: two installed plugins.
std::string codexListing() {
  return JSONValue::array({JSONValue::object({{"id", "format-check@market"}, {"enabled", true}, {"version", "2"}}),
                           JSONValue::object({{"id", "review@market"}, {"enabled", true}})})
      .write()
      .value();
}

QWidget* rowNamed(QWidget& view, const QString& name) {
  for (auto* row : view.findChildren<QWidget*>("pluginRow"))
    if (row->accessibleName() == name) return row;
  return nullptr;
}

QString labelText(QWidget* parent, const char* name) {
  auto* label = parent ? parent->findChild<QLabel*>(name) : nullptr;
  return label ? label->text() : QString("<none>");
}

QStringList menuTitles(QWidget* row) {
  QStringList out;
  auto* actions = row ? row->findChild<QToolButton*>("pluginActions") : nullptr;
  if (!actions || !actions->menu()) return out;
  for (QAction* a : actions->menu()->actions()) out << a->text();
  return out;
}

// What the area under the controls shows: "list", "busy" or the empty
// state's title.
QString areaShows(QWidget& view) {
  auto* area = view.findChild<QStackedWidget*>("pluginArea");
  QWidget* current = area ? area->currentWidget() : nullptr;
  if (!current) return "<none>";
  if (current->objectName() == "pluginList") return "list";
  if (current->objectName() == "pluginsBusy") return "busy";
  return current->accessibleName();
}

}  // namespace

class PluginsViewTest : public QObject {
  Q_OBJECT

  sources_world::SourcesWorld world;
  std::unique_ptr<scripted_host::ScriptedHost> scripted;

  ruroz::LibraryModel& model() { return *world.model; }

  // The real host with the Claude and Codex stand-ins listing their
  // plugins, and a model over it.
  bool openWorld(bool withCodex = true) {
    if (!world.setUpWorld(withCodex)) return false;
    world.toolAnswers("claude", place::listingControl(claudeListing()));
    world.toolAnswers("codex", place::listingControl(codexListing()));
    if (!world.startHost()) return false;
    world.makeModel();
    return true;
  }

  static bool idle(PluginsView& view) {
    return QTest::qWaitFor([&] { return !view.busy(); }, patience);
  }

  static void choose(PluginsView& view, const char* agent) {
    auto* button = view.findChild<QAbstractButton*>(agent);
    QVERIFY(button && button->isEnabled());
    button->click();
  }

 private slots:
  void cleanup() {
    world.tearDownWorld();
    scripted.reset();
  }

  void filtered() {
    const std::vector<AgentPlugin> plugins = {
        listedPlugin("formatter@tools", "Pretty", true, "Formats code"),
        listedPlugin("draft@tools", "Draft", false),
        listedPlugin("linter@Tools", "Linter", true),
    };
    struct Case {
      const char* behaviour;
      QString query;
      std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"installed ones in the listing's order", "", {"formatter@tools", "linter@Tools"}},
        {"a not installed one is hidden", "draft", {}},
        {"capitals in the query", "FORMATTER", {"formatter@tools"}},
        {"the selector's own capitals", "tools", {"formatter@tools", "linter@Tools"}},
        {"a match of the name or summary alone is hidden", "Pretty", {}},
        {"the summary is not searched", "Formats", {}},
        {"the query is not trimmed", " linter", {}},
        {"nor at its end", "linter ", {}},
    };
    for (const auto& c : cases) QVERIFY2(selectors(PluginsView::filtered(plugins, c.query)) == c.shown, c.behaviour);
  }

  // Rows a real host never lists (scopes "User" and "" that it does not
  // mark managed), from a scripted host.
  void rowsOfEachKind() {
    world.setUp();
    scripted = std::make_unique<scripted_host::ScriptedHost>();
    auto row = [](const char* selector, const char* name, const char* version, const char* scope, bool enabled,
                  bool managed, const char* summary = "") {
      return JSONValue::object({{"agent", "claude"},
                                {"selector", selector},
                                {"name", name},
                                {"version", version},
                                {"installed", true},
                                {"enabled", enabled},
                                {"scope", scope},
                                {"managed", managed},
                                {"summary", summary}});
    };
    JSONValue notInstalled =
        JSONValue::object({{"agent", "claude"}, {"selector", "draft@tools"}, {"installed", false}});
    scripted->results["plugins.list"] = JSONValue::object(
        {{"plugins",
          JSONValue::array({
              row("formatter@tools", "Formatter", "1.0", "user", true, false,
                  "Formats every file of the project the way the team agreed, on save and before each commit, "
                  "and explains each change it makes in a short note that the agent reads back."),
              row("solo", "Solo", "", "user", false, false),
              row("policy@corp", "Policy", "3.1", "user", true, true),
              row("shared@team", "Shared", "2.0", "project", true, false),
              row("upper@tools", "Upper", "1", "User", true, false),
              row("blank@tools", "Blank", "", "", false, false),
              notInstalled,
          })}});
    world.makeModel(scripted->newClient());
    PluginsView view(model(), true);
    view.resize(900, 760);
    view.show();
    QVERIFY(idle(view));
    QCOMPARE(areaShows(view), QString("list"));

    struct Case {
      QString name;
      QString marketplace;
      QString detail;
      QStringList menu;  // empty: managed in its owning scope
    };
    const Case cases[] = {
        {"Formatter",
         "Marketplace: tools",
         "1.0 \u00b7 user \u00b7 Enabled",
         {"Disable Formatter for Claude\u2026", "Update Formatter for Claude\u2026",
          "Uninstall Formatter for Claude\u2026"}},
        {"Solo",
         "Marketplace: ",
         "user \u00b7 Disabled",
         {"Enable Solo for Claude\u2026", "Update Solo for Claude\u2026", "Uninstall Solo for Claude\u2026"}},
        {"Policy", "Marketplace: corp", "3.1 \u00b7 user \u00b7 Enabled", {}},
        {"Shared", "Marketplace: team", "2.0 \u00b7 project \u00b7 Enabled", {}},
        {"Upper", "Marketplace: tools", "1 \u00b7 User \u00b7 Enabled", {}},
        {"Blank", "Marketplace: tools", "Disabled", {}},
    };
    QCOMPARE(view.findChildren<QWidget*>("pluginRow").size(), qsizetype(std::size(cases)));
    for (const auto& c : cases) {
      QWidget* shown = rowNamed(view, c.name);
      QVERIFY2(shown, qPrintable(c.name));
      QCOMPARE(labelText(shown, "pluginMarketplace"), c.marketplace);
      QCOMPARE(labelText(shown, "pluginDetail"), c.detail);
      QCOMPARE(menuTitles(shown), c.menu);
      QCOMPARE(labelText(shown, "pluginManaged"), c.menu.isEmpty() ? QString("Managed in owning scope") : "<none>");
    }
    // The long summary keeps to two lines.
    auto* summary = rowNamed(view, "Formatter")->findChild<QLabel*>("pluginSummary");
    QVERIFY(summary->height() <= 2 * summary->fontMetrics().lineSpacing());
    // Embedded: no "Done".
    QVERIFY(!view.findChild<QPushButton*>("done"));
    shot(view, "PluginsViewTest", "rows");

    // A name opens the plugin's details; closing them reads the list again.
    const auto listings = std::ranges::count(scripted->methods(), "plugins.list");
    rowNamed(view, "Formatter")->findChild<QPushButton*>("pluginName")->click();
    auto* details = view.findChild<ruroz::PluginDetailsView*>("pluginDetails");
    QVERIFY(details && details->isVisible());
    QCOMPARE(details->shown().selector, std::string("formatter@tools"));
    details->reject();
    QVERIFY(view.busy());
    QVERIFY(idle(view));
    QCOMPARE(std::ranges::count(scripted->methods(), "plugins.list"), listings + 1);

    // A search that matches nothing, then a listing with nothing installed.
    view.findChild<QLineEdit*>("pluginSearch")->setText("nothing");
    QCOMPARE(areaShows(view), QString("No Matching Plugins"));
    scripted->results["plugins.list"] = JSONValue::object({{"plugins", JSONValue::array({notInstalled})}});
    view.findChild<QLineEdit*>("pluginSearch")->clear();
    view.findChild<QPushButton*>("refresh")->click();
    QVERIFY(idle(view));
    QCOMPARE(areaShows(view), QString("No Installed Plugins"));
    shot(view, "PluginsViewTest", "empty");
  }

  // As a sheet, the way the Discover pane shows the page.
  void installByNameForCodex() {
    QVERIFY(openWorld());
    QDialog sheet;
    auto* view = new PluginsView(model(), false, &sheet);
    auto* layout = new QVBoxLayout(&sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    sheet.open();
    QCOMPARE(view->size(), QSize(PluginsView::kWidth, PluginsView::kHeight));
    QVERIFY(idle(*view));
    choose(*view, "codex");
    QVERIFY(idle(*view));

    view->findChild<QToolButton*>("installByName")->click();
    auto* field = view->findChild<QLineEdit*>("manualSelector");
    auto* install = view->findChild<QPushButton*>("installByNameButton");
    QVERIFY(field->isVisible());
    QVERIFY(!install->isEnabled());
    field->setText("   ");
    QVERIFY(install->isEnabled());
    const QString typed = " helper@market ";
    field->setText(typed);
    install->click();

    QDialog* confirmation = view->confirmation();
    QVERIFY(confirmation && confirmation->isVisible());
    QCOMPARE(confirmation->width(), PluginsView::kConfirmationWidth);
    AgentPlugin expected;
    expected.agent = AgentTool::codex;
    expected.selector = typed.toStdString();
    expected.name = expected.selector;
    expected.scope = "user";
    QCOMPARE(labelText(confirmation, "confirmationTitle"), QString("Install  helper@market  for Codex?"));
    QCOMPARE(labelText(confirmation, "confirmationAgent"), QString("Agent: Codex \u00b7 user scope"));
    QCOMPARE(labelText(confirmation, "confirmationPackage"), "Package: " + typed);
    QCOMPARE(labelText(confirmation, "confirmationConsequence"),
             QString::fromStdString(ruroz::consequence(expected, PluginAction::install)));
    QCOMPARE(confirmation->findChild<QPushButton*>("confirm")->text(), QString("Confirm Install"));
    shot(*confirmation, "PluginsViewTest", "confirmation");

    // Cancelled: nothing reaches the agent and the field keeps its text.
    const auto runsBefore = place::toolRuns(world, "codex").size();
    confirmation->findChild<QPushButton*>("cancel")->click();
    QVERIFY(QTest::qWaitFor([&] { return !view->confirmation(); }, patience));
    QTest::qWait(100);
    QCOMPARE(place::toolRuns(world, "codex").size(), runsBefore);
    QCOMPARE(field->text(), typed);
    QVERIFY(!view->message());

    // "Done" answers Escape, but neither it nor closing ends a busy sheet.
    view->refresh();
    QTest::keyClick(&sheet, Qt::Key_Escape);
    sheet.close();
    QVERIFY(sheet.isVisible());
    QVERIFY(!view->findChild<QPushButton*>("done")->isEnabled());
    QVERIFY(idle(*view));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([&] { return !sheet.isVisible(); }, patience));
  }

  void agentSwitchKeepsTheQueryAndReloads() {
    QVERIFY(openWorld());
    PluginsView view(model(), true);
    view.show();
    QVERIFY(idle(view));
    QCOMPARE(selectors(view.plugins()), (std::vector<std::string>{"formatter@tools", "linter@tools", "draft@tools"}));
    auto* search = view.findChild<QLineEdit*>("pluginSearch");
    search->setText("FORMAT");
    QCOMPARE(view.findChildren<QWidget*>("pluginRow").size(), 1);

    choose(view, "codex");
    QVERIFY(view.busy());
    QCOMPARE(labelText(&view, "pluginsWorking"), QString("Working with Codex\u2026"));
    QVERIFY(!view.findChild<QWidget*>("pluginControls")->isEnabled());
    QVERIFY(idle(view));
    QCOMPARE(view.agent(), AgentTool::codex);
    QCOMPARE(search->text(), QString("FORMAT"));
    QCOMPARE(selectors(view.plugins()), (std::vector<std::string>{"format-check@market", "review@market"}));
    QVERIFY(rowNamed(view, "format-check"));
    QCOMPARE(view.findChildren<QWidget*>("pluginRow").size(), 1);
    QCOMPARE(place::toolRuns(world, "codex"), std::vector<std::string>{"plugin list --available --json"});
  }

  // "Browse Plugins…" puts the catalogue in the page's place; its back
  // action brings the page back and lists the plugins again.
  void browsingReplacesThePageUntilTheCatalogueGoesBack() {
    QVERIFY(openWorld());
    PluginsView view(model(), true);
    std::function<void()> back;
    view.setCatalogue([&back](std::function<void()> onBack) -> QWidget* {
      back = std::move(onBack);
      auto* catalogue = new QWidget;
      catalogue->setObjectName("catalogueStandIn");
      return catalogue;
    });
    view.show();
    QVERIFY(idle(view));
    auto* browse = view.findChild<QPushButton*>("browsePlugins");
    QVERIFY(browse && browse->isEnabled());
    QCOMPARE(browse->text(), QString("Browse Plugins\u2026"));
    browse->click();
    QVERIFY(view.browsing() && view.browsing()->isVisible());
    QVERIFY(!view.findChild<QWidget*>("pluginsPage")->isVisible());
    const auto runs = place::toolRuns(world, "claude").size();

    back();
    QVERIFY(!view.browsing());
    QVERIFY(view.findChild<QWidget*>("pluginsPage")->isVisible());
    QVERIFY(idle(view));
    QCOMPARE(place::toolRuns(world, "claude").size(), runs + 1);
    QCOMPARE(selectors(view.plugins()), (std::vector<std::string>{"formatter@tools", "linter@tools", "draft@tools"}));
  }

  // A Claude listing still running when the page has moved on to Codex
  // ends last and changes nothing.
  void anOvertakenListingIsDropped() {
    QVERIFY(openWorld());
    world.toolAnswers("claude", place::listingControl(claudeListing(), 2500));
    PluginsView view(model(), true);
    view.show();  // the slow listing
    QVERIFY(QTest::qWaitFor([&] { return place::toolRuns(world, "claude").size() == 1; }, patience));
    QTest::qWait(300);  // the run has read its answer by now
    place::replaceToolAnswers(world, "claude", place::listingControl(claudeListing()));
    view.refresh();  // a quick one, as when the details sheet closes
    QVERIFY(idle(view));
    choose(view, "codex");
    QVERIFY(idle(view));
    QVERIFY(QTest::qWaitFor([&] { return place::toolEnds(world, "claude").size() == 2; }, patience));
    QTest::qWait(200);

    const auto claudeEnds = place::toolEnds(world, "claude");
    const auto codexEnds = place::toolEnds(world, "codex");
    QCOMPARE(codexEnds.size(), std::size_t(1));
    QVERIFY2(claudeEnds.back().second > codexEnds.front().second, "the slow listing ended before Codex's");
    QCOMPARE(view.agent(), AgentTool::codex);
    QCOMPARE(selectors(view.plugins()), (std::vector<std::string>{"format-check@market", "review@market"}));
    QVERIFY(!view.busy());
  }

  // An action confirmed on the sheet: its outcome, the new listing, and the
  // bookkeeping, whether or not an update check started meanwhile; a failed
  // action keeps the list.
  void actionOutcomeAndBookkeeping() {
    struct Case {
      const char* behaviour;
      bool fails;
      bool checkStartsMeanwhile;
      QString message;
      QString formatterDetail;
    };
    const Case cases[] = {
        {"done, then a check", false, false, "Done. Restart Claude to apply.", "1.0 \u00b7 user \u00b7 Disabled"},
        {"done while a check runs", false, true, "Done. Restart Claude to apply.", "1.0 \u00b7 user \u00b7 Disabled"},
        {"the agent failed", true, false,
         "Claude couldn\u2019t complete that. Check that Claude is signed in, then try again. It may have changed "
         "some files; Refresh to see where things stand.",
         "1.0 \u00b7 user \u00b7 Enabled"},
    };
    for (const auto& c : cases) {
      cleanup();
      QVERIFY(openWorld());
      std::vector<std::string> calls;
      model().hooks().persistUpdateResults = [&](ruroz::LibraryModel& m) {
        calls.push_back(std::string("persist") + (m.updateResultsStale() ? " stale" : ""));
      };
      model().hooks().checkSkillUpdates = [&](ruroz::LibraryModel&) { calls.push_back("check"); };
      PluginsView view(model(), true);
      view.resize(800, 560);
      view.show();
      QVERIFY(idle(view));

      // The agent answers slowly; after the action it lists Formatter disabled.
      world.toolAnswers("claude", place::listingControl(claudeListing(false), 0, c.fails ? 1 : 0, 400));
      QWidget* row = rowNamed(view, "formatter");
      QVERIFY(row);
      row->findChild<QToolButton*>("pluginActions")->menu()->findChild<QAction*>("disable")->trigger();
      QDialog* sheet = view.confirmation();
      QVERIFY(sheet);
      QCOMPARE(labelText(sheet, "confirmationTitle"), QString("Disable formatter for Claude?"));
      sheet->findChild<QPushButton*>("confirm")->click();
      QVERIFY(view.busy());
      QVERIFY(model().updatingPlugin());
      if (c.checkStartsMeanwhile) model().setCheckingUpdates(true);
      QVERIFY(QTest::qWaitFor([&] { return !model().updatingPlugin(); }, patience));

      QVERIFY2(!view.busy(), c.behaviour);
      QCOMPARE(view.message().value_or(""), c.message.toStdString());
      QCOMPARE(labelText(&view, "pluginsMessage"), c.message);
      QCOMPARE(labelText(rowNamed(view, "formatter"), "pluginDetail"), c.formatterDetail);
      // The list is read again after a change, never after a failure.
      const auto runs = place::toolRuns(world, "claude");
      QCOMPARE(runs.back(), c.fails ? std::string("plugin disable formatter@tools --scope user --json")
                                    : std::string("plugin list --available --json"));
      QVERIFY(model().updateResultsStale());
      const std::vector<std::string> bookkeeping = c.checkStartsMeanwhile
                                                       ? std::vector<std::string>{"persist stale"}
                                                       : std::vector<std::string>{"persist stale", "check"};
      QCOMPARE(calls, bookkeeping);
      QCOMPARE(model().updateRefreshRequested(), c.checkStartsMeanwhile);
      if (!c.fails && !c.checkStartsMeanwhile) shot(view, "PluginsViewTest", "outcome");
    }
  }

  // A confirmed action is dropped while another plugin action or an update
  // check runs.
  void actionsWaitForOtherChanges() {
    QVERIFY(openWorld());
    PluginsView view(model(), true);
    view.show();
    QVERIFY(idle(view));
    const AgentPlugin formatter = view.plugins().front();
    const auto runsBefore = place::toolRuns(world, "claude").size();
    for (bool checking : {false, true}) {
      model().setUpdatingPlugin(!checking);
      model().setCheckingUpdates(checking);
      QVERIFY(!rowNamed(view, "formatter")->findChild<QToolButton*>("pluginActions")->isEnabled());
      view.perform({formatter, PluginAction::disable});
      QVERIFY(!view.busy());
      QVERIFY(!view.message());
      QCOMPARE(model().updatingPlugin(), !checking);
    }
    QTest::qWait(100);
    QCOMPARE(place::toolRuns(world, "claude").size(), runsBefore);
  }

  void aFailedListingSaysWhy() {
    struct Case {
      const char* behaviour;
      bool host;
      QString message;
    };
    const Case cases[] = {
        {"Codex's tool is missing", true,
         "Codex\u2019s command-line tool wasn\u2019t found. Choose it in Settings \u2192 Import \u2192 Agent "
         "CLIs."},
        {"no host", false, QString::fromUtf8(ruroz::HostUnavailable::text)},
    };
    for (const auto& c : cases) {
      cleanup();
      if (c.host) {
        QVERIFY(openWorld(false));
      } else {
        QVERIFY(world.setUpWorld());
        world.makeModel(model_world::World::Host::none);
      }
      PluginsView view(model(), true);
      view.show();
      QVERIFY(idle(view));
      if (c.host) {
        QVERIFY(!view.plugins().empty());
        choose(view, "codex");
        QVERIFY(idle(view));
      }
      QVERIFY2(view.plugins().empty(), c.behaviour);
      QCOMPARE(labelText(&view, "pluginsMessage"), c.message);
      QVERIFY(view.findChild<QWidget*>("pluginsMessageArea")->isVisible());
      QCOMPARE(areaShows(view), QString("No Installed Plugins"));
    }
  }
};

RUROZ_TEST(PluginsViewTest)
#include "plugins_view_test.moc"
