// The GitHub import sheet against the real host fetching from the GitHub
// stand-in: a preview of trimmed fields and its reviewed files, an add of
// the stored review as it is or under another name, a taken name, the shared
// link mode, GitHub's refusals with their texts and the way to reconnect, and
// a preview cancelled while it downloads.
#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <cstdlib>

#include "Detail/markdown_view.h"
#include "GitHub/github_import_view.h"
#include "qtest_main.h"
#include "recording_desktop.h"
#include "ruroz_native_account/host_library.h"
#include "ruroz_skill_core/community/network_request.h"
#include "ruroz_skill_core/community/skill_repository.h"
#include "ruroz_window_shell/settings_router.h"
#include "screenshot.h"
#include "sources_view_helpers.h"
#include "sources_world.h"
#include "zevaved_testsupport/private_bus.h"
#include "widget_parts.h"

using ruroz::GitHubImportView;
using ruroz::HostLibrary;
using ruroz::SettingsRouter;
using ruroz::SettingsTab;
using ruroz::SharedSkillLink;
using ruroz::SkillRepository;
using sources_helpers::kNotFound;
using sources_world::patience;
using sources_world::previewCopies;
using zevaved_testsupport::PrivateBus;
namespace fs = std::filesystem;

namespace {

constexpr char kNameTaken[] =
    "A skill with that name is already in your library. Choose a different name, then try again. Nothing was "
    "changed.";
constexpr char kReconnectText[] =
    "GitHub no longer accepts this computer\u2019s connection. Reconnect GitHub in Settings \u2192 Import, then "
    "try again. Nothing was changed.";
constexpr char kLimitedUntil[] = "GitHub is limiting requests. Try again after ";
constexpr char kLimitedWait[] = "GitHub is limiting requests. Wait a few minutes, then try again. Nothing was changed.";
constexpr char kFiles[] = "SKILL.md\ndocs/guide.md\nscripts/run.sh  (executable)";

}  // namespace

class GitHubImportTest : public QObject {
  Q_OBJECT

  sources_world::SourcesWorld world;
  std::shared_ptr<ruroz_test::RecordingDesktop> desktop;
  std::optional<PrivateBus> bus;
  std::unique_ptr<GitHubImportView> sheet;
  std::string commit;
  fs::path temporary;
  int settingsOpened = 0;
  std::string systemPath;  // the search path before the sandbox's

  // The host for the sandbox's library and a model over it that opens
  // addresses on the recording desktop.
  bool ready() {
    if (!world.startHost()) return false;
    auto options = world.options();
    options.desktop = desktop;
    world.model = std::make_unique<ruroz::LibraryModel>(std::move(options));
    return world.settle();
  }

  GitHubImportView& open(const std::optional<SharedSkillLink>& link = std::nullopt) {
    sheet = std::make_unique<GitHubImportView>(*world.model, link, [this] { ++settingsOpened; });
    sheet->show();
    if (!QTest::qWaitForWindowExposed(sheet.get())) qWarning("the sheet was not exposed");
    return *sheet;
  }

  template <class T = QWidget>
  T* find(const char* name) {
    auto* found = sheet->findChild<T*>(name);
    if (!found) qWarning("no %s", name);
    return found;
  }
  QLineEdit* field(const char* name) { return find<QLineEdit>(name); }
  QPushButton* button(const char* name) { return find<QPushButton>(name); }
  QString text(const char* name) { return find<QLabel>(name)->text(); }

  // What a screen reader is told of the line named `name`, when it shows.
  QString toldBy(const char* name) { return ruroz_test::toldBy(*sheet, name); }

  // Presses "Preview Skill" and waits until the preview or its failure is in.
  bool previewed() {
    button("primary")->click();
    return QTest::qWaitFor([&] { return !sheet->loading(); }, patience);
  }

  // The params of the requests of this method the model's session sent.
  std::vector<ruroz::JSONValue> sent(const std::string& method) {
    std::vector<ruroz::JSONValue> out;
    for (const auto& [name, params] : world.relay->requests())
      if (name == method) out.push_back(params);
    return out;
  }

  fs::path installed(const std::string& name) { return world.userSkills() / name / "SKILL.md"; }

 private slots:
  void init() {
    const char* path = std::getenv("PATH");
    systemPath = path ? path : "";
    QVERIFY(world.setUpWorld());
    world.sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    temporary = world.sandbox.root / "tmp";
    fs::create_directories(temporary);
    world.sandbox.setEnv("TMPDIR", temporary.string());
    // No Secret Service unless a test starts one.
    world.sandbox.setEnv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (world.sandbox.root / "no-bus").string());
    commit = sources_world::publishPdfTools(*world.github);
    desktop = std::make_shared<ruroz_test::RecordingDesktop>();
    settingsOpened = 0;
  }
  void cleanup() {
    sheet.reset();
    world.tearDownWorld();
    bus.reset();
  }

  // Trimmed fields go to the host (no ref for an empty one); the preview
  // shows the host's folder name and the reviewed files; adding with the
  // reviewed choices applies the stored review alone, selects the new skill
  // and deletes the preview's copy.
  void previewThenAddAsReviewed() {
    QVERIFY(ready());
    open();
    QCOMPARE(field("repository")->text(), QString());
    QVERIFY(!button("primary")->isEnabled());
    QVERIFY(!button("publisherLink")->isVisible());
    field("repository")->setText("  owner/tools \n");
    field("folder")->setText(" skills/pdf-tools\t");
    field("installName")->setText("  \t ");
    QVERIFY(button("primary")->isEnabled());
    world.relay->clear();

    button("primary")->click();
    QVERIFY(sheet->loading());
    QVERIFY(!field("repository")->isEnabled() && !field("installName")->isEnabled());
    QVERIFY(find("downloading")->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !sheet->loading(); }, patience));
    QVERIFY2(!sheet->error(), sheet->error().value_or("").c_str());
    QCOMPARE(field("repository")->text(), QString("owner/tools"));
    QCOMPARE(field("folder")->text(), QString("skills/pdf-tools"));
    const auto reviews = sent("review.importGitHub");
    QCOMPARE(reviews.size(), std::size_t{1});
    const auto& params = *reviews.front().asObject();
    QCOMPARE(params.at("repository").string(), std::optional<std::string>("owner/tools"));
    QCOMPARE(params.at("folder").string(), std::optional<std::string>("skills/pdf-tools"));
    QVERIFY(!params.contains("ref") && !params.contains("name"));

    QCOMPARE(text("previewTitle"), QString("pdf-tools"));
    QCOMPARE(text("previewRevision"), QString::fromStdString("Revision " + commit));
    QCOMPARE(text("previewLicence"), QString("Licence: MIT"));
    QCOMPARE(field("installName")->text(), QString("pdf-tools"));
    QCOMPARE(find<QAbstractButton>("reviewedFilesToggle")->text(), QString("3 included files"));
    QCOMPARE(text("reviewedFiles"), QString(kFiles));
    QCOMPARE(button("primary")->text(), QString("Add Skill"));
    QVERIFY(!find("repository")->isVisible());
    const auto copies = previewCopies(temporary);
    QCOMPARE(copies.size(), std::size_t{1});
    QCOMPARE(sheet->preview()->folder.parent_path(), copies.front());
    QCOMPARE(sources_world::read_file(sheet->preview()->folder / "SKILL.md"), sources_world::kPdfToolsSkill);
    QTRY_VERIFY_WITH_TIMEOUT(find<ruroz::MarkdownView>("previewBody")->isRendered(), patience);
    find<QAbstractButton>("reviewedFilesToggle")->click();
    shot(*sheet, "GitHubImportTest", "preview");

    world.relay->clear();
    button("primary")->click();
    QVERIFY(sheet->installing());
    QCOMPARE(button("primary")->text(), QString("Adding\u2026"));
    QVERIFY(!button("primary")->isEnabled() && !button("cancel")->isEnabled());
    sheet->close();
    QVERIFY(sheet->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !sheet->isVisible(); }, patience));
    QCOMPARE(sheet->result(), int(QDialog::Accepted));
    QCOMPARE(world.count("operation.apply"), 1L);
    QCOMPARE(world.count("review.importGitHub"), 0L);
    QVERIFY(world.settle());
    QTRY_COMPARE_WITH_TIMEOUT(world.model->selection(), std::optional<std::string>(installed("pdf-tools").string()),
                              patience);
    QCOMPARE(sources_world::read_file(world.userSkills() / "pdf-tools/scripts/run.sh"),
             std::string("#!/bin/sh\necho pdf\n"));
    QVERIFY(previewCopies(temporary).empty());
  }

  // Another name is reviewed once more at the same commit and installed
  // under it; with no agent chosen nothing can be added.
  void addUnderAnotherName() {
    QVERIFY(ready());
    open();
    field("repository")->setText("owner/tools");
    field("folder")->setText("skills/pdf-tools");
    QVERIFY(previewed());
    QVERIFY(sheet->preview());

    button("agentClaude")->click();
    button("agentCodex")->click();
    QVERIFY(!button("primary")->isEnabled());
    button("agentClaude")->click();
    QVERIFY(button("primary")->isEnabled());
    field("installName")->setText(" Papers\t");

    world.relay->clear();
    button("primary")->click();
    QVERIFY(QTest::qWaitFor([&] { return !sheet->isVisible(); }, patience));
    QVERIFY2(!sheet->error(), sheet->error().value_or("").c_str());
    const auto reviews = sent("review.importGitHub");
    QCOMPARE(reviews.size(), std::size_t{1});
    QCOMPARE(reviews.front()["name"].string(), std::optional<std::string>("Papers"));
    QCOMPARE(reviews.front()["expectedCommit"].string(), std::optional<std::string>(commit));
    QCOMPARE(reviews.front()["agents"], ruroz::JSONValue::array({"claude"}));
    QCOMPARE(world.count("operation.apply"), 1L);
    QTRY_COMPARE_WITH_TIMEOUT(world.model->selection(), std::optional<std::string>(installed("papers").string()),
                              patience);
    QVERIFY(previewCopies(temporary).empty());
  }

  // A name the library already has is refused at the preview, where the
  // sheet stays in its entry stage with the fields as they were, and at the
  // add, where the preview stays.
  void nameTakenAtPreview() {
    world.writeSkill(world.userSkills(), "existing", "existing", "Already here.");
    QVERIFY(ready());
    open();
    field("repository")->setText("owner/tools");
    field("folder")->setText("skills/pdf-tools");
    field("installName")->setText(" existing\t");
    world.relay->clear();
    QVERIFY(previewed());
    QCOMPARE(sheet->error(), std::optional<std::string>(kNameTaken));
    QCOMPARE(text("error"), QString(kNameTaken));
    QCOMPARE(sent("review.importGitHub").front()["name"].string(), std::optional<std::string>("existing"));
    QVERIFY(!sheet->preview() && find("repository")->isVisible());
    QCOMPARE(field("installName")->text(), QString(" existing\t"));
    QVERIFY(button("primary")->isEnabled() && field("repository")->isEnabled());
    QVERIFY(!button("reconnect")->isVisible());
    QVERIFY(previewCopies(temporary).empty());

    // Without a name the preview comes; the taken name at the add is refused
    // and the preview stays, with its copy, ready for another try.
    field("installName")->clear();
    QVERIFY(previewed());
    QVERIFY(sheet->preview());
    field("installName")->setText("existing");
    button("primary")->click();
    QVERIFY(QTest::qWaitFor([&] { return !sheet->installing(); }, patience));
    QCOMPARE(sheet->error(), std::optional<std::string>(kNameTaken));
    QVERIFY(sheet->isVisible() && sheet->preview() && sheet->hostReview());
    QCOMPARE(button("primary")->text(), QString("Add Skill"));
    QVERIFY(button("primary")->isEnabled() && button("cancel")->isEnabled() && field("installName")->isEnabled());
    QCOMPARE(previewCopies(temporary).size(), std::size_t{1});
    QVERIFY(!fs::exists(world.userSkills() / "pdf-tools"));
  }

  // A shared link fills the fields, which cannot be edited, and is reviewed
  // as a shared link; its publisher link opens the repository's page.
  void sharedLinkReview() {
    QVERIFY(ready());
    const SharedSkillLink link{SkillRepository::webPrefix() + "owner/tools", "skills/pdf-tools", commit};
    open(link);
    QCOMPARE(sheet->windowTitle(), QString("Review shared skill"));
    QCOMPARE(text("intro"), QString("Review the publisher\u2019s files, then choose which agents can use this skill."));
    QCOMPARE(text("sharedNote"),
             QString("Shared links aren\u2019t endorsements. Preview the source before installing."));
    QCOMPARE(field("repository")->text(), QString::fromStdString(link.repository));
    QCOMPARE(field("ref")->text(), QString::fromStdString(commit));
    for (const char* name : {"repository", "folder", "ref"}) QVERIFY2(!field(name)->isEnabled(), name);
    QVERIFY(field("installName")->isEnabled());
    QVERIFY(button("primary")->isEnabled());
    QVERIFY(button("publisherLink")->isVisible());
    shot(*sheet, "GitHubImportTest", "shared-entry");
    button("publisherLink")->click();
    QCOMPARE(desktop->opened, std::vector<std::string>{link.repository});

    world.relay->clear();
    QVERIFY(previewed());
    QVERIFY2(!sheet->error(), sheet->error().value_or("").c_str());
    QCOMPARE(world.count("review.sharedSkillLink"), 1L);
    QCOMPARE(world.count("review.importGitHub"), 0L);
    QCOMPARE(sent("review.sharedSkillLink").front()["ref"].string(), std::optional<std::string>(commit));
    QCOMPARE(text("previewRevision"), QString::fromStdString("Revision " + commit));
    QVERIFY(button("publisherLink")->isVisible());
  }

  // GitHub's refusals arrive as their texts; a rate limit names its end
  // only while that is still ahead of the model's clock.
  void refusalsShowTheirTexts() {
    QVERIFY(ready());
    const auto now = std::chrono::system_clock::now();
    struct Case {
      const char* name;
      const char* repository;  // set up with a fault on its commit lookup, unless "missing"
      ruroz::Date clock;
      std::string expected;  // the start of the text
    };
    const Case cases[] = {
        {"no such repository", "missing", now, kNotFound},
        {"rate limit ahead", "limited-ahead", now, kLimitedUntil},
        {"rate limit passed", "limited-passed", now + std::chrono::hours(24), kLimitedWait},
    };
    for (const Case& c : cases) {
      if (std::string(c.repository) != "missing") {
        sources_world::publishPdfTools(*world.github, c.repository);
        world.github->add_fault("/repos/owner/" + std::string(c.repository) + "/commits/HEAD", 20,
                                zevaved_testsupport::Fault::retry_after(429, 600));
      }
      world.clock = c.clock;
      open();
      field("repository")->setText(QString("owner/") + c.repository);
      QVERIFY2(previewed(), c.name);
      const std::string shown = sheet->error().value_or("");
      QVERIFY2(shown.starts_with(c.expected), (std::string(c.name) + ": " + shown).c_str());
      QVERIFY2(shown.ends_with("Nothing was changed."), c.name);
      QVERIFY2(!button("reconnect")->isVisible(), c.name);
      QVERIFY2(!sheet->preview() && previewCopies(temporary).empty(), c.name);
    }
    shot(*sheet, "GitHubImportTest", "rate-limited");
  }

  // Preview Skill ends as every work button does, pressed or asked for by
  // Return in a field (the field, which stays usable, is then where the
  // person acted): the preview told as ready once it shows, the focus on
  // the button (now Add Skill) or, as the fields give way to the preview, on
  // the install name that stays; a refusal told on the red line, the focus
  // where the person acted and the cause heard there until the next try.
  void previewEndsWhereThePersonActed() {
    QVERIFY(ready());
    struct Case {
      const char* how;
      const char* from;
      const char* repository;
      const char* line;
      const char* focus;
    };
    const Case cases[] = {
        {"Space on Preview Skill", "primary", "owner/tools", "previewResult", "primary"},
        {"Return in Ref", "ref", "owner/tools", "previewResult", "installName"},
        {"Return in Repository, refused", "repository", "owner/missing", "error", "repository"},
    };
    for (const Case& c : cases) {
      open();
      sheet->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(sheet.get()));
      field("repository")->setText(c.repository);
      field("folder")->setText("skills/pdf-tools");
      QWidget* from = find(c.from);
      from->setFocus(Qt::TabFocusReason);
      const bool field = QByteArray(c.from) != "primary";
      QTest::keyClick(from, field ? Qt::Key_Return : Qt::Key_Space);
      QVERIFY2(sheet->loading(), c.how);
      QVERIFY2(sheet->focusWidget() == from, c.how);
      QVERIFY2(QTest::qWaitFor([&] { return !sheet->loading() && toldBy(c.line).startsWith("told: "); }, patience),
               qPrintable(QString(c.how) + ": " + toldBy(c.line)));
      const QString said = sheet->error() ? QString::fromStdString(*sheet->error())
                                          : QString::fromUtf8(GitHubImportView::kPreviewReady);
      QCOMPARE(toldBy(c.line), "told: " + said);
      QVERIFY2(sheet->focusWidget() && sheet->focusWidget()->objectName() == c.focus,
               qPrintable(QString(c.how) + ": the focus is on " +
                          (sheet->focusWidget() ? sheet->focusWidget()->objectName() : QString("nothing"))));
      if (sheet->error()) QCOMPARE(from->accessibleDescription(), said);
      if (field && !sheet->error()) shot(*sheet, "GitHubImportTest", "preview-ready");
      sheet.reset();
    }
  }

  // A refused field is named, with why: the whole address of a folder, a
  // file address, a folder or a revision that is not plain. Nothing is
  // asked of GitHub.
  void refusedFieldsAreNamed() {
    QVERIFY(ready());
    const std::string web = ruroz::network::gitHubWebOrigin();
    struct Case {
      std::string repository, folder, ref;
      std::string lead;     // the field named
      std::string because;  // part of why
    };
    const Case cases[] = {
        {web + "/owner/pdf-tools/tree/main/skills/pdf", "", "", "Check the repository: ",
         "enter its skill folder separately"},
        {"file:///home/me/skills/pdf", "", "", "Check the repository: ", "/owner/repository."},
        {"owner/pdf~tools", "", "", "Check the repository: ", "valid GitHub owner and repository"},
        {"owner/pdf-tools", "skills//pdf", "", "Check the skill folder: ", "plain folder path"},
        {"owner/pdf-tools", "../pdf", "", "Check the skill folder: ", "plain folder path"},
        {"owner/pdf-tools", "skills/pdf", "feature/x", "Check the branch, tag or revision: ", "(no \"/\" or \"..\")"},
    };
    const auto before = world.github->api_requests().size();
    for (const Case& c : cases) {
      open();
      field("repository")->setText(QString::fromStdString(c.repository));
      field("folder")->setText(QString::fromStdString(c.folder));
      field("ref")->setText(QString::fromStdString(c.ref));
      QVERIFY2(previewed(), c.repository.c_str());
      const std::string shown = sheet->error().value_or("");
      const std::string which = c.repository + " " + c.folder + " " + c.ref + ": " + shown;
      QVERIFY2(shown.starts_with(c.lead), which.c_str());
      QVERIFY2(shown.find(c.because) != std::string::npos, which.c_str());
      QVERIFY2(shown.ends_with(" Nothing was changed."), which.c_str());
      QVERIFY2(!sheet->preview(), which.c_str());
    }
    QCOMPARE(world.github->api_requests().size(), before);
    shot(*sheet, "GitHubImportTest", "refused-revision");
  }

  // A token GitHub refuses, on a private repository: the reconnect text,
  // and its button takes the settings to Connections with the sheet open.
  void refusedTokenAsksToReconnect() {
    // The session bus's tools come from the system's search path, after the
    // agent stand-ins.
    world.sandbox.setEnv("PATH", (world.sandbox.root / "bin").string() + ":" + systemPath);
    if (!PrivateBus::tools_present()) QSKIP("dbus-run-session or gnome-keyring-daemon is missing");
    bus.emplace(true);
    QVERIFY2(!bus->address().empty(), bus->reason().c_str());
    world.sandbox.setEnv("DBUS_SESSION_BUS_ADDRESS", bus->address());
    sources_world::publishPdfTools(*world.github, "secret", true);
    // GitHub accepts the token once, when it is connected, and never again.
    world.github->add_fault("/user", 1,
                            zevaved_testsupport::Fault::answer({200, "application/json", {}, R"({"login":"octo"})"}));
    QVERIFY(ready());
    const auto connected = HostLibrary(*world.starter).connectGitHub("ghp_refused");
    QVERIFY2(connected, connected ? "" : connected.error().message().c_str());

    SettingsRouter::shared().setTab(SettingsTab::general);
    open();
    field("repository")->setText("owner/secret");
    QVERIFY(previewed());
    QCOMPARE(sheet->error(), std::optional<std::string>(kReconnectText));
    QVERIFY(sheet->reconnect() && button("reconnect")->isVisible());
    QCOMPARE(button("reconnect")->text(), QString("Reconnect GitHub\u2026"));
    shot(*sheet, "GitHubImportTest", "reconnect");
    button("reconnect")->click();
    QCOMPARE(SettingsRouter::shared().tab(), SettingsTab::connections);
    QCOMPARE(settingsOpened, 1);
    QVERIFY(sheet->isVisible());
    SettingsRouter::shared().setTab(SettingsTab::general);
  }

  // Cancel while the files download: the sheet closes at once (though Escape
  // and the title bar do nothing meanwhile), shows no error, and no copy is
  // left once the host has answered.
  void cancelDuringSlowPreview() {
    QVERIFY(ready());
    open();
    field("repository")->setText("owner/tools");
    field("folder")->setText("skills/pdf-tools");
    world.github->clear_log();
    world.github->set_file_delay(std::chrono::seconds(30));
    button("primary")->click();
    QVERIFY(QTest::qWaitFor([&] { return !world.github->raw_requests().empty(); }, patience));
    QVERIFY(sheet->loading());
    sheet->close();
    sheet->reject();
    QVERIFY(sheet->isVisible());

    button("cancel")->click();
    QVERIFY(!sheet->isVisible());
    QCOMPARE(sheet->result(), int(QDialog::Rejected));
    world.github->set_file_delay(std::chrono::milliseconds(0));
    QVERIFY(QTest::qWaitFor([&] { return world.github->raw_requests().size() >= 3; }, patience));
    QTest::qWait(500);
    QVERIFY(!sheet->error());
    QVERIFY(!sheet->preview());
    QVERIFY(previewCopies(temporary).empty());
  }

  // Without a host client the preview reports the missing host to the
  // model and the sheet stays as it was, not loading.
  void withoutHostNothingStarts() {
    world.makeModel(sources_world::SourcesWorld::Host::none);
    open();
    field("repository")->setText(" owner/tools ");
    button("primary")->click();
    QVERIFY(!sheet->loading() && !sheet->error() && !sheet->preview());
    QCOMPARE(field("repository")->text(), QString("owner/tools"));
    QVERIFY(field("repository")->isEnabled() && !find("downloading")->isVisible());
    QVERIFY(world.model->hostFailure().has_value());
  }

  // The publisher link is offered only for an https address on GitHub's
  // website, compared exactly as typed.
  void publisherAddresses() {
    const std::string web = SkillRepository::webPrefix();  // "https://<host>/"
    const std::string host = web.substr(8, web.size() - 9);
    const std::pair<std::string, bool> cases[] = {
        {web + "owner/tools", true},
        {"owner/tools", false},
        {"http://" + host + "/owner/tools", false},
        {"HTTPS://" + host + "/owner/tools", false},
        {"https://gist." + host + "/owner/tools", false},
        {"https://" + host + ".example.net/owner/tools", false},
        {"https://" + host + ":8443/owner/tools", false},
        {"https://example.com/owner/tools", false},
        {" " + web + "owner/tools", false},
    };
    for (const auto& [address, shown] : cases)
      QVERIFY2(GitHubImportView::isPublisherAddress(QString::fromStdString(address)) == shown, address.c_str());
  }
};

RUROZ_TEST(GitHubImportTest)
#include "github_import_test.moc"
