// The Discover pane's skill detail against the real host fetching from the
// GitHub stand-in: a selection previewed as the host reviews it, a newer
// selection winning over a held review, a taken name and the preview under
// another name, adding for one agent, the skill's texts and links, the
// missing host, and how marketplace sources become links.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTest>
#include <chrono>

#include "Detail/markdown_view.h"
#include "discovery_view.h"
#include "discovery_world.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_skill_core/build_environment.h"
#include "ruroz_skill_core/community/skill_repository.h"
#include "screenshot.h"

using discovery_world::DiscoveryWorld;
using ruroz::DiscoveryView;
using ruroz::SkillRepository;
using sources_world::patience;
using sources_world::previewCopies;
using zevaved_testsupport::GitHubEntry;
namespace fs = std::filesystem;

namespace {

constexpr char kNameTaken[] =
    "A skill with that name is already in your library. Choose a different name, then try again. Nothing was "
    "changed.";
const std::string kLintSkill = discovery_world::skillDocument("lint");

std::string skillID(const std::string& ownerName, const std::string& folder) {
  return "skill:" + SkillRepository::webPrefix() + ownerName + "/" + folder;
}

}  // namespace

class DiscoveryDetailTest : public QObject {
  Q_OBJECT

  DiscoveryWorld world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;
  std::unique_ptr<DiscoveryView> view;
  fs::path temporary;
  std::string commit;

  // A model over the real host (or none) that opens addresses on the
  // recording desktop, and a pane whose catalogue has loaded.
  bool ready(DiscoveryWorld::Host host = DiscoveryWorld::Host::real) {
    if (host == DiscoveryWorld::Host::real && !world.startHost()) return false;
    auto options = world.options(host);
    options.desktop = desktop;
    world.model = std::make_unique<ruroz::LibraryModel>(std::move(options));
    if (host == DiscoveryWorld::Host::real && !world.settle()) return false;
    world.model->setDiscoverSection(ruroz::DiscoverSection::repositories);
    view = std::make_unique<DiscoveryView>(*world.model, false);
    view->resize(1100, 900);
    view->show();
    view->reload();
    return QTest::qWaitFor([&] { return !view->catalogue().entries().empty() && !view->catalogue().refreshing(); },
                           patience);
  }

  // The widgets of the detail as last rebuilt (the replaced ones go first).
  template <class T = QWidget>
  T* find(const char* name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return view->findChild<T*>(name);
  }
  QString text(const char* name) {
    auto* label = find<QLabel>(name);
    return label ? label->text() : QString("<no %1>").arg(name);
  }
  QPushButton* button(const char* name) { return find<QPushButton>(name); }

  // Selects the row and waits until its preview, or its failure, is in.
  bool previewed(const std::string& id) {
    view->setSelected(id);
    return QTest::qWaitFor([&] { return !view->selection().loading; }, patience);
  }

  // A rebuilt detail shows once the event loop has run.
  void capture(const char* name) {
    QTest::qWait(100);
    shot(*view, "DiscoveryDetailTest", name);
  }

  std::vector<ruroz::JSONValue> sent(const std::string& method) {
    std::vector<ruroz::JSONValue> out;
    for (const auto& [name, params] : world.relay->requests())
      if (name == method) out.push_back(params);
    return out;
  }

 private slots:
  void init() {
    QVERIFY(world.open());
    world.sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    temporary = world.sandbox.root / "tmp";
    fs::create_directories(temporary);
    world.sandbox.setEnv("TMPDIR", temporary.string());
    commit = world.publish("o/tools", {{"skills/lint", "lint"}, {"skills/format", "format"}},
                           {GitHubEntry::file("skills/lint/docs/guide.md", "Read the guide.\n")});
    world.configure({DiscoveryWorld::repository("o/tools")});
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
  }
  void cleanup() {
    view.reset();
    world.close();
  }

  // Choosing a skill previews it at once: loading first, then the reviewed
  // instructions, revision, files and folder name from a private copy, with
  // the review asked for both agents; its links open on the desktop and the
  // copied link names the previewed revision.
  void selectionPreviewsTheReviewedSkill() {
    QVERIFY(ready());
    world.relay->clear();
    view->setSelected(skillID("o/tools", "skills/lint"));
    QVERIFY(view->selection().loading);
    QCOMPARE(button("installButton")->text(), QString("Loading\u2026"));
    QVERIFY(!button("installButton")->isEnabled());
    QVERIFY(find("previewLoading"));
    QVERIFY(QTest::qWaitFor([&] { return !view->selection().loading; }, patience));

    const auto& state = view->selection();
    QVERIFY2(!state.error, state.error.value_or("").c_str());
    QVERIFY(state.preview && state.hostReview);
    QCOMPARE(state.installName, std::string("lint"));
    QCOMPARE(state.preview->revision, commit);
    const auto reviews = sent("review.importGitHub");
    QCOMPARE(reviews.size(), std::size_t{1});
    QCOMPARE(reviews.front()["folder"].string(), std::optional<std::string>("skills/lint"));
    QCOMPARE(reviews.front()["agents"], ruroz::JSONValue::array({"claude", "codex"}));
    QVERIFY(!reviews.front().asObject()->contains("name"));

    QCOMPARE(text("detailTitle"), QString("Lint"));
    QCOMPARE(text("detailSubtitle"), QString("o"));
    QCOMPARE(text("detailKindName"), QString("Individual skill"));
    QCOMPARE(text("previewRevision"), QString::fromStdString("Revision " + commit));
    QCOMPARE(find<QAbstractButton>("reviewedFilesToggle")->text(), QString("2 included files"));
    QCOMPARE(find<QLineEdit>("installName")->text(), QString("lint"));
    QCOMPARE(find<ruroz::MarkdownView>("previewBody")->text(), std::string("Body\n"));
    QCOMPARE(button("installButton")->text(), QString("Add Skill"));
    QVERIFY(button("installButton")->isEnabled());
    QVERIFY(!find("installationPicker") && !find("previewEmpty"));
    const auto copies = previewCopies(temporary);
    QCOMPARE(copies.size(), std::size_t{1});
    QCOMPARE(state.preview->folder.parent_path(), copies.front());
    QCOMPARE(sources_world::read_file(state.preview->folder / "SKILL.md"), kLintSkill);
    QTRY_VERIFY_WITH_TIMEOUT(find<ruroz::MarkdownView>("previewBody")->isRendered(), patience);
    capture("previewed");

    const std::string repository = SkillRepository::webPrefix() + "o/tools";
    button("publisherFiles")->click();
    button("viewOnGitHub")->click();
    QCOMPARE(desktop->opened, (std::vector<std::string>{repository + "/tree/HEAD/skills/lint", repository}));

    // Typing a name keeps the field (no rebuild) and goes into the state.
    auto* field = find<QLineEdit>("installName");
    field->setText("linter");
    QCOMPARE(find<QLineEdit>("installName"), field);
    QCOMPARE(view->selection().installName, std::string("linter"));

    QGuiApplication::clipboard()->clear();
    button("copySkillLink")->click();
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString::fromStdString(repository + "/blob/" + commit + "/skills/lint/SKILL.md"));
    QCOMPARE(view->selection().message,
             std::optional<std::string>("Copied a link to this revision. Add it to your setup on " +
                                        ruroz::MacBuildEnvironment::current().origin() + "."));

    // Leaving the row removes the copy.
    view->setSelected(std::nullopt);
    QVERIFY(previewCopies(temporary).empty());
  }

  // The detail's work buttons pressed from the keys: the detail is drawn
  // anew with the answer, the focus comes to the button of the same name
  // there, and the message is told once, as it shows.
  void workButtonsKeepTheFocusAndTellTheirMessage() {
    QVERIFY(ready());
    QVERIFY(previewed(skillID("o/tools", "skills/lint")));
    QApplication::setActiveWindow(view.get());
    QVERIFY(QTest::qWaitForWindowActive(view.get()));
    const struct {
      const char* control;
      std::string message;
    } presses[] = {
        {"copySkillLink", "Copied a link to this revision. Add it to your setup on " +
                              ruroz::MacBuildEnvironment::current().origin() + "."},
        {"installButton", "Added to User Library for Claude and Codex."},
    };
    for (const auto& press : presses) {
      QPushButton* control = button(press.control);
      QVERIFY2(control && control->isEnabled(), press.control);
      control->setFocus(Qt::TabFocusReason);
      QTest::keyClick(control, Qt::Key_Space);
      QVERIFY(QTest::qWaitFor([&] { return !view->selection().installing && view->selection().message; }, patience));
      QCOMPARE(view->selection().message, std::optional<std::string>(press.message));
      auto* line = find<QLabel>("paneMessage");
      QVERIFY(QTest::qWaitFor([&] {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
        return read && read->role() == QAccessible::Notification && read->text(QAccessible::Name) == line->text();
      }, patience));
      QCOMPARE(line->text(), QString::fromStdString(press.message));
      QVERIFY(line->isVisible());
      QWidget* focus = QApplication::focusWidget();
      QVERIFY2(focus && focus->objectName() == press.control && focus->isVisible(),
               qPrintable(QString(press.control) + ": " + (focus ? focus->objectName() : QString("nothing"))));
    }
  }

  // Another row chosen while the first review is held: the first result,
  // when it comes, leaves nothing behind and does not touch the new row.
  void newerSelectionWins() {
    QVERIFY(ready());
    world.github->clear_log();
    world.github->set_file_delay(std::chrono::seconds(30));
    view->setSelected(skillID("o/tools", "skills/lint"));
    QVERIFY(QTest::qWaitFor([&] { return !world.github->raw_requests().empty(); }, patience));
    const auto first = view->task();
    view->setSelected(skillID("o/tools", "skills/format"));
    QVERIFY(first.cancelled());
    QVERIFY(view->selection().loading && !view->selection().preview);
    QCOMPARE(button("installButton")->text(), QString("Loading\u2026"));

    world.github->set_file_delay(std::chrono::milliseconds(0));
    QVERIFY(QTest::qWaitFor([&] { return !view->selection().loading; }, patience));
    QVERIFY(QTest::qWaitFor([&] { return first.finished(); }, patience));
    QTest::qWait(500);
    const auto& state = view->selection();
    QVERIFY2(!state.error, state.error.value_or("").c_str());
    QVERIFY(state.preview && !state.loading);
    QCOMPARE(state.installName, std::string("format"));
    QCOMPARE(state.preview->text, discovery_world::skillDocument("format"));
    QCOMPARE(previewCopies(temporary), std::vector<fs::path>{state.preview->folder.parent_path()});
  }

  // A folder name the library already has: the preview fails with the
  // host's text and offers the name field beside "Preview Files"; a typed
  // name, trimmed, is previewed again and becomes the folder name.
  void takenNamePreviewsUnderAnother() {
    world.writeSkill(world.userSkills(), "lint", "lint", "Already here.");
    QVERIFY(ready());
    QVERIFY(previewed(skillID("o/tools", "skills/lint")));
    QCOMPARE(view->selection().error, std::optional<std::string>(kNameTaken));
    QVERIFY(view->selection().nameTaken && !view->selection().preview);
    QVERIFY(previewCopies(temporary).empty());
    auto* field = find<QLineEdit>("installNameField");
    QVERIFY(field);
    QCOMPARE(field->placeholderText(), QString("Folder name"));
    QCOMPARE(button("installButton")->text(), QString("Preview Files"));
    QVERIFY(button("installButton")->isEnabled());
    capture("name-taken");

    field->setText(" lint-two\t");
    QCOMPARE(find<QLineEdit>("installNameField"), field);
    world.relay->clear();
    button("installButton")->click();
    QVERIFY(view->selection().loading && !view->selection().nameTaken);
    QVERIFY(QTest::qWaitFor([&] { return !view->selection().loading; }, patience));
    QVERIFY2(!view->selection().error, view->selection().error.value_or("").c_str());
    QCOMPARE(sent("review.importGitHub").front()["name"].string(), std::optional<std::string>("lint-two"));
    QCOMPARE(view->selection().installName, std::string("lint-two"));
    QVERIFY(!find("installNameField"));
  }

  // With Codex alone the skill is added for Codex, the new skill selected;
  // without any agent nothing can be added; once the library lists the copy
  // the row reads "In Your Library" and offers no agent choice, also when
  // the skill is chosen again.
  void addForCodexAlone() {
    QVERIFY(ready());
    QVERIFY(previewed(skillID("o/tools", "skills/lint")));
    QVERIFY(view->selection().preview);
    button("agentClaude")->click();
    QVERIFY(!view->selection().agents.claude && view->selection().agents.codex);
    button("agentCodex")->click();
    QVERIFY(!button("installButton")->isEnabled());
    button("agentCodex")->click();
    QVERIFY(button("installButton")->isEnabled());
    QVERIFY(!button("agentClaude")->isChecked());

    world.relay->clear();
    button("installButton")->click();
    QVERIFY(view->selection().installing);
    QCOMPARE(button("installButton")->text(), QString("Adding\u2026"));
    QVERIFY(!button("installButton")->isEnabled() && !find("addTo")->isEnabled());
    QVERIFY(!find<QLineEdit>("installName")->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return !view->selection().installing; }, patience));
    QVERIFY2(!view->selection().error, view->selection().error.value_or("").c_str());
    QCOMPARE(view->selection().message, std::optional<std::string>("Added to User Library for Codex."));
    QCOMPARE(sent("review.importGitHub").front()["agents"], ruroz::JSONValue::array({"codex"}));
    QCOMPARE(world.count("operation.apply"), 1L);
    const std::string added = (world.userSkills() / "lint/SKILL.md").string();
    QTRY_COMPARE_WITH_TIMEOUT(world.model->selection(), std::optional<std::string>(added), patience);
    QVERIFY(view->selection().preview && view->selection().hostReview);

    QTRY_VERIFY_WITH_TIMEOUT(view->imported(), patience);
    // The pane draws the detail again as the library's copy comes in.
    QTRY_COMPARE(button("installButton")->text(), QString("In Your Library"));
    QVERIFY(!button("installButton")->isEnabled());
    QVERIFY(!find("addTo") && !find("agentsNote"));

    // Chosen again later, its preview is refused for the copy's folder name:
    // the row still says it is in the library and offers no second copy.
    QVERIFY(previewed(skillID("o/tools", "skills/format")));
    QVERIFY(previewed(skillID("o/tools", "skills/lint")));
    QVERIFY(!view->selection().preview);
    QVERIFY2(!view->selection().error, view->selection().error.value_or("").c_str());
    QVERIFY(!view->selection().nameTaken);
    QVERIFY(!find("installNameField"));
    QCOMPARE(button("installButton")->text(), QString("In Your Library"));
    QVERIFY(!button("installButton")->isEnabled());
    capture("in-library-again");
  }

  // A skill's texts and links as its catalogue record gives them, shown idle
  // when there is no host: the host failure is noted, nothing loads.
  void skillTextsWithoutHost() {
    const std::string openai = SkillRepository::webPrefix() + "openai/skills";
    const ruroz::CatalogSkill plain{"pdf_tools", "Reads PDFs.", openai, "", "", "openai", "", ""};
    const ruroz::CatalogSkill compatible{"lint", "Checks.", openai,       "skills/lint",
                                         "",     "openai",  std::nullopt, "Needs Python 3"};
    const ruroz::CatalogSkill elsewhere{"Code Review",   "Reviews.",  SkillRepository::webPrefix() + "o/tools",
                                        "skills/review", "",          "o",
                                        "MIT",           std::nullopt};
    world.configure({});
    world.saveSkills({plain, compatible, elsewhere});
    QVERIFY(ready(DiscoveryWorld::Host::none));

    struct Case {
      const ruroz::CatalogSkill& skill;
      QString title;
      std::optional<QString> compatibility;
      bool codexNote;
      std::optional<QString> licence;
      std::string files;
    };
    const Case cases[] = {
        {plain, "PDF Tools", std::nullopt, true, "Licence: ", openai + "/tree/HEAD/"},
        {compatible, "Lint", "Needs Python 3", false, std::nullopt, openai + "/tree/HEAD/skills/lint"},
        {elsewhere, "Code Review", std::nullopt, false, "Licence: MIT",
         SkillRepository::webPrefix() + "o/tools/tree/HEAD/skills/review"},
    };
    for (const Case& c : cases) {
      const char* name = c.skill.name.c_str();
      view->setSelected("skill:" + c.skill.id());
      QVERIFY2(world.model->hostFailure().has_value(), name);
      QVERIFY2(!view->selection().loading && view->task().finished() && !view->selection().error, name);
      QVERIFY2(text("detailTitle") == c.title, name);
      QVERIFY2((find("skillCompatibility") != nullptr) == c.compatibility.has_value(), name);
      if (c.compatibility) QVERIFY2(text("skillCompatibilityText") == *c.compatibility, name);
      QVERIFY2((find("codexNote") != nullptr) == c.codexNote, name);
      QVERIFY2((find("skillLicence") != nullptr) == c.licence.has_value(), name);
      if (c.licence) QVERIFY2(text("skillLicence") == *c.licence, name);
      QVERIFY2(find("previewEmpty") && text("idleSummary") == QString::fromStdString(c.skill.summary), name);
      QVERIFY2(button("installButton")->text() == "Preview Files" && button("installButton")->isEnabled(), name);
      desktop->opened.clear();
      button("publisherFiles")->click();
      QVERIFY2(desktop->opened == std::vector<std::string>{c.files}, name);
    }
    view->setSelected("skill:" + plain.id());
    QCOMPARE(text("codexNote"), QString("Written for Codex. Check the instructions before using with another agent."));
    capture("idle");
  }

  // An https address with a host as it is, an owner/repository pair as its
  // GitHub page, anything else no link.
  void sourceLinks() {
    const std::string web = SkillRepository::webPrefix();
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"owner/repo", web + "owner/repo"},
        {"Owner_1/repo.name-2", web + "Owner_1/repo.name-2"},
        {"https://example.com/market.json", "https://example.com/market.json"},
        {"https://gitlab.example.org/team/plugins", "https://gitlab.example.org/team/plugins"},
        {"git@github.com:owner/repo", std::nullopt},
        {"user@owner/repo", std::nullopt},
        {"owner/repo/tree/main", std::nullopt},
        {"http://example.com/owner/repo", std::nullopt},
        {"HTTPS://example.com/x", std::nullopt},
        {"https:///no-host", std::nullopt},
        {"ftp://example.com/x", std::nullopt},
        {"./local/plugins", std::nullopt},
        {"owner/repo\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
      const auto url = DiscoveryView::sourceURL(text);
      const std::optional<std::string> got = url ? std::optional(url->toString().toStdString()) : std::nullopt;
      QVERIFY2(got == expected, (text + " -> " + got.value_or("none")).c_str());
    }
  }
};

RUROZ_TEST(DiscoveryDetailTest)
#include "discovery_detail_test.moc"
