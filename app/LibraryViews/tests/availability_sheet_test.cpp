// The Agent Availability sheet over the model and a real host: the switches
// start from the skill's agents; "Apply Changes" sends both switches in one
// call, with the user or the project scope, and closes once the host took
// them; a skill in no shared folder, a host refusal and a missing host keep
// the sheet open; Cancel, Escape and Return send nothing.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "Sheets/availability_view.h"
#include "library_fixture.h"
#include "library_lookups.h"
#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"

using library_lookups::button;
using library_lookups::listed;
using model_world::patience;
using model_world::World;
using ruroz::AvailabilityView;
using ruroz::HostLibrary;
using ruroz::JSONValue;
using ruroz::LibraryModel;
using ruroz::Skill;
namespace fs = std::filesystem;

namespace {

QAbstractButton* agentSwitch(const AvailabilityView& view, const char* agent) {
  return view.findChild<QAbstractButton*>(QStringLiteral("availability") + agent);
}

QLabel* errorLine(const AvailabilityView& view) { return view.findChild<QLabel*>("availabilityError"); }

// The sheet's outcome: none while it is open.
struct Watch {
  std::optional<int> result;
  explicit Watch(AvailabilityView& view) {
    QObject::connect(&view, &QDialog::finished, &view, [this](int r) { result = r; });
  }
};

bool sheetShown(AvailabilityView& view) {
  view.show();
  return QTest::qWaitForWindowExposed(&view);
}

}  // namespace

class AvailabilitySheetTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;

  // The fixture listed by the real host with the project in the settings
  // and shown (so its skills are listed too), or by no host at all.
  bool listedModel(World::Host host = World::Host::real) {
    if (host == World::Host::real && !world.startHost()) return false;
    auto& model = world.makeModel(host);
    auto settings = model.settings();
    settings.projects = {paths.project.string()};
    model.setSettings(std::move(settings));
    model.setProject(paths.project.string());
    return host == World::Host::none || world.refreshed();
  }

  // The library.agents.set requests sent so far.
  std::vector<JSONValue> agentRequests() {
    std::vector<JSONValue> out;
    for (const auto& [method, params] : world.relay->requests())
      if (method == "library.agents.set") out.push_back(params);
    return out;
  }

 private slots:
  void init() {
    world.setUp();
    paths = library_fixture::write(world);
  }
  void cleanup() { world.tearDown(); }

  void switchesStartFromTheSkillsAgents() {
    QVERIFY(listedModel(World::Host::none));
    struct Case {
      std::set<std::string> agents;
      bool claude, codex;
    };
    const Case cases[] = {{{"Claude"}, true, false}, {{}, false, false}, {{"Claude", "Codex"}, true, true}};
    for (const auto& c : cases) {
      Skill skill;
      skill.file = paths.deploy;
      skill.name = "Deploy";
      skill.agents = c.agents;
      AvailabilityView view(*world.model, skill);
      QCOMPARE(view.width(), AvailabilityView::kWidth);
      QCOMPARE(agentSwitch(view, "Claude")->isChecked(), c.claude);
      QCOMPARE(agentSwitch(view, "Codex")->isChecked(), c.codex);
      QCOMPARE(agentSwitch(view, "Claude")->accessibleName(), QString("Claude"));
      QVERIFY(errorLine(view)->isHidden());
    }
  }

  // The switches as set when "Apply Changes" is pressed go in one call: a
  // user-library skill without a project, a project skill with its project,
  // both off as an empty list. The sheet closes and the listing follows.
  void applySendsBothSwitchesWithTheScope() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    struct Case {
      const char* name;
      fs::path file;
      bool claude, codex;
      JSONValue agents;
      std::optional<fs::path> project;
      std::set<std::string> listedAgents;
    };
    const Case cases[] = {
        {"user skill, Claude only", paths.deploy, true, false, JSONValue::array({"claude"}), std::nullopt, {"Claude"}},
        {"project skill, Codex only",
         paths.projectOnly,
         false,
         true,
         JSONValue::array({"codex"}),
         paths.project,
         {"Codex"}},
        {"user skill, both off", paths.deploy, false, false, JSONValue::array({}), std::nullopt, {}},
    };
    for (const auto& c : cases) {
      world.relay->clear();
      AvailabilityView view(model, listed(model, c.file));
      Watch watch(view);
      QVERIFY2(sheetShown(view), c.name);
      // Flipped only up to the press; the call carries both.
      if (agentSwitch(view, "Claude")->isChecked() != c.claude)
        QTest::mouseClick(agentSwitch(view, "Claude"), Qt::LeftButton);
      if (agentSwitch(view, "Codex")->isChecked() != c.codex)
        QTest::mouseClick(agentSwitch(view, "Codex"), Qt::LeftButton);
      QTest::mouseClick(button(view, "applyAvailability"), Qt::LeftButton);
      QVERIFY2(QTest::qWaitFor([&] { return watch.result.has_value(); }, patience), c.name);
      QCOMPARE(*watch.result, int(QDialog::Accepted));
      QVERIFY2(world.settle(), c.name);

      const auto sent = agentRequests();
      QCOMPARE(sent.size(), std::size_t(1));
      QVERIFY2(sent[0]["agents"] == c.agents, c.name);
      QCOMPARE(sent[0]["scope"].string(), std::optional<std::string>(c.project ? "project" : "user"));
      QCOMPARE(sent[0]["project"].string(),
               c.project ? std::optional(c.project->string()) : std::optional<std::string>());
      QCOMPARE(listed(model, c.file).agents, c.listedAgents);
    }
  }

  // A skill in no shared folder gets the Organise Skill text and sends
  // nothing; a refusal by the host keeps the sheet and the switches, and a
  // second press tries again.
  void refusalsKeepTheSheetOpen() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    world.relay->clear();
    {
      AvailabilityView view(model, listed(model, paths.claudeOnly));
      Watch watch(view);
      QVERIFY(sheetShown(view));
      QTest::mouseClick(button(view, "applyAvailability"), Qt::LeftButton);
      QCOMPARE(errorLine(view)->text(), QString(AvailabilityView::kOrganiseFirst));
      QVERIFY(errorLine(view)->isVisible());
      QCOMPARE(errorLine(view)->palette().color(QPalette::WindowText), QColor(Qt::red));
      QVERIFY(!watch.result);
      shot(view, "AvailabilitySheetTest", "organise-first");
    }
    QVERIFY(agentRequests().empty());

    // The skill's agents changed behind the listing: the host refuses the
    // stale fingerprint.
    AvailabilityView view(model, listed(model, paths.deploy));
    Watch watch(view);
    QVERIFY(sheetShown(view));
    QVERIFY(HostLibrary(*world.starter)
                .setAgents(model.hostRecords().at(paths.deploy.string()), true, false, std::nullopt));
    QTest::mouseClick(agentSwitch(view, "Claude"), Qt::LeftButton);
    const bool claude = agentSwitch(view, "Claude")->isChecked();
    QTest::mouseClick(button(view, "applyAvailability"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return errorLine(view)->isVisible(); }, patience));
    QCOMPARE(errorLine(view)->text().toStdString(), ruroz::EngineError::hostMessage("review_stale"));
    QVERIFY(!watch.result);
    QCOMPARE(agentSwitch(view, "Claude")->isChecked(), claude);
    QVERIFY(!model.scanInFlight());
    shot(view, "AvailabilitySheetTest", "refused");
    QTest::mouseClick(button(view, "applyAvailability"), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return agentRequests().size() == 2; }, patience));
  }

  // Cancel and Escape close the sheet unanswered; Return does nothing.
  void cancelEscapeAndReturnSendNothing() {
    QVERIFY(listedModel());
    auto& model = *world.model;
    world.relay->clear();
    {
      AvailabilityView view(model, listed(model, paths.deploy));
      Watch watch(view);
      QVERIFY(sheetShown(view));
      shot(view, "AvailabilitySheetTest", "open");
      QTest::mouseClick(agentSwitch(view, "Codex"), Qt::LeftButton);
      QTest::keyClick(agentSwitch(view, "Codex"), Qt::Key_Return);
      QTest::keyClick(agentSwitch(view, "Codex"), Qt::Key_Enter);
      QTest::qWait(50);
      QVERIFY(!watch.result);
      // Escape presses "Cancel", which answers a moment later.
      QTest::keyClick(agentSwitch(view, "Codex"), Qt::Key_Escape);
      QTRY_COMPARE(watch.result, std::optional(int(QDialog::Rejected)));
    }
    {
      AvailabilityView view(model, listed(model, paths.deploy));
      Watch watch(view);
      QVERIFY(sheetShown(view));
      QTest::mouseClick(button(view, "cancelButton"), Qt::LeftButton);
      QCOMPARE(watch.result, std::optional(int(QDialog::Rejected)));
    }
    QTest::qWait(50);
    QVERIFY(agentRequests().empty());
  }

  // Without a host client the window shows its host failure; the sheet
  // stays open and says nothing of its own.
  void withoutAHostTheWindowSaysSo() {
    QVERIFY(listedModel(World::Host::none));
    auto& model = *world.model;
    Skill skill;
    skill.file = paths.deploy;
    skill.name = "Deploy";
    AvailabilityView view(model, skill);
    Watch watch(view);
    QVERIFY(sheetShown(view));
    QTest::mouseClick(button(view, "applyAvailability"), Qt::LeftButton);
    QVERIFY(model.hostFailure());
    QVERIFY(model.hostNeedsReinstall());
    QVERIFY(errorLine(view)->isHidden());
    QVERIFY(!watch.result);
  }
};

RUROZ_TEST(AvailabilitySheetTest)
#include "availability_sheet_test.moc"
