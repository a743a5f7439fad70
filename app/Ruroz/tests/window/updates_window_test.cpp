// The Updates page in the real window over the real host, with the GitHub
// stand-in as GitHub: two skills installed from one repository; upstream
// moves one of them, which "Check All" finds and "Update 1 Selected Skill"
// brings up to date; then both sides change the other one's guide, which is
// merged in the merge editor and applied exactly as chosen.
#include <QAbstractButton>
#include <QListView>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "accessibility_events.h"
#include "inbox_results.h"
#include "merge_editor.h"
#include "qtest_main.h"
#include "ruroz_app/ruroz_app.h"
#include "ruroz_app_core/library_model.h"
#include "ruroz_native_account/host_library.h"
#include "update_view.h"
#include "updates_inbox_view.h"
#include "window_harness.h"
#include "zevaved_testsupport/github_standin.h"
#include "zevaved_testsupport/helpers.h"

using ruroz::HostLibrary;
using zevaved_testsupport::GitHubEntry;
using zevaved_testsupport::read_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ruroz_test::textOf;

namespace {

const std::string kPDF = "---\nname: pdf\ndescription: Reads PDF files.\n---\n# PDF\nRead the whole file first.\n";
const std::string kPDFMoved =
    "---\nname: pdf\ndescription: Reads PDF files.\n---\n# PDF\nRead the whole file first.\nThen the index.\n";
const std::string kNotes = "---\nname: notes\ndescription: Keeps meeting notes.\n---\n# Notes\nSee the guide.\n";
const std::string kGuide = "# Guide\nWrite the date first.\nKeep it short.\n";
const std::string kGuideMine = "# Guide\nWrite the date first, in ISO form.\nKeep it short.\n";
const std::string kGuideTheirs = "# Guide\nWrite the date and the place first.\nKeep it short.\n";
// "Both" keeps my line, then theirs.
const std::string kGuideMerged =
    "# Guide\nWrite the date first, in ISO form.\nWrite the date and the place first.\nKeep it short.\n";

}  // namespace

class UpdatesWindowTest : public QObject {
  Q_OBJECT

  ruroz_test::WindowHarness harness{"UpdatesWindowTest"};

  ruroz::LibraryModel& model() const { return harness.app().model(); }
  fs::path installed(const std::string& name) const { return harness.home() / ".agents/skills" / name; }

  ruroz::UpdatesInboxView* inbox() const {
    auto* found = harness.app().libraryWindow()->findChild<ruroz::UpdatesInboxView*>();
    return found && found->isVisible() ? found : nullptr;
  }
  // The first shown top-level widget of this type.
  template <class T>
  static T* shownWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* t = qobject_cast<T*>(w); t && t->isVisible()) return t;
    return nullptr;
  }
  // The inbox entry of a skill; none before a check listed it.
  std::optional<ruroz::InboxEntry> entry(const std::string& name) const {
    for (const auto& e : model().updateEntries())
      if (e.skill.name == name) return e;
    return std::nullopt;
  }
  // Clicks the centre of a rectangle of the results list's viewport.
  bool clickIn(const QRect& rect) {
    if (!inbox() || rect.isEmpty()) return false;
    harness.clickOn(inbox()->resultsList()->viewport(), rect.center());
    return true;
  }
  int rowOf(const std::string& name) const {
    const auto e = entry(name);
    return e && inbox() ? inbox()->rows().rowOf(e->skill.id()) : -1;
  }
  // Installs the repository's folder through the app's own host, as the
  // GitHub import does, so that the copy tracks it.
  void installFromGitHub(const std::string& folder) {
    ruroz::EngineClient client(model().accountSync().host()->configuration());
    const HostLibrary library(client);
    const auto review = library.reviewGitHub(HostLibrary::GitHubSource::fromRepository("octo/skills", folder, "main"),
                                             std::nullopt, true, false);
    QVERIFY(review.has_value());
    const auto done = library.installGitHub(*review, true, false, std::nullopt);
    QVERIFY(done.has_value());
  }
  bool checkAll() {
    return harness.waitFor([&] { return !model().checkingUpdates() && harness.click("updatesInbox.checkAll"); }) &&
           harness.waitFor([&] { return !model().checkingUpdates(); }, 120s);
  }

 private slots:
  void init() {
    // A session bus, which the accessibility bus a screen reader has needs.
    const QString failed = harness.setUp({.sessionBus = true, .gitHub = true});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    auto& github = harness.gitHub();
    github.add_repository("octo", "skills");
    github.commit("octo", "skills", "main",
                  {GitHubEntry::file("pdf/SKILL.md", kPDF), GitHubEntry::file("notes/SKILL.md", kNotes),
                   GitHubEntry::file("notes/guide.md", kGuide)});
  }
  void cleanup() { harness.tearDown(); }

  void checkUpdateAndMerge();
};

void UpdatesWindowTest::checkUpdateAndMerge() {
  const QString failed = harness.start();
  QVERIFY2(failed.isEmpty(), qPrintable(failed));
  QVERIFY(harness.waitFor([&] { return model().accountSync().host() != nullptr; }, 60s));
  installFromGitHub("pdf");
  installFromGitHub("notes");
  QVERIFY(fs::exists(installed("pdf") / "SKILL.md") && fs::exists(installed("notes") / "guide.md"));
  model().refresh(std::nullopt, true);
  QVERIFY(harness.waitFor([&] { return model().skills().size() == 2 && !model().scanInFlight(); }, 60s));

  // Upstream moves the pdf skill only.
  harness.gitHub().commit("octo", "skills", "main",
                          {GitHubEntry::file("pdf/SKILL.md", kPDFMoved), GitHubEntry::file("notes/SKILL.md", kNotes),
                           GitHubEntry::file("notes/guide.md", kGuide)});

  // Updates → "Check All", pressed from the keys → the pdf skill with one
  // changed file. The button keeps the focus through the check, and its
  // result is told as it ends, in one line on the inbox's result line: what
  // it found (the date and the counts stay on the page).
  const QString notOn = ruroz_test::AccessibilityEvents::turnOn();
  QVERIFY2(notOn.isEmpty(), qPrintable(notOn));
  QVERIFY(harness.trigger("updatesAction"));
  QVERIFY(harness.waitFor([&] { return inbox() != nullptr; }));
  QWidget* window = inbox()->window();
  auto focused = [&] { return window->focusWidget() ? window->focusWidget()->objectName() : QString(); };
  auto press = [&](const char* name) {
    auto* control = harness.find(name);
    control->setFocus(Qt::TabFocusReason);
    harness.pressOn(control, QKeySequence(Qt::Key_Space));
  };
  auto told = [&](const ruroz_test::AccessibilityEvents& heard, const char* name) {
    const auto shown = heard.of(QAccessible::ObjectShow, harness.find(name));
    return shown.empty() ? QString() : shown.back().name;
  };
  {
    ruroz_test::AccessibilityEvents heard;
    QVERIFY(harness.waitFor([&] { return !model().checkingUpdates(); }));
    press("updatesInbox.checkAll");
    QVERIFY(harness.waitFor([&] { return model().checkingUpdates(); }));
    QCOMPARE(focused(), QString("updatesInbox.checkAll"));
    QVERIFY(harness.waitFor([&] { return !model().checkingUpdates(); }, 120s));
    QVERIFY2(harness.waitFor([&] { return entry("pdf") && rowOf("pdf") >= 0; }, 60s),
             qPrintable(QString::number(model().updateEntries().size())));
    QCOMPARE(focused(), QString("updatesInbox.checkAll"));
    harness.waitFor([&] { return !told(heard, "updatesInbox.result").isEmpty(); });
    const QString said = told(heard, "updatesInbox.result");
    QVERIFY2(said.startsWith("Check complete: 1 update, ") && said == textOf(harness.find("updatesInbox.result")),
             qPrintable(heard.listing()));
    QVERIFY2(told(heard, "updatesInbox.dates").isEmpty(), qPrintable(heard.listing()));
    // A second check that finds the same is told again.
    heard.clear();
    press("updatesInbox.checkAll");
    QVERIFY(harness.waitFor([&] { return model().checkingUpdates(); }));
    QVERIFY(harness.waitFor([&] { return !model().checkingUpdates(); }, 120s));
    QCOMPARE(focused(), QString("updatesInbox.checkAll"));
    QVERIFY2(harness.waitFor([&] { return told(heard, "updatesInbox.result").startsWith("Check complete: 1 update, "); }),
             qPrintable(heard.listing()));
  }
  QCOMPARE(entry("pdf")->summary(), std::string("1 changed file \u00b7 0 conflicts"));
  harness.shot("checked");

  // Tick it → "Update 1 Selected Skill" → "Updated pdf", the upstream bytes
  // on disk; the button keeps the focus, and the result is told.
  QVERIFY(clickIn(inbox()->tickBoxRect(rowOf("pdf"))));
  QVERIFY(harness.waitFor([&] { return inbox()->batch().size() == 1; }));
  QCOMPARE(textOf(harness.find("updatesInbox.updateSelected")), QString("Update 1 Selected Skill"));
  {
    ruroz_test::AccessibilityEvents heard;
    press("updatesInbox.updateSelected");
    QVERIFY(harness.waitFor([&] { return inbox()->result() == std::optional<std::string>("Updated pdf"); }, 60s));
    QCOMPARE(focused(), QString("updatesInbox.updateSelected"));
    // Told once the window has settled, as every result is.
    QVERIFY2(harness.waitFor([&] { return told(heard, "updatesInbox.result") == "Updated pdf"; }),
             qPrintable(heard.listing()));
  }
  QCOMPARE(read_file(installed("pdf") / "SKILL.md"), kPDFMoved);
  QVERIFY(harness.waitFor([&] { return !model().updatingSkills() && !model().scanInFlight(); }, 60s));
  harness.shot("updated");

  // Both sides change the notes' guide: a conflict to review.
  zevaved_testsupport::write_file(installed("notes") / "guide.md", kGuideMine);
  harness.gitHub().commit("octo", "skills", "main",
                          {GitHubEntry::file("pdf/SKILL.md", kPDFMoved), GitHubEntry::file("notes/SKILL.md", kNotes),
                           GitHubEntry::file("notes/guide.md", kGuideTheirs)});
  QVERIFY(checkAll());
  QVERIFY(harness.waitFor([&] { return entry("notes") && entry("notes")->cachedConflicts == 1 && rowOf("notes") >= 0; },
                          60s));

  // "Review…" compares on opening; the guide is the conflicting file.
  QVERIFY(clickIn(inbox()->actionRect(rowOf("notes"))));
  ruroz::UpdateView* review = nullptr;
  QVERIFY(harness.waitFor([&] { return (review = shownWindow<ruroz::UpdateView>()) != nullptr; }));
  QVERIFY(harness.waitFor([&] { return !review->loading() && review->review().has_value(); }, 60s));
  QCOMPARE(review->selected(), std::optional<std::string>("guide.md"));
  QVERIFY(review->choices().empty());

  // "Merge Selected File…" → "Both" → "Use Merged Result".
  QVERIFY(harness.click("mergeSelected"));
  ruroz::MergeEditor* editor = nullptr;
  QVERIFY(harness.waitFor([&] { return (editor = shownWindow<ruroz::MergeEditor>()) != nullptr; }));
  QCOMPARE(editor->unresolved(), 1);
  auto* both = editor->findChild<QPushButton*>("both");
  QVERIFY(both);
  harness.clickOn(both);
  QCOMPARE(editor->unresolved(), 0);
  QCOMPARE(editor->text(), kGuideMerged);
  harness.shot("merge-editor");
  QVERIFY(harness.click("useMerged"));
  QVERIFY(harness.waitFor([&] { return !shownWindow<ruroz::MergeEditor>(); }));
  QCOMPARE(review->merged().at("guide.md"), kGuideMerged);
  QVERIFY(harness.waitFor([&] { return harness.shown("discardMerge"); }));
  harness.shot("review");

  // "Apply Selected Changes" writes exactly the merged bytes.
  QCOMPARE(textOf(harness.find("primary")), QString("Apply Selected Changes"));
  QVERIFY(harness.click("primary"));
  QVERIFY(harness.waitFor([&] { return !shownWindow<ruroz::UpdateView>(); }, 60s));
  QCOMPARE(read_file(installed("notes") / "guide.md"), kGuideMerged);
  QVERIFY(harness.waitFor([&] { return entry("notes") && entry("notes")->summary() == "Up to date"; }, 60s));
  harness.shot("merged");
}

RUROZ_TEST(UpdatesWindowTest)
#include "updates_window_test.moc"
