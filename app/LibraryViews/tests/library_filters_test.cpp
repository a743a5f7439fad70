// The scope picker and the filter menu over the model of a real host and the
// fixture library: what each menu lists, what each choice changes (and what
// it keeps), the navigation guard before each, the filter button's filled
// state, and the settings shortcut that needs no guard.
#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTest>

#include "Skills/library_filters.h"
#include "library_fixture.h"
#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_window_shell/settings_router.h"
#include "ruroz_window_shell/symbols.h"
#include "screenshot.h"

using model_world::World;
using ruroz::AppPlace;
using ruroz::LibraryModel;
using ruroz::ProjectPicker;
using ruroz::SettingsRouter;
using ruroz::SettingsTab;
using ruroz::Skill;
using ruroz::SkillFilterMenu;

namespace {

// The menu's lines as shown, shortcut marks taken out: separators as "-", a
// checked item with "*".
QStringList lines(QMenu* menu) {
  QStringList shown;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator() && action->text().isEmpty()) shown << "-";
    else shown << action->iconText() + (action->isChecked() ? "*" : "");
  }
  return shown;
}

template <class Button>
QAction* item(Button& button, const char* name) {
  button.rebuildMenu();
  auto* found = button.menu()->template findChild<QAction*>(name);
  if (!found)
    for (auto* sub : button.menu()->template findChildren<QMenu*>())
      if ((found = sub->template findChild<QAction*>(name))) break;
  return found;
}

}  // namespace

class LibraryFiltersTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;
  LibraryModel* model = nullptr;
  std::vector<Skill> listed;

  void reset() {
    model->setProject({});
    model->setSkills(listed);
    model->setSettings({});
    model->writeCategory("All Skills");
    model->writeUpdatesOnly(false);
    model->setStatusFilter("Available");
    model->setAgentFilter("All agents");
    model->setPlace(AppPlace::Kind::skills);
    model->setSelection(std::nullopt);
    model->setBaseline({});
    model->setDraft({});
    world.prompts->alerts.clear();
    world.relay->clear();
  }
  void unsavedEdits() {
    model->setBaseline("saved");
    model->setDraft("unsaved");
  }
  std::string idOf(const std::string& name, const std::string& folder) {
    return std::ranges::find_if(listed, [&](const Skill& s) {
             return s.name == name && s.file.string().find(folder) != std::string::npos;
           })->id();
  }

 private slots:
  void initTestCase() {
    world.setUp();
    paths = library_fixture::write(world);
    QVERIFY(world.startHost());
    model = &world.makeModel();
    QVERIFY(world.refreshed());
    listed = model->skills();
    QCOMPARE(listed.size(), std::size_t(4));
  }
  void cleanupTestCase() { world.tearDown(); }
  void init() { reset(); }

  // The picker's button and menu by the remembered folders and the scope.
  void pickerShowsScopeAndFolders() {
    const std::string app = paths.project.string();
    const std::string other = (world.sandbox.library / "elsewhere/app").string();
    struct Case {
      const char* name;
      std::vector<std::string> projects;
      std::string project;
      QStringList menu;
      QString title;
      QString toolTip;
      const char* symbol;
    };
    const Case cases[] = {
        {"no folders", {}, "", {"Your library*", "-", "Add Project\u2026"}, "Your library", "Showing your library",
         "person.crop.circle"},
        {"two folders of one name",
         {app, other},
         "",
         {"Your library*", "app", "app", "-", "Add Project\u2026"},
         "Your library",
         "Showing your library",
         "person.crop.circle"},
        {"in the second folder",
         {app, other},
         other,
         {"Your library", "app", "app*", "-", "Add Project\u2026", "Remove This Project from Zevaved"},
         "app",
         QString::fromStdString(other),
         "folder"},
        {"a folder that is gone, written with a slash",
         {"/gone/notes/"},
         "/gone/notes/",
         {"Your library", "notes*", "-", "Add Project\u2026", "Remove This Project from Zevaved"},
         "notes",
         "/gone/notes/",
         "folder"},
    };
    for (const auto& c : cases) {
      ruroz::AppSettings settings;
      settings.projects = c.projects;
      model->setSettings(settings);
      model->setProject(c.project);
      ProjectPicker picker(*model);
      emit picker.menu()->aboutToShow();
      QVERIFY2(lines(picker.menu()) == c.menu, qPrintable(lines(picker.menu()).join(" | ")));
      auto* group = picker.menu()->findChild<QActionGroup*>("Library");
      QVERIFY2(group && group->isExclusive() && group->actions().size() == qsizetype(c.projects.size() + 1), c.name);
      QVERIFY2(picker.title() == c.title && picker.text() == c.title, c.name);
      QVERIFY2(picker.toolTip() == c.toolTip, c.name);
      QVERIFY2(picker.accessibleName() == "Library: " + c.title, c.name);
      QVERIFY2(picker.accessibleDescription() == "Choose your library or a project", c.name);
      QVERIFY2(picker.property("symbol").toString() == c.symbol, c.name);
    }
  }

  // Choosing a scope resets the category and the selection and lists the
  // scope again, keeping the agent, availability and search; the scope in
  // force, or a refusal by the guard, changes nothing.
  void choosingAScope() {
    ruroz::AppSettings settings;
    settings.projects = {paths.project.string()};
    model->setSettings(settings);
    model->setAgentFilter("Codex");
    model->setStatusFilter("All on disk");
    model->setSearch("deploy");
    model->writeCategory("source:Shared library");
    model->setPlace(AppPlace::Kind::updates);
    model->select(idOf("Deploy", ".agents"));
    ProjectPicker picker(*model);

    item(picker, "yourLibrary")->trigger();
    QCOMPARE(model->selection(), std::optional<std::string>(idOf("Deploy", ".agents")));
    QVERIFY(model->place() == AppPlace::Kind::updates);
    QCOMPARE(world.count("library.list"), 0L);

    unsavedEdits();
    item(picker, "project0")->trigger();
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QCOMPARE(model->project(), std::string());
    QCOMPARE(model->category(), std::string("source:Shared library"));
    model->setDraft("saved");

    item(picker, "project0")->trigger();
    QCOMPARE(model->project(), paths.project.string());
    QVERIFY(model->place() == AppPlace::Kind::skills);
    QCOMPARE(model->category(), std::string("All Skills"));
    QCOMPARE(model->selection(), std::nullopt);
    QCOMPARE(model->agentFilter(), std::string("Codex"));
    QCOMPARE(model->statusFilter(), std::string("All on disk"));
    QCOMPARE(model->search(), std::string("deploy"));
    QVERIFY(world.settle());
    QCOMPARE(world.count("library.list"), 1L);
    QCOMPARE(picker.text(), QString("app"));
    QVERIFY(!model->scopedSkills().empty());

    // Back to your library the same way.
    item(picker, "yourLibrary")->trigger();
    QCOMPARE(model->project(), std::string());
    QVERIFY(world.settle());
    QCOMPARE(picker.text(), QString("Your library"));
  }

  // "Add Project…" asks for a folder and shows it; "Remove This Project…"
  // forgets the folder in force and returns to your library.
  void addingAndRemovingAProject() {
    ProjectPicker picker(*model);
    QVERIFY(!item(picker, "removeProject"));
    world.prompts->folders.push_back(paths.project);
    item(picker, "addProject")->trigger();
    QCOMPARE(model->project(), std::filesystem::canonical(paths.project).string());
    QCOMPARE(model->settings().projects, std::vector<std::string>{model->project()});
    QVERIFY(world.settle());

    item(picker, "removeProject")->trigger();
    QCOMPARE(model->project(), std::string());
    QVERIFY(model->settings().projects.empty());
    QVERIFY(world.settle());
    QVERIFY(!item(picker, "removeProject"));
  }

  // The filter button fills while a filter is off its resting value; the
  // resting availability follows "show cached".
  void filterButtonTellsActive() {
    struct Case {
      const char* name;
      bool showCached;
      const char* status;
      const char* agent;
      const char* category;
      bool updatesOnly;
      bool active;
    };
    const Case cases[] = {
        {"resting, cached hidden", false, "Available", "All agents", "All Skills", false, false},
        {"all on disk, cached hidden", false, "All on disk", "All agents", "All Skills", false, true},
        {"inactive, cached hidden", false, "Inactive", "All agents", "All Skills", false, true},
        {"resting, cached shown", true, "All on disk", "All agents", "All Skills", false, false},
        {"available, cached shown", true, "Available", "All agents", "All Skills", false, true},
        {"an agent", false, "Available", "Claude", "All Skills", false, true},
        {"a source", false, "Available", "All agents", "source:Claude skills", false, true},
        {"a chip is no filter", false, "Available", "All agents", "My Library", false, false},
        {"updates only", true, "All on disk", "All agents", "All Skills", true, true},
    };
    SkillFilterMenu filters(*model, {});
    QCOMPARE(filters.text(), QString("Filter"));
    QCOMPARE(filters.toolTip(), QString("Filter by agent, availability or source"));
    QCOMPARE(filters.accessibleName(), QString("Filters"));
    for (const auto& c : cases) {
      ruroz::AppSettings settings;
      settings.showCached = c.showCached;
      model->setSettings(settings);
      model->setStatusFilter(c.status);
      model->setAgentFilter(c.agent);
      model->writeCategory(c.category);
      model->writeUpdatesOnly(c.updatesOnly);
      QVERIFY2(filters.active() == c.active, c.name);
      QVERIFY2(filters.property("symbol").toString() == (c.active ? "line.3.horizontal.decrease.circle.fill"
                                                                  : "line.3.horizontal.decrease.circle"),
               c.name);
      const QString value = c.active ? "Filters on" : "No filters";
      QVERIFY2(filters.property("accessibleValue").toString() == value && filters.accessibleDescription() == value,
               c.name);
    }
  }

  // The menu's items, checked by the model, in order.
  void filterMenuContents() {
    model->setAgentFilter("Codex");
    SkillFilterMenu filters(*model, {});
    emit filters.menu()->aboutToShow();
    QCOMPARE(lines(filters.menu()),
             (QStringList{"Agent", "All Agents", "Claude", "Codex*", "Availability", "Available*",
                          "Inactive & Unverified", "All on Disk", "-", "Source", "Only Skills with Updates", "-",
                          "Updates\u2026", "Recently Removed\u2026", "Plugins\u2026", "Library Setup\u2026"}));
    QMenu* sources = filters.menu()->findChild<QMenu*>("sourceMenu");
    QVERIFY(sources->isEnabled());
    QCOMPARE(lines(sources), (QStringList{"All Sources", "-", "alpha \u00B7 Claude / acme", "Claude skills",
                                          "Codex system", "Shared library"}));
    QCOMPARE(item(filters, "goRemoved")->property("symbol").toString(), QString("trash"));
    // Every symbol the menus name is one the desktop can draw.
    ruroz::AppSettings settings;
    settings.projects = {paths.project.string()};
    model->setSettings(settings);
    model->setProject(paths.project.string());
    ProjectPicker picker(*model);
    for (QMenu* menu : {filters.menu(), picker.menu()})
      for (QAction* action : menu->actions())
        if (const QString symbol = action->property("symbol").toString(); !symbol.isEmpty())
          QVERIFY2(!ruroz::Symbols::icon(symbol.toStdString()).isNull(), qPrintable(symbol));
    model->setProject({});

    // Nothing to pick: the submenu is there, disabled.
    model->setSkills({});
    filters.rebuildMenu();
    QVERIFY(!filters.menu()->findChild<QMenu*>("sourceMenu")->isEnabled());
  }

  // Sources and updates only: a source toggled twice returns to "All
  // Skills"; updates on sets "All on Disk", and off keeps it.
  void sourceAndUpdatesToggles() {
    SkillFilterMenu filters(*model, {});
    model->writeCategory("My Library");
    item(filters, "source:Claude skills")->trigger();
    QCOMPARE(model->category(), std::string("source:Claude skills"));
    QVERIFY(item(filters, "source:Claude skills")->isChecked());
    item(filters, "source:Claude skills")->trigger();
    QCOMPARE(model->category(), std::string("All Skills"));
    item(filters, "source:Codex system")->trigger();
    item(filters, "allSources")->trigger();
    QCOMPARE(model->category(), std::string("All Skills"));

    item(filters, "updatesOnly")->trigger();
    QVERIFY(model->updatesOnly());
    QCOMPARE(model->statusFilter(), std::string("All on disk"));
    QVERIFY(item(filters, "statusAllOnDisk")->isChecked() && filters.active());
    item(filters, "updatesOnly")->trigger();
    QVERIFY(!model->updatesOnly());
    QCOMPARE(model->statusFilter(), std::string("All on disk"));
  }

  // Availability: the value in force asks nothing; another goes through the
  // guard and fixes the selection. An agent asks the guard even when it is
  // the one in force.
  void availabilityAndAgentChoices() {
    SkillFilterMenu filters(*model, {});
    model->setStatusFilter("All on disk");
    model->select(idOf("Deploy", "plugins"));  // available to no agent
    unsavedEdits();
    item(filters, "statusAllOnDisk")->trigger();
    QVERIFY(world.prompts->alerts.empty());
    item(filters, "statusAvailable")->trigger();
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QCOMPARE(model->statusFilter(), std::string("All on disk"));
    model->setDraft("saved");
    item(filters, "statusAvailable")->trigger();
    QCOMPARE(model->statusFilter(), std::string("Available"));
    QCOMPARE(model->selection(), std::optional<std::string>(model->filtered().front().id()));

    unsavedEdits();
    item(filters, "agentAll")->trigger();
    QCOMPARE(world.prompts->alerts.size(), std::size_t(2));
    model->setDraft(model->baseline());
    item(filters, "agentCodex")->trigger();
    QCOMPARE(model->agentFilter(), std::string("Codex"));
    for (const auto& skill : model->filtered()) QVERIFY(skill.agents.contains("Codex"));
    QVERIFY(model->selected()->agents.contains("Codex"));
  }

  // Place shortcuts go through the guard, and do nothing where the window
  // already is; "Library Setup…" opens the settings on its library tab even
  // with unsaved edits.
  void shortcutsAndLibrarySetup() {
    int opened = 0;
    SkillFilterMenu filters(*model, [&] {
      ++opened;
      QVERIFY(SettingsRouter::shared().tab() == SettingsTab::library);
    });
    model->setPlace(AppPlace::Kind::removed);
    unsavedEdits();
    item(filters, "goRemoved")->trigger();
    QVERIFY(world.prompts->alerts.empty());
    item(filters, "goPlugins")->trigger();
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QVERIFY(model->place() == AppPlace::Kind::removed);

    SettingsRouter::shared().setTab(SettingsTab::general);
    item(filters, "librarySetup")->trigger();
    QCOMPARE(opened, 1);
    QVERIFY(SettingsRouter::shared().tab() == SettingsTab::library);
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));

    model->setDraft("saved");
    item(filters, "goUpdates")->trigger();
    QVERIFY(model->place() == AppPlace::Kind::updates);
  }

  void filterMenuScreenshot() {
    model->setAgentFilter("Claude");
    SkillFilterMenu filters(*model, {});
    filters.show();
    QVERIFY(QTest::qWaitForWindowExposed(&filters));
    filters.menu()->popup(filters.mapToGlobal(QPoint(0, filters.height())));
    QVERIFY(QTest::qWaitForWindowExposed(filters.menu()));
    shot(*filters.menu(), "LibraryFiltersTest", "filter-menu");
    filters.menu()->hide();
  }
};

RUROZ_TEST(LibraryFiltersTest)
#include "library_filters_test.moc"
