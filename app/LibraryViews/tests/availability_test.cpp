// The availability controls and menu over the model and a real host: when
// they lock, what they say of managed and editable skills, what the menu
// offers, and a click that changes what an agent loads on disk.
#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "Skills/skill_availability.h"
#include "library_fixture.h"
#include "library_lookups.h"
#include "model_world.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_window_shell/components.h"
#include "screenshot.h"

using library_lookups::listed;
using model_world::patience;
using model_world::World;
using ruroz::AgentToggle;
using ruroz::LibraryModel;
using ruroz::Skill;
using ruroz::SkillAvailabilityControls;
using ruroz::SkillAvailabilityMenu;
namespace fs = std::filesystem;

namespace {

AgentToggle* toggle(const QWidget& controls, const char* agent) {
  return controls.findChild<AgentToggle*>(QStringLiteral("agentButton") + agent);
}

QString visibleText(const QWidget& controls, const char* name) {
  const auto* label = controls.findChild<QLabel*>(name);
  return label && label->isVisibleTo(&controls) ? label->text() : QString();
}

// Whether the form shows its child of this name: the form keeps its
// controls and hides those that do not apply.
bool shownIn(const QWidget& controls, const char* name) {
  const auto* child = controls.findChild<QWidget*>(name);
  return child && child->isVisibleTo(&controls);
}

QStringList badges(const QWidget& controls) {
  QStringList out;
  for (const auto* badge : controls.findChildren<ruroz::AgentBadge*>()) out << badge->accessibleName();
  return out;
}

// The menu's items by object name, as they stand once pending updates ran.
QAction* menuAction(QMenu& menu, const char* name) {
  QCoreApplication::processEvents();
  return menu.findChild<QAction*>(name);
}

// Codex loads every shared skill unless its configuration turns it off.
bool codexSwitchedOff(const fs::path& home, const fs::path& skillMD) {
  const fs::path config = home / ".codex/config.toml";
  if (!fs::exists(config)) return false;
  const std::string text = real_host::read_file(config);
  const auto at = text.find("\"" + skillMD.string() + "\"");
  if (at == std::string::npos) return false;
  const std::string entry = text.substr(at, text.find("[[", at) - at);
  return entry.find("enabled = false") != std::string::npos;
}

bool changeEnded(const LibraryModel& model) {
  return QTest::qWaitFor([&] { return !model.changingAvailability() && !model.scanInFlight(); }, patience);
}

}  // namespace

class AvailabilityTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;

  // The fixture listed by the real host (or by none), the project known to
  // the settings; false when the host did not answer or list.
  bool listedModel(World::Host host = World::Host::real) {
    if (host == World::Host::real && !world.starter && !world.startHost()) return false;
    auto& model = world.makeModel(host);
    auto settings = model.settings();
    settings.projects = {paths.project.string()};
    model.setSettings(std::move(settings));
    return host == World::Host::none || world.refreshed();
  }

 private slots:
  void init() {
    world.setUp();
    paths = library_fixture::write(world);
  }
  void cleanup() { world.tearDown(); }

  // Any running change locks every skill's controls; only the changing
  // skill shows that it is busy. A skill in no shared folder is locked too.
  void lockedWhileAnyChangeRuns() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    const Skill deploy = listed(model, paths.deploy);
    const Skill claudeOnly = listed(model, paths.claudeOnly);
    SkillAvailabilityControls deployControls(model, deploy);
    SkillAvailabilityControls claudeOnlyControls(model, claudeOnly);
    SkillAvailabilityMenu deployMenu(model, deploy);
    SkillAvailabilityMenu claudeOnlyMenu(model, claudeOnly);
    struct Case {
      const char* name;
      std::optional<std::string> changing;
      bool deployLocked, deployBusy;
    };
    const Case cases[] = {
        {"nothing runs", std::nullopt, false, false},
        {"this skill changes", deploy.id(), true, true},
        {"another skill changes", paths.projectOnly.string(), true, false},
    };
    for (const auto& c : cases) {
      model.setChangingAvailability(c.changing);
      QCoreApplication::processEvents();  // the old forms go
      for (const char* agent : {"Claude", "Codex"}) {
        QVERIFY2(toggle(deployControls, agent)->isEnabled() == !c.deployLocked, c.name);
        QVERIFY2(!toggle(claudeOnlyControls, agent)->isEnabled(), c.name);
      }
      QVERIFY2(shownIn(deployControls, "busyIndicator") == c.deployBusy, c.name);
      QVERIFY2(!shownIn(claudeOnlyControls, "busyIndicator"), c.name);
      QVERIFY2(menuAction(deployMenu, "availableInAction")->isEnabled() == !c.deployLocked, c.name);
      QVERIFY2(!menuAction(claudeOnlyMenu, "availableInAction")->isEnabled(), c.name);
      // The link to a shared folder is never locked.
      auto* link = claudeOnlyControls.findChild<QPushButton*>("useWithBoth");
      QVERIFY2(link && shownIn(claudeOnlyControls, "useWithBoth") && link->isEnabled(), c.name);
      QVERIFY2(!shownIn(deployControls, "useWithBoth"), c.name);
    }
    model.setChangingAvailability(std::nullopt);
  }

  // What each form says of a skill, by the skill's kind and agents.
  void captionsByState() {
    QVERIFY(listedModel(World::Host::none));
    auto& model = *world.model;
    const auto make = [](const fs::path& file, std::set<std::string> agents, bool managed) {
      Skill skill;
      skill.file = file;
      skill.name = "Deploy";
      skill.agents = std::move(agents);
      skill.managed = managed;
      skill.scopes = {"User"};
      return skill;
    };
    struct Case {
      const char* name;
      Skill skill;
      QString form;
      QStringList badges;
      QString notActive;
      QString caption;
      bool link = false;
    };
    const std::string plugin = ".claude/plugins/cache/acme/alpha/1.2.0/skills/deploy/SKILL.md";
    const Case cases[] = {
        {"built in, both agents", make(paths.builtIn, {"Codex", "Claude"}, true), "managedForm",
         {"Claude", "Codex"}, "", SkillAvailabilityControls::kAgentControlled},
        {"built in, no agents", make(paths.builtIn, {}, true), "managedForm", {},
         SkillAvailabilityControls::kNotActive, SkillAvailabilityControls::kAgentControlled},
        {"a plugin's", make(world.sandbox.library / plugin, {"Claude"}, true), "managedForm", {"Claude"}, "",
         SkillAvailabilityControls::kPluginControlled},
        {"shared, no agents", make(paths.deploy, {}, false), "editableForm", {"Claude", "Codex"}, "",
         SkillAvailabilityControls::kKept},
        {"shared, one agent", make(paths.deploy, {"Codex"}, false), "editableForm", {"Claude", "Codex"}, "",
         SkillAvailabilityControls::kRestart},
        {"shared, both agents", make(paths.deploy, {"Claude", "Codex"}, false), "editableForm",
         {"Claude", "Codex"}, "", SkillAvailabilityControls::kRestart},
        {"in no shared folder", make(paths.claudeOnly, {"Claude"}, false), "editableForm", {"Claude", "Codex"}, "",
         "", true},
    };
    for (const auto& c : cases) {
      SkillAvailabilityControls controls(model, c.skill);
      QVERIFY2(controls.findChild<QWidget*>(c.form), c.name);
      QCOMPARE(visibleText(controls, "availableIn"), QStringLiteral("Available in"));
      QCOMPARE(badges(controls), c.badges);
      QCOMPARE(visibleText(controls, "notActive"), c.notActive);
      QCOMPARE(visibleText(controls, "caption"), c.caption);
      QVERIFY2(shownIn(controls, "useWithBoth") == c.link, c.name);
      if (c.link)
        QCOMPARE(controls.findChild<QPushButton*>("useWithBoth")->text(), QStringLiteral("Use with Claude and Codex\u2026"));
    }
  }

  // Managed skills get one disabled line; only a project-only skill can be
  // copied into the user library.
  void menuContents() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    struct Case {
      const char* name;
      fs::path file;
      QStringList items;  // top-level texts, a submenu by its title
      QStringList checked;
    };
    Skill projectAndUser = listed(model, paths.deploy);
    projectAndUser.scopes = {"Project", "User"};
    const Case cases[] = {
        {"a plugin's copy", paths.pluginDeploy, {"Availability managed by plugin"}, {}},
        {"a built-in skill", paths.builtIn, {"Availability managed by agent"}, {}},
        {"a user skill", paths.deploy, {"Available in"}, {"Codex"}},
        {"a skill in no shared folder", paths.claudeOnly, {"Available in"}, {"Claude"}},
    };
    for (const auto& c : cases) {
      SkillAvailabilityMenu menu(model, listed(model, c.file));
      QStringList items, checked;
      for (QAction* action : menu.actions()) {
        items << action->text();
        if (action->menu() == nullptr) QVERIFY2(!action->isEnabled(), c.name);
      }
      QCOMPARE(items, c.items);
      if (auto* agents = menu.findChild<QMenu*>("availableInMenu")) {
        QStringList names;
        for (QAction* action : agents->actions()) {
          names << action->text();
          if (action->isChecked()) checked << action->text();
        }
        QCOMPARE(names, (QStringList{"Claude", "Codex"}));
      }
      QCOMPARE(checked, c.checked);
    }

    // The project's own skills: the copy is offered only without a user copy.
    model.setProject(paths.project.string());
    QVERIFY(world.refreshed());
    SkillAvailabilityMenu projectOnly(model, listed(model, paths.projectOnly));
    QCOMPARE(projectOnly.actions().size(), 2);
    QAction* copy = menuAction(projectOnly, "copyToUserLibrary");
    QVERIFY(copy && copy->isEnabled());
    QCOMPARE(copy->text(), QStringLiteral("Copy to User Library\u2026"));
    QCOMPARE(copy->property("symbol").toString(), QStringLiteral("person.crop.circle.badge.plus"));
    SkillAvailabilityMenu both(model, projectAndUser);
    QVERIFY(!menuAction(both, "copyToUserLibrary"));

    // The command reaches the model's copy, which first asks.
    world.prompts->answer("Cancel");
    copy->trigger();
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QCOMPARE(world.prompts->alerts.front().message, std::string("Copy Project Notes to User Library?"));
    QVERIFY(!model.changingAvailability());
  }

  // Without a host client the copy says the app's host program is missing.
  void copyWithoutAHost() {
    QVERIFY(listedModel(World::Host::none));
    auto& model = *world.model;
    Skill skill;
    skill.file = paths.projectOnly;
    skill.name = "Project Notes";
    skill.scopes = {"Project"};
    SkillAvailabilityMenu menu(model, skill);
    menuAction(menu, "copyToUserLibrary")->trigger();
    QVERIFY(model.hostNeedsReinstall());
    QVERIFY(model.hostFailure());
    QVERIFY(world.prompts->alerts.empty());
  }

  void linkOpensTheOrganiseSheet() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    const Skill claudeOnly = listed(model, paths.claudeOnly);
    SkillAvailabilityControls controls(model, claudeOnly);
    QTest::mouseClick(controls.findChild<QPushButton*>("useWithBoth"), Qt::LeftButton);
    QCOMPARE(model.organiseSkill(), std::optional(claudeOnly));
  }

  // A real click on the Codex button turns Codex off for the shared Deploy,
  // and the menu's item turns it on again: the Codex configuration on disk
  // follows, and so do the button's texts and the menu's tick.
  void clickChangesTheAgentOnDisk() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    const fs::path home = world.sandbox.library;
    SkillAvailabilityControls controls(model, listed(model, paths.deploy));
    SkillAvailabilityMenu menu(model, listed(model, paths.deploy));
    controls.show();
    QVERIFY(QTest::qWaitForWindowExposed(&controls));
    QVERIFY(!codexSwitchedOff(home, paths.deploy));
    shot(controls, "AvailabilityTest", "editable");

    enum class Via { mouse, menu, accessibility };
    struct Step {
      bool on;  // before the change
      const char* tip;
      Via via;
    };
    const Step steps[] = {
        {true, "Disable Codex for this skill", Via::mouse},
        {false, "Enable Codex for this skill", Via::menu},
        // A screen reader's toggle action does what a click does.
        {true, "Disable Codex for this skill", Via::accessibility},
        {false, "Enable Codex for this skill", Via::accessibility},
    };
    for (const auto& s : steps) {
      AgentToggle* codex = toggle(controls, "Codex");
      QCOMPARE(codex->isOn(), s.on);
      QCOMPARE(codex->accessibleName(), QStringLiteral("Codex"));
      QCOMPARE(codex->toolTip(), QString::fromUtf8(s.tip));
      // A screen reader hears the state as a check box's, and the tooltip as
      // the hint, not the state as a text.
      QAccessibleInterface* reading = QAccessible::queryAccessibleInterface(codex);
      QVERIFY(reading && reading->state().checkable);
      QCOMPARE(reading->role(), QAccessible::CheckBox);
      QCOMPARE(bool(reading->state().checked), s.on);
      QCOMPARE(reading->text(QAccessible::Description), codex->toolTip());
      QAction* menuItem = menuAction(menu, "availableCodex");
      QCOMPARE(menuItem->isChecked(), s.on);
      switch (s.via) {
        case Via::menu: menuItem->trigger(); break;
        case Via::mouse: QTest::mouseClick(codex, Qt::LeftButton); break;
        case Via::accessibility:
          QVERIFY(reading->actionInterface());
          reading->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
          // The mark follows the library's answer, not the action.
          QCOMPARE(codex->isChecked(), s.on);
          break;
      }
      QCOMPARE(model.changingAvailability(), std::optional(paths.deploy.string()));
      QCoreApplication::processEvents();
      QVERIFY(shownIn(controls, "busyIndicator"));
      QVERIFY(changeEnded(model));
      QVERIFY2(!model.error(), model.error().value_or("").c_str());
      QCOMPARE(codexSwitchedOff(home, paths.deploy), s.on);
      QCOMPARE(listed(model, paths.deploy).agents.contains("Codex"), !s.on);
      QCoreApplication::processEvents();
    }
    QVERIFY(toggle(controls, "Codex")->isChecked());
    QVERIFY(menuAction(menu, "availableCodex")->isChecked());
  }

  void screenshots() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    SkillAvailabilityControls managed(model, listed(model, paths.pluginDeploy));
    managed.resize(560, managed.sizeHint().height());
    managed.show();
    QVERIFY(QTest::qWaitForWindowExposed(&managed));
    shot(managed, "AvailabilityTest", "managed-plugin");

    SkillAvailabilityControls locked(model, listed(model, paths.claudeOnly));
    locked.resize(560, locked.sizeHint().height());
    locked.show();
    QVERIFY(QTest::qWaitForWindowExposed(&locked));
    shot(locked, "AvailabilityTest", "no-shared-folder");

    SkillAvailabilityControls busy(model, listed(model, paths.deploy));
    model.setChangingAvailability(paths.deploy.string());
    QCoreApplication::processEvents();
    busy.resize(560, busy.sizeHint().height());
    busy.show();
    QVERIFY(QTest::qWaitForWindowExposed(&busy));
    shot(busy, "AvailabilityTest", "busy");
    model.setChangingAvailability(std::nullopt);
  }
};

RUROZ_TEST(AvailabilityTest)
#include "availability_test.moc"
