// The sources views in the real window over the real host: the Plugins place
// disables a Claude plugin after a confirmation, a cached skill of that
// plugin opens its details from the skill's header, "Import from GitHub…"
// previews a folder from the GitHub stand-in and adds it, and a second start
// of the app with a shared skill link hands it to the running one, whose
// banner opens its review.
#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "GitHub/github_import_view.h"
#include "Plugins/plugin_details_view.h"
#include "Plugins/plugins_view.h"
#include "accessibility_events.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "window_harness.h"
#include "zevaved_testsupport/github_standin.h"
#include "zevaved_testsupport/helpers.h"

using zevaved_testsupport::GitHubEntry;
using zevaved_testsupport::read_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruroz_test::textOf;

namespace {

const std::string kImportedPDF =
    "---\nname: pdf\ndescription: Reads PDF files.\n---\n# PDF\nRead the whole file first.\n";
const std::string kLint = "---\nname: lint\ndescription: Checks code.\n---\nRun the linter.\n";

}  // namespace

class SourcesWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"SourcesWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  fs::path pluginFolder() const { return harness.home() / ".claude/plugins/cache/acme/tools/1.0"; }

  // The Claude tool lists one installed plugin at user scope, enabled or
  // not; a change of it takes `changeMs` before it answers.
  void claudeTool(bool enabled, int changeMs = 0) const {
    const auto installed = ruroz::JSONValue::object({{"id", "tools@acme"},
                                                     {"version", "1.0"},
                                                     {"scope", "user"},
                                                     {"enabled", enabled},
                                                     {"description", "Lints and formats code."},
                                                     {"installPath", pluginFolder().string()}});
    const std::string catalogue = ruroz::JSONValue::object({{"installed", ruroz::JSONValue::array({installed})},
                                                            {"available", ruroz::JSONValue::array({})}})
                                      .write()
                                      .value();
    auto respond = [](std::vector<std::string> args, ruroz::JSONValue::Object more) -> ruroz::JSONValue {
      ruroz::JSONValue::Array list;
      for (auto& a : args) list.push_back(ruroz::JSONValue(a));
      more["args"] = ruroz::JSONValue(std::move(list));
      return ruroz::JSONValue(std::move(more));
    };
    const ruroz::JSONValue control = ruroz::JSONValue::object(
        {{"responses", ruroz::JSONValue::array({
                           respond({"plugin", "list"}, {{"stdout", ruroz::JSONValue(catalogue)}}),
                           respond({"plugin", "marketplace"}, {{"stdout", ruroz::JSONValue("[]")}}),
                           respond({"plugin", "disable"}, {{"sleepMs", ruroz::JSONValue(changeMs)}}),
                       })}});
    zevaved_testsupport::write_file(harness.home() / ".agent-standin/claude.json", control.write().value());
  }
  bool toolRan(const std::string& words) const {
    return read_file(harness.home() / ".agent-standin/claude.runs").find(words) != std::string::npos;
  }
  ruroz::PluginsView* pluginsView() const {
    auto* found = harness.find<ruroz::PluginsView>("pluginsView");
    return found && found->isVisible() ? found : nullptr;
  }
  ruroz::GitHubImportView* importSheet() const {
    auto* found = harness.find<ruroz::GitHubImportView>("gitHubImport");
    return found && found->isVisible() ? found : nullptr;
  }
  // Triggers the item of the shown menu button's menu with this object name.
  bool chooseFromMenu(const QString& button, const QString& item) {
    auto* menuButton = harness.find<QToolButton>(button);
    if (!menuButton || !menuButton->isVisible() || !menuButton->isEnabled() || !menuButton->menu()) return false;
    emit menuButton->menu()->aboutToShow();
    for (QAction* action : menuButton->menu()->actions())
      if (action->objectName() == item && action->isEnabled()) {
        return harness.trigger(item);
      }
    return false;
  }

 private slots:
  void init() {
    // A session bus, which the accessibility bus a screen reader has needs.
    const QString failed = harness.setUp({.sessionBus = true, .gitHub = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    harness.gitHub().add_repository("octo", "skills");
    harness.gitHub().commit("octo", "skills", "main", {GitHubEntry::file("pdf/SKILL.md", kImportedPDF)});
    zevaved_testsupport::write_file(pluginFolder() / "README.md", "# Tools\n");
    zevaved_testsupport::write_file(pluginFolder() / "skills/lint/SKILL.md", kLint);
    claudeTool(true);
  }
  void cleanup() { harness.tearDown(); }

  // First: only a class's first test can turn the accessibility bridge on.
  void aPreviewThatCannotReachGitHubIsToldWhereTheFocusStays();
  void disableAPluginAndOpenACachedSkillsPlugin();
  void importFromGitHubAndReviewASharedLink();
};

void SourcesWindowTest::aPreviewThatCannotReachGitHubIsToldWhereTheFocusStays() {
  // GitHub where nothing answers, as when the computer is offline; the
  // harness put the stand-in's address here, and puts back the old one as
  // the test ends.
  qputenv("ZEVAVED_GITHUB_API_URL", "http://127.0.0.1:9");
  qputenv("ZEVAVED_GITHUB_RAW_URL", "http://127.0.0.1:9");
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  const QString notOn = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(notOn.isEmpty(), qPrintable(notOn));

  // "Preview Skill", pressed from the keys: the button keeps the focus through the download (not
  // Cancel), and the failure is told as it shows.
  QVERIFY(harness.waitFor([&] { return harness.trigger("importGitHubAction"); }));
  QVERIFY(harness.waitFor([&] { return importSheet() != nullptr; }));
  QVERIFY(harness.type("repository", "octo/skills"));
  QVERIFY(harness.type("folder", "pdf"));
  QVERIFY(harness.type("ref", "main"));
  ruroz_test::AccessibilityEvents heard;
  QWidget* primary = harness.find("primary");
  primary->setFocus(Qt::TabFocusReason);
  harness.pressOn(primary, QKeySequence(Qt::Key_Space));
  QVERIFY(harness.waitFor([&] { return importSheet()->loading(); }));
  QCOMPARE(primary->window()->focusWidget(), primary);
  QVERIFY(harness.waitFor([&] { return !importSheet()->loading() && importSheet()->error().has_value(); }, 60s));
  const QString error = QString::fromStdString(*importSheet()->error());
  QVERIFY2(error.contains(QString::fromUtf8("couldn\u2019t be reached")), qPrintable(error));
  QCOMPARE(primary->window()->focusWidget(), primary);
  const auto told = heard.of(QAccessible::ObjectShow, harness.find("error"));
  QVERIFY2(!told.empty() && told.back().name == error, qPrintable(heard.listing()));
  for (const auto& event : heard.events())
    QVERIFY2(event.type != QAccessible::Focus || event.object.data() == primary, qPrintable(heard.listing()));
  harness.shot("github-unreachable");
}

void SourcesWindowTest::disableAPluginAndOpenACachedSkillsPlugin() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // Plugins → the Claude plugin, enabled.
  QVERIFY(harness.waitFor([&] { return harness.trigger("goPlugins"); }));
  QVERIFY(harness.waitFor([&] { return pluginsView() && !pluginsView()->busy(); }, 60s));
  QVERIFY(harness.waitFor([&] { return harness.shown("pluginRow"); }, 60s));
  QCOMPARE(pluginsView()->plugins().size(), std::size_t(1));
  QVERIFY(pluginsView()->plugins()[0].enabled);
  harness.shot("plugins");

  // "Actions" → "Disable tools for Claude…" → "Confirm Disable".
  claudeTool(true, 2000);
  // The menu waits while the app's first update check runs.
  QVERIFY(harness.waitFor([&] { return chooseFromMenu("pluginActions", "disable"); }, 60s));
  QVERIFY(harness.waitFor([&] { return harness.shown("pluginConfirmation"); }));
  QCOMPARE(textOf(harness.find("confirm")), QString("Confirm Disable"));
  harness.shot("confirm-disable");
  // A plugin action does nothing while an update check runs, and the app may
  // start one (its catch-up after the listing) while the confirmation is open.
  QVERIFY(harness.waitFor([&] { return !model().checkingUpdates(); }, 60s));
  const QString notOn = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(notOn.isEmpty(), qPrintable(notOn));
  ruroz_test::AccessibilityEvents heard;
  QVERIFY(harness.click("confirm"));
  // While the tool works, it comes to list the plugin disabled.
  QVERIFY(harness.waitFor([&] { return toolRan("\"disable\""); }, 60s));
  claudeTool(false);
  QVERIFY(harness.waitFor([&] { return !pluginsView()->busy() && pluginsView()->message(); }, 60s));
  QVERIFY2(pluginsView()->message()->starts_with("Done."), pluginsView()->message()->c_str());
  // Told once, as its answer, where it shows.
  const auto toldDone = [&] {
    int count = 0;
    for (const auto& event : heard.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification &&
          event.name == QString::fromStdString(*pluginsView()->message()))
        ++count;
    return count;
  };
  QVERIFY2(harness.waitFor([&] { return toldDone() == 1; }, 5s), qPrintable(heard.listing()));
  harness.waitForAnswer();
  QCOMPARE(toldDone(), 1);
  QVERIFY(harness.waitFor([&] { return !pluginsView()->plugins().empty() && !pluginsView()->plugins()[0].enabled; }));
  QVERIFY(harness.waitFor([&] {
    for (QLabel* label : harness.find("pluginRow")->findChildren<QLabel*>())
      if (label->isVisible() && label->text().contains("Disabled")) return true;
    return false;
  }));
  harness.shot("disabled");

  // Skills → the plugin's cached skill → its header's plugin link → the details.
  const std::string lint = (pluginFolder() / "skills/lint/SKILL.md").string();
  model().setStatusFilter(std::string(ruroz::LibraryModel::allOnDisk));
  QVERIFY(harness.trigger("skillsAction"));
  QVERIFY(harness.waitFor(
      [&] {
        for (const auto& s : model().skills())
          if (s.id() == lint) {
            model().select(s.id());
            return model().selection() == std::optional<std::string>(lint);
          }
        return false;
      },
      60s));
  QVERIFY(harness.waitFor([&] { return harness.click("originPill"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("pluginDetails"); }, 60s));
  auto* details = harness.find<ruroz::PluginDetailsView>("pluginDetails");
  QVERIFY(harness.waitFor([&] { return !details->loading(); }, 60s));
  QCOMPARE(details->shown().selector, std::string("tools@acme"));
  harness.shot("plugin-details");
  QVERIFY(harness.click("done"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("pluginDetails"); }));
}

void SourcesWindowTest::importFromGitHubAndReviewASharedLink() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // The toolbar's Add menu → "Import from GitHub…" → a preview from the stand-in.
  QVERIFY(harness.waitFor([&] { return harness.trigger("importGitHubAction"); }));
  QVERIFY(harness.waitFor([&] { return importSheet() != nullptr; }));
  QVERIFY(harness.type("repository", "octo/skills"));
  QVERIFY(harness.type("folder", "pdf"));
  QVERIFY(harness.type("ref", "main"));
  QVERIFY(harness.click("primary"));
  QVERIFY2(harness.waitFor([&] { return importSheet()->preview().has_value() && !importSheet()->loading(); }, 60s),
           importSheet()->error().value_or("no error").c_str());
  QCOMPARE(textOf(harness.find("primary")), QString("Add Skill"));
  harness.shot("github-preview");

  // "Add Skill" → the new skill, selected in the library.
  const fs::path added = harness.home() / ".agents/skills/pdf/SKILL.md";
  QVERIFY(harness.click("primary"));
  QVERIFY(harness.waitFor([&] { return !importSheet(); }, 60s));
  QCOMPARE(read_file(added), kImportedPDF);
  QVERIFY(harness.waitFor([&] { return model().selection() == std::optional<std::string>(added.string()); }, 60s));
  harness.shot("github-added");

  // A second start with a shared skill link hands it to this one, which
  // opens its review with the link's fields.
  const QString link =
      QStringLiteral("zevaved://skill?v=1&repository=https://github.com/octo/skills&folder=pdf&ref=main");
  auto second = ruroz::RurozApp::create({QStringLiteral("Ruroz"), QStringLiteral("--library-home"),
                                         QString::fromStdString(harness.home().string()), link});
  QVERIFY2(second.has_value() && !*second, second ? "a second copy started" : qPrintable(second.error()));
  QVERIFY(harness.waitFor([&] { return model().pendingSharedSkill().has_value(); }, 60s));
  harness.shot("shared-banner");
  QVERIFY(harness.waitFor([&] { return harness.click("reviewSkill"); }));
  QVERIFY(harness.waitFor([&] { return importSheet() && importSheet()->shared(); }, 60s));
  auto* repository = importSheet()->findChild<QLineEdit*>("repository");
  QVERIFY(repository);
  QCOMPARE(repository->text(), QString("https://github.com/octo/skills"));
  QCOMPARE(importSheet()->findChild<QLineEdit*>("folder")->text(), QString("pdf"));
  QVERIFY(!repository->isEnabled());
  harness.shot("shared-review");
  QVERIFY(harness.click("cancel"));
  QVERIFY(harness.waitFor([&] { return !importSheet(); }));
}

RUROZ_TEST(SourcesWindowTest)
#include "sources_window_test.moc"
