// Hosted publications in the window, over the real host and the cloud
// stand-in: a synced skill is made public from its header through the
// publication sheet (permission, draft, preview, consent, publish) and shows
// its public address; then a second start of the app with that release's
// link reviews the exact release and installs it as an independent copy for
// the agent chosen.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/app_place.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "ruroz_skill_core/hosted/hosted_skill_link.h"
#include "ruroz_window_shell/app_sidebar.h"
#include "accessibility_events.h"
#include "synced_skill.h"
#include "window_harness.h"
#include "zevaved_testsupport/cloud_standin.h"

using ruroz::PersonalSyncSession;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ruroz_test::textOf;

namespace {

constexpr char kPublished[] = "Published this exact release. Existing downloaded copies cannot be recalled.";

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

class HostedWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"HostedWindowTest"};

  PersonalSyncSession& session() const { return harness.app().model().accountSync(); }
  bool idle() const { return !session().busy(); }

 private slots:
  void init() {
    const QString failed = harness.setUp({.cloud = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    harness.cloud().set_configuration(
        R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","hosted_publication"],)"
        R"("limits":{},"agentSkillsBaseline":null})");
    fs::create_directories(harness.home() / ".claude/skills");
    fs::create_directories(harness.home() / ".codex");
    harness.writeSkill(".agents/skills", "field-guide", "field-guide", "Guides field work.");
  }
  void cleanup() { harness.tearDown(); }

  void publishASkillThenInstallItsRelease();
  void aLinkTheServiceCannotAnswerSaysWhy();
};

void HostedWindowTest::publishASkillThenInstallItsRelease() {
  QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  failed = harness.signIn();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  harness.browserFollows(true);

  // The fixture skill, with a second file, is synced through the app's own host.
  const fs::path skillFile = harness.home() / ".agents/skills/field-guide/SKILL.md";
  std::ofstream(skillFile.parent_path() / "checklist.md") << "Boots, map, water.\n";
  ruroz::SyncMetadata metadata;
  metadata.displayName = "Field Guide";
  metadata.description = "Guides field work.";
  metadata.provenance.license = "MIT";
  failed = synced_skill::sync(harness, skillFile, metadata);
  QVERIFY2(failed.isEmpty(), qPrintable(failed));

  // Skills → the synced skill → "Public on zevaved": the publication sheet.
  QVERIFY(synced_skill::select(harness, skillFile));
  QVERIFY(harness.waitFor([&] { return idle() && harness.shown("visibilityPicker"); }, 60s));
  QVERIFY(harness.waitFor(
      [&] {
        if (!harness.shown("publicationSheet") && idle()) {
          auto* picker = harness.find<QComboBox>("visibilityPicker");
          if (picker && picker->isVisible()) emit picker->activated(1);
        }
        return harness.shown("publicationSheet");
      },
      60s));

  // The sign-in lacks the publishing permission: it is allowed in the
  // browser, then the sheet loads the skill's source.
  QVERIFY(harness.waitFor([&] { return harness.shown("allowPublishing") || harness.shown("publicTitle"); }, 60s));
  if (harness.shown("allowPublishing")) {
    harness.shot("permission");
    QVERIFY(harness.waitFor([&] { return harness.click("allowPublishing"); }));
    QVERIFY2(harness.waitFor([&] { return session().publicationGrant(); }, 60s),
             qPrintable(QString::fromStdString(session().message().value_or(""))));
  }
  QVERIFY2(harness.waitFor([&] { return idle() && harness.shown("publicTitle") && harness.shown("saveDraft"); }, 60s),
           qPrintable(QString::fromStdString(session().message().value_or(""))));
  // The fields fill once Allow Publishing's answer has moved the focus into
  // the form, or has ended, a moment after the session is idle.
  QVERIFY(harness.waitFor([&] { return !textOf(harness.find("publicTitle")).isEmpty(); }, 10s));
  QCOMPARE(textOf(harness.find("publicTitle")), QString("Field Guide"));
  QCOMPARE(textOf(harness.find("webAddress")), QString("field-guide"));
  harness.shot("source-loaded");

  // "Skill to publish"'s files from the keyboard: the list is heard once as
  // the focus comes to it, then Down tells the next file alone; the list
  // itself is not told as focused again.
  {
    const QString off = ruroz_test::AccessibilityEvents::turnOn();
    QVERIFY2(off.isEmpty(), qPrintable(off));
    auto* files = harness.find("sourceFiles")->findChild<QListWidget*>("fileList");
    QVERIFY(files && files->count() == 2);
    ruroz_test::AccessibilityEvents heard;
    const auto rowsTold = [&](int row) {
      const QString said = files->item(row)->data(Qt::AccessibleTextRole).toString();
      return std::ranges::count_if(heard.of(QAccessible::Focus, files), [&](const auto& event) {
        return event.role == QAccessible::ListItem && event.name == said;
      });
    };
    files->setFocus(Qt::TabFocusReason);
    QVERIFY2(harness.waitFor([&] { return rowsTold(0) > 0; }, 5s), qPrintable(heard.listing()));
    harness.press(QKeySequence(Qt::Key_Down));
    QVERIFY2(harness.waitFor([&] { return files->currentRow() == 1 && rowsTold(1) > 0; }, 5s),
             qPrintable(heard.listing()));
    harness.waitFor([] { return false; }, 500ms);
    harness.shot("source-files-down");
    QVERIFY(files->hasFocus());
    QVERIFY2(rowsTold(0) == 1 && rowsTold(1) == 1, qPrintable(heard.listing()));
    const auto listFocused = std::ranges::count_if(
        heard.of(QAccessible::Focus, files), [](const auto& event) { return event.role == QAccessible::List; });
    QVERIFY2(listFocused == 1, qPrintable(heard.listing()));
  }

  // "Save Draft" → the rights box → "Preview What Will Be Public".
  QVERIFY(harness.click("saveDraft"));
  QVERIFY2(harness.waitFor([&] { return idle() && harness.shown("rights"); }, 60s),
           qPrintable(QString::fromStdString(session().message().value_or(""))));
  QVERIFY(harness.click("rights"));
  QVERIFY2(harness.waitFor([&] { return harness.click("preview"); }),
           qPrintable(harness.texts("saveBeforePreview").join(", ") + " / " +
                      QString::fromStdString(session().message().value_or("")) + " / rights " +
                      QString::number(harness.find<QAbstractButton>("rights")->isChecked())));
  QVERIFY2(harness.waitFor([&] { return idle() && harness.shown("disclosed"); }, 60s),
           qPrintable(QString::fromStdString(session().message().value_or(""))));
  harness.shot("preview");

  // The final box → "Publish".
  QVERIFY(harness.click("disclosed"));
  QVERIFY(harness.waitFor([&] { return harness.click("publish"); }));
  QVERIFY2(harness.waitFor([&] { return idle() && textOf(harness.find("sessionMessage")) == kPublished; }, 60s),
           qPrintable(QString::fromStdString(session().message().value_or(""))));
  QVERIFY(harness.waitFor([&] { return harness.texts("draftStatus").contains("Public"); }, 60s));
  harness.shot("published");
  const auto draft = session().hostedDraft();
  QVERIFY(draft && draft->currentReleaseId);

  // "Done": the header reads "Public at " with the service's page address.
  QVERIFY(harness.click("done"));
  QVERIFY(harness.waitFor([&] { return !harness.shown("publicationSheet"); }));
  const QString page =
      QString::fromStdString(harness.cloud().origin()).remove("https://") + "/u/owner/skills/field-guide";
  QVERIFY2(harness.waitFor([&] { return harness.texts("publicAddress").contains("Public at " + page); }, 60s),
           qPrintable(harness.texts("publicAddress").join(", ")));
  harness.shot("public-header");

  // Publish My Skill from Discover: the skill chosen from the keyboard in
  // "Skill to publish" fills the file list below it while the screen reader
  // stays with the box; the list tells no file until the focus comes to it.
  {
    harness.app().model().setDiscoverSection(ruroz::DiscoverSection::published);
    harness.app().model().setPlace(ruroz::AppPlace::Kind::discover);
    QVERIFY(harness.waitFor([&] { return harness.click("publishMySkill"); }, 10s));
    QVERIFY(harness.waitFor([&] { return harness.shown("skillChooser") && idle(); }, 60s));
    auto* chooser = harness.find<QComboBox>("skillChooser");
    QVERIFY(chooser->findText("Field Guide") == 1);
    chooser->setFocus(Qt::TabFocusReason);
    QVERIFY(harness.waitFor([&] { return chooser->hasFocus(); }));
    ruroz_test::AccessibilityEvents heard;
    harness.press(QKeySequence(Qt::Key_Down));
    const auto fileList = [&] {
      QWidget* source = harness.find("sourceFiles");
      return source ? source->findChild<QListWidget*>("fileList") : nullptr;
    };
    QVERIFY2(harness.waitFor([&] { return idle() && harness.shown("sourceFiles") && fileList()->count() == 2; }, 60s),
             qPrintable(QString::fromStdString(session().message().value_or(""))));
    harness.waitFor([] { return false; }, 500ms);
    harness.shot("chooser-down");
    QCOMPARE(chooser->currentIndex(), 1);
    QVERIFY(chooser->hasFocus());
    QVERIFY2(heard.of(QAccessible::Focus, fileList()).empty(), qPrintable(heard.listing()));
    // The new choice is heard with the box, its text replaced and its caret
    // moved, before anything the choice changes in the sheet: a screen reader
    // that meets the box's words behind the sheet's many changes drops them.
    std::optional<std::size_t> replaced;
    std::optional<std::size_t> moved;
    std::optional<std::size_t> firstElsewhere;
    const auto& events = heard.events();
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (events[i].object != chooser) {
        auto* other = qobject_cast<QWidget*>(events[i].object.data());
        if (!firstElsewhere && other && other->window() == chooser->window() &&
            events[i].type != QAccessible::LocationChanged)
          firstElsewhere = i;
        continue;
      }
      if (events[i].type == QAccessible::TextUpdated && !replaced) replaced = i;
      if (events[i].type == QAccessible::TextCaretMoved && replaced && !moved) moved = i;
    }
    QVERIFY2(replaced && moved, qPrintable(heard.listing()));
    QVERIFY2(!firstElsewhere || *firstElsewhere > *moved, qPrintable(heard.listing()));
  }

  // The service lists the release publicly with the skill's exact files.
  zevaved_testsupport::PublicRelease release;
  release.publication_id = draft->publicationId;
  release.release_id = *draft->currentReleaseId;
  release.title = draft->title;
  release.summary = draft->summary;
  release.license = draft->license;
  release.publisher = "Owner";
  release.files = {{"SKILL.md", readAll(skillFile), false, std::nullopt}};
  harness.cloud().publish(release);
  const auto link = ruroz::HostedSkillLink::make(release.publication_id, release.release_id);
  QVERIFY(link);

  // A second start with the release's link: the banner, then the review.
  failed = harness.restart({QString::fromStdString(link->url())});
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(harness.waitFor([&] { return harness.shown("hostedBanner"); }, 60s));
  harness.shot("banner");
  QVERIFY(harness.click("reviewSkill"));
  QVERIFY(harness.waitFor([&] { return harness.shown("releaseReview"); }));
  QVERIFY2(harness.waitFor([&] { return harness.shown("install"); }, 60s),
           qPrintable(harness.texts("reviewError").join(", ")));
  QCOMPARE(textOf(harness.find("folderName")), QString("field-guide"));
  harness.shot("release-review");

  // The original keeps its name: the copy gets another, for Claude only.
  harness.find<QLineEdit>("folderName")->clear();
  QVERIFY(harness.type("folderName", "field-guide-public"));
  QVERIFY(harness.click("claude"));
  QVERIFY(harness.click("acknowledged"));
  QVERIFY(harness.waitFor([&] { return harness.find("install")->isEnabled(); }, 5s));
  harness.shot("ready-to-install");
  QVERIFY(harness.click("install"));

  // The sheet closes on the new copy, selected, seen by Claude only.
  const fs::path copy = harness.home() / ".agents/skills/field-guide-public/SKILL.md";
  auto& model = harness.app().model();
  QVERIFY2(harness.waitFor([&] { return !harness.shown("releaseReview"); }, 60s),
           qPrintable(harness.texts("reviewError").join(", ")));
  QVERIFY(harness.waitFor([&] { return model.selected() && model.selected()->file == copy; }, 60s));
  QCOMPARE(readAll(copy), readAll(skillFile));
  QCOMPARE(model.selected()->agents, (std::set<std::string>{"Claude"}));
  QVERIFY(fs::exists(harness.home() / ".claude/skills/field-guide-public/SKILL.md"));
  harness.shot("installed");
}

// Two links that reach no answer: one whose ids are no release's ids is
// refused as a link; a well-formed one opened while the service cannot be
// reached (every connection to it closes unanswered) says so in the review.
void HostedWindowTest::aLinkTheServiceCannotAnswerSaysWhy() {
  const QString upper = QStringLiteral(
      "zevaved://hosted-skill?v=1&publicationId=0F8E2B1C-5D3A-4B6E-9C7D-1A2B3C4D5E6F&releaseId="
      "7A6B5C4D-3E2F-4A1B-8C9D-0E1F2A3B4C5D");
  QString failed = harness.start({upper});
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(harness.waitFor([&] { return harness.shown("errorAlert"); }, 60s));
  QCOMPARE(harness.find<QMessageBox>("errorAlert")->informativeText(),
           QString::fromUtf8(ruroz::HostedSkillLink::unsupported.data()));
  QVERIFY(!harness.shown("hostedBanner"));
  for (const auto& request : harness.cloud().requests())
    QVERIFY2(request.path.find("/public/skills") == std::string::npos, request.path.c_str());
  harness.shot("link-with-capital-ids");

  zevaved_testsupport::PublicRelease release;
  release.publication_id = "0f8e2b1c-5d3a-4b6e-9c7d-1a2b3c4d5e6f";
  release.release_id = "7a6b5c4d-3e2f-4a1b-8c9d-0e1f2a3b4c5d";
  release.files = {{"SKILL.md", "---\nname: pdf\ndescription: Reads PDFs.\n---\nUse it.\n", false, std::nullopt}};
  harness.cloud().publish(release);
  harness.cloud().add_fault("GET",
                            "/api/native/v1/public/skills/" + release.publication_id + "/releases/" +
                                release.release_id,
                            1000, zevaved_testsupport::Fault::drop());
  const auto link = ruroz::HostedSkillLink::make(release.publication_id, release.release_id);
  QVERIFY(link);
  failed = harness.restart({QString::fromStdString(link->url())});
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(harness.waitFor([&] { return harness.shown("hostedBanner"); }, 60s));
  QVERIFY(harness.click("reviewSkill"));
  QVERIFY(harness.waitFor([&] { return harness.shown("releaseReview"); }));
  QVERIFY(harness.waitFor([&] { return harness.shown("reviewError"); }, 60s));
  QCOMPARE(textOf(harness.find("reviewError")), QString("Zevaved can\u2019t reach the service right now."));
  QVERIFY(!harness.shown("install"));
  harness.shot("review-offline");
}

RUROZ_TEST(HostedWindowTest)
#include "hosted_window_test.moc"
