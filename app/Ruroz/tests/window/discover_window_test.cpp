// The Discover pane in the real window over the real host: its sections
// chosen from the keyboard, each heard as a chosen radio button that names
// the page it shows; a featured skill of a built-in repository, served by
// the GitHub stand-in, is previewed as the host reviews it and added to the
// library; the community directory
// opens a person's release for review; and the Plugins page's catalogue
// installs a marketplace plugin into Claude after its confirmation.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <string>
#include <vector>

#include "accessibility_events.h"
#include "discovery_view.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "window_harness.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/github_standin.h"
#include "zevaved_testsupport/helpers.h"

using zevaved_testsupport::GitHubEntry;
using zevaved_testsupport::read_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruroz_test::textOf;

namespace {

const std::string kFeaturedPDF =
    "---\nname: pdf\ndescription: Reads, fills and creates PDF documents.\nlicense: MIT\n---\n"
    "# PDF\n\nRead the whole file before changing it.\n";

std::string skillDocument(const std::string& name) {
  return "---\nname: " + name + "\ndescription: About " + name + ".\n---\n# " + name + "\n";
}

}  // namespace

class DiscoverWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"DiscoverWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  // The shown pane of the Discover place, or the Plugins page's catalogue.
  ruroz::DiscoveryView* pane(const char* name) const {
    auto* found = harness.find<ruroz::DiscoveryView>(name);
    return found && found->isVisible() ? found : nullptr;
  }

  // The four built-in repositories on the stand-in, each with its featured
  // skills' folders.
  void publishBuiltIns() const {
    auto& github = harness.gitHub();
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> repositories{
        {"anthropics/skills", {{"skills/pdf", ""}, {"skills/skill-creator", "skill-creator"}}},
        {"openai/skills", {{"skills/review", "review"}}},
        {"vercel-labs/agent-skills", {{"skills/react-best-practices", "react-best-practices"}}},
        {"huggingface/skills", {{"skills/hugging-face-datasets", "hugging-face-datasets"}}},
    };
    for (const auto& [ownerName, folders] : repositories) {
      const auto slash = ownerName.find('/');
      const std::string owner = ownerName.substr(0, slash), name = ownerName.substr(slash + 1);
      github.add_repository(owner, name);
      std::vector<GitHubEntry> entries;
      for (const auto& [folder, skill] : folders)
        entries.push_back(GitHubEntry::file(folder + "/SKILL.md", skill.empty() ? kFeaturedPDF : skillDocument(skill)));
      github.commit(owner, name, "HEAD", entries);
    }
  }

  // The Claude tool lists `installed` plugins and one available plugin of
  // the marketplace "acme"; an install answers at once.
  void claudeTool(bool installed) const {
    using ruroz::JSONValue;
    JSONValue::Array listed;
    if (installed)
      listed.push_back(JSONValue::object({{"id", "format@acme"},
                                          {"version", "1.0"},
                                          {"scope", "user"},
                                          {"enabled", true},
                                          {"description", "Formats code before review."}}));
    JSONValue::Array available{JSONValue::object(
        {{"pluginId", "format@acme"}, {"name", "format"}, {"description", "Formats code before review."}})};
    const std::string catalogue =
        JSONValue::object({{"installed", JSONValue(std::move(listed))}, {"available", JSONValue(std::move(available))}})
            .write()
            .value();
    const JSONValue control = JSONValue::object(
        {{"responses", JSONValue::array({
                           JSONValue::object({{"args", JSONValue::array({"plugin", "list"})}, {"stdout", catalogue}}),
                           JSONValue::object({{"args", JSONValue::array({"plugin", "marketplace"})}, {"stdout", "[]"}}),
                           JSONValue::object({{"args", JSONValue::array({"plugin", "install"})}, {"stdout", "{}"}}),
                       })}});
    zevaved_testsupport::write_file(harness.home() / ".agent-standin/claude.json", control.write().value());
  }
  bool toolRan(const std::string& words) const {
    return read_file(harness.home() / ".agent-standin/claude.runs").find(words) != std::string::npos;
  }

 private slots:
  void init() {
    const QString failed = harness.setUp({.cloud = true, .gitHub = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    publishBuiltIns();
    claudeTool(false);
  }
  void cleanup() { harness.tearDown(); }

  void previewAndAddARepositorySkill();
  void reviewAPublicSkillFromTheDirectory();
  void installAPluginFromTheCatalogue();
};

void DiscoverWindowTest::previewAndAddARepositorySkill() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // Discover's sections chosen with Space, as a keyboard user does, last
  // Repositories: a screen reader hears which section is chosen and, from
  // the page's name, which page shows.
  QVERIFY(harness.waitFor([&] { return harness.clickRow("sidebarList", QString("discover")); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("discoverSection"); }));
  const QString off = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(off.isEmpty(), qPrintable(off));
  QWidget* sections = harness.find("discoverSections");
  // Community shows first.
  const QStringList segments{"published", "community", "repositories"};
  for (const QString& chosen : segments) {
    ruroz_test::AccessibilityEvents heard;
    auto* segment = harness.find<QAbstractButton>(chosen);
    segment->setFocus(Qt::TabFocusReason);
    harness.pressOn(segment, QKeySequence(Qt::Key_Space));
    QVERIFY(harness.waitFor([&] { return segment->isChecked(); }));
    for (const QString& name : segments) {
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(harness.find(name));
      QCOMPARE(read->role(), QAccessible::RadioButton);
      QCOMPARE(bool(read->state().checked), name == chosen);
    }
    QCOMPARE(sections->accessibleName(), segment->text());
    const auto renamed = heard.of(QAccessible::NameChanged, sections);
    QVERIFY2(!renamed.empty() && renamed.back().name == segment->text(), qPrintable(heard.listing()));
  }
  // The repositories section's heading, no Tab stop, is heard with the
  // segment that shows it.
  QAccessibleInterface* repositories = QAccessible::queryAccessibleInterface(harness.find("repositories"));
  QCOMPARE(repositories->text(QAccessible::Description), QString("Skills from repositories"));
  QVERIFY(harness.waitFor([&] { return pane("discoverPane") != nullptr; }));
  const std::string id = "skill:https://github.com/anthropics/skills/skills/pdf";
  QVERIFY(harness.waitFor([&] { return !pane("discoverPane")->catalogue().refreshing(); }, 60s));
  const auto& errors = pane("discoverPane")->catalogue().errors();
  QVERIFY2(errors.empty(), errors.empty() ? "" : errors.front().c_str());
  harness.shot("repositories");

  // The PDF skill → its preview, as the host reviewed it.
  QVERIFY(harness.waitFor([&] { return harness.clickRow("catalogueList", QString::fromStdString(id)); }));
  auto* view = pane("discoverPane");
  QVERIFY2(harness.waitFor([&] { return view->selection().preview.has_value() && !view->selection().loading; }, 60s),
           view->selection().error.value_or("no error").c_str());
  QVERIFY(harness.waitFor([&] { return harness.texts("installButton").contains("Add Skill"); }));
  harness.shot("preview");

  // "Add Skill" → the skill in the library for both agents, selected.
  QVERIFY(harness.click("installButton"));
  QVERIFY2(harness.waitFor([&] { return view->selection().message.has_value(); }, 60s),
           view->selection().error.value_or("no error").c_str());
  QCOMPARE(*view->selection().message, std::string("Added to User Library for Claude and Codex."));
  const fs::path added = harness.home() / ".agents/skills/pdf/SKILL.md";
  QCOMPARE(read_file(added), kFeaturedPDF);
  QVERIFY(harness.waitFor([&] { return harness.texts("installButton").contains("In Your Library"); }, 60s));
  harness.shot("added");

  // The Source box changed from the keyboard, again and again: each new
  // source is heard on the box, which keeps the focus; the list's rows,
  // refilled behind it, tell no focus of their own.
  auto* source = harness.find("sourcePicker");
  QWidget* list = harness.find("catalogueList");
  source->setFocus(Qt::TabFocusReason);
  QVERIFY(harness.waitFor([&] { return QApplication::focusWidget() == source; }));
  for (int change = 0; change < 3; ++change) {
    ruroz_test::AccessibilityEvents heard;
    harness.pressOn(source, QKeySequence(Qt::Key_Down));
    harness.waitFor([] { return false; }, 300ms);
    QCOMPARE(QApplication::focusWidget(), source);
    QVERIFY2(heard.of(QAccessible::Focus, list).empty(), qPrintable(heard.listing()));
  }
  harness.shot("source-changed");

  // GitHub failing every preview: arrowing through the rows shows the
  // failure on each and tells it once, the list's state, not at every row.
  for (const char* repository : {"anthropics/skills", "openai/skills", "vercel-labs/agent-skills", "huggingface/skills"})
    harness.gitHub().add_fault(std::string("/repos/") + repository + "/commits/HEAD", 50,
                               zevaved_testsupport::Fault{.reply = {.status = 503}});
  // Every source's rows again.
  auto* sources = qobject_cast<QComboBox*>(source);
  QVERIFY(sources);
  auto* rows = qobject_cast<QAbstractItemView*>(list);
  QVERIFY(harness.waitFor([&] {
    // The keys choose, as the box's own choosing does.
    harness.pressOn(sources, QKeySequence(Qt::Key_Home));
    for (int index = 0; index < sources->count() && rows->model()->rowCount() < 2; ++index) {
      harness.waitFor([] { return false; }, 300ms);
      if (rows->model()->rowCount() < 2) harness.pressOn(sources, QKeySequence(Qt::Key_Down));
    }
    return rows->model()->rowCount() >= 2;
  }));
  rows->setCurrentIndex(rows->model()->index(0, 0));
  QVERIFY(harness.waitFor([&] { return view->selection().error.has_value() && !view->selection().loading; }, 30s));
  list->setFocus(Qt::TabFocusReason);
  QVERIFY(harness.waitFor([&] { return QApplication::focusWidget() == list; }));
  ruroz_test::AccessibilityEvents arrowed;
  QStringList failures;
  const auto toldFailures = [&] {
    QStringList told;
    for (const auto& event : arrowed.events())
      if (event.type == QAccessible::ObjectShow && event.role == QAccessible::Notification &&
          event.object == harness.find("paneError"))
        told << event.name;
    return told;
  };
  for (int row = 0; row < 4; ++row) {
    harness.pressOn(list, QKeySequence(row % 2 == 0 ? Qt::Key_Down : Qt::Key_Up));
    QCOMPARE(rows->currentIndex().row(), row % 2 == 0 ? 1 : 0);
    QVERIFY2(harness.waitFor([&] { return view->selection().error.has_value() && !view->selection().loading; }, 30s),
             qPrintable(QString::number(row)));
    failures << QString::fromStdString(*view->selection().error);
  }
  harness.waitFor([] { return false; }, 1500ms);
  failures.removeDuplicates();
  QCOMPARE(failures.size(), 1);
  // Told with the first row's failure, before the arrowing; none since.
  QVERIFY2(toldFailures().isEmpty(), qPrintable(toldFailures().join(" | ")));
  harness.shot("preview-failing");
}

void DiscoverWindowTest::reviewAPublicSkillFromTheDirectory() {
  // The directory's first item, a person's skill, and its release.
  harness.cloud().add_directory_item({.title = "Field Guide", .summary = "Notes for the field.", .owner = "ana"});
  zevaved_testsupport::PublicRelease release;
  release.publication_id = "a1a1a1a1-0000-4000-8000-000000000000";
  release.release_id = "b2b2b2b2-0000-4000-8000-000000000000";
  release.title = "Field Guide";
  release.summary = "Notes for the field.";
  release.publisher = "ana";
  release.files = {{"SKILL.md", skillDocument("field-guide"), false, std::nullopt}};
  harness.cloud().publish(release);

  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // Discover → Community → Skills: the directory's first page.
  QVERIFY(harness.waitFor([&] { return harness.clickRow("sidebarList", QString("discover")); }));
  QVERIFY(harness.waitFor([&] { return harness.click("community"); }));
  QVERIFY2(harness.waitFor([&] { return harness.shown("directoryCard"); }, 60s),
           qPrintable(harness.texts("directoryErrorText").join(", ")));
  harness.shot("community-skills");

  // "Review and Install…" → the release's review sheet.
  QVERIFY(harness.click("directoryReview"));
  QVERIFY(harness.waitFor([&] { return harness.shown("releaseReview"); }, 60s));
  QVERIFY2(harness.waitFor([&] { return harness.shown("install"); }, 60s),
           qPrintable(harness.texts("reviewError").join(", ")));
  harness.shot("release-review");
  QVERIFY(harness.click("cancel"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("releaseReview"); }));
}

void DiscoverWindowTest::installAPluginFromTheCatalogue() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // Plugins → "Browse Plugins…" → the catalogue of marketplace plugins.
  QVERIFY(harness.waitFor([&] { return harness.trigger("goPlugins"); }));
  harness.nextPressIsHeardByTheFocus("Browse Plugins… puts the person in the catalogue that takes the page's place");
  QVERIFY(harness.waitFor([&] { return harness.click("browsePlugins"); }, 60s));
  QVERIFY(harness.waitFor([&] { return pane("pluginCatalogue") != nullptr; }));
  auto* catalogue = pane("pluginCatalogue");
  const std::string id = "plugin:Claude:format@acme:";
  QVERIFY(harness.waitFor(
      [&] {
        for (const auto& entry : catalogue->catalogue().entries())
          if (entry.id().starts_with(id)) return true;
        return false;
      },
      60s));
  std::string entryID;
  for (const auto& entry : catalogue->catalogue().entries())
    if (entry.id().starts_with(id)) entryID = entry.id();

  // The Claude plugin → its detail, inspected.
  QVERIFY(harness.waitFor([&] { return harness.clickRow("catalogueList", QString::fromStdString(entryID)); }));
  QVERIFY(harness.waitFor([&] { return !catalogue->selection().loading; }, 60s));
  QVERIFY(harness.waitFor([&] { return harness.texts("installButton").contains("Install in Claude\u2026"); }));
  harness.shot("plugin-detail");

  // "Install in Claude…" → the confirmation → "Install in Claude".
  QVERIFY(harness.click("installButton"));
  QVERIFY(harness.waitFor([&] { return harness.shown("installConfirmation"); }));
  harness.shot("confirm-install");
  claudeTool(true);
  QVERIFY(harness.click("confirmInstall"));
  QVERIFY2(harness.waitFor([&] { return catalogue->selection().message.has_value(); }, 60s),
           catalogue->selection().error.value_or("no error").c_str());
  QVERIFY(toolRan("\"install\""));
  QVERIFY2(catalogue->selection().message->starts_with("Installed in Claude. "),
           catalogue->selection().message->c_str());
  QVERIFY(harness.waitFor([&] { return harness.texts("paneMessage").size() == 1; }));
  harness.shot("plugin-installed");

  // "Back to Installed" → the installed list, with the new plugin.
  // The library window is not made the active one again after the install's
  // confirmation here (no window manager runs), so no control has the keys:
  // where the focus lands is left to the catalogue's own tests.
  harness.leaveNextPressUnchecked(ruroz_test::PressCheck::Unchecked::focus,
                                  "no window is active after the install's confirmation");
  harness.nextPressIsHeardByTheFocus("Back to Installed takes the person back to the installed list");
  QVERIFY(harness.click("closePane"));
  QVERIFY(harness.waitFor([&] { return harness.shown("pluginRow"); }, 60s));
  harness.shot("installed-list");
}

RUROZ_TEST(DiscoverWindowTest)
#include "discover_window_test.moc"
