#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <thread>

#include "qtest_main.h"
#include "ruroz_window_shell/outcome_watch.h"
#include "screenshot.h"
#include "update_view.h"
#include "updates_fixture.h"
#include "version_pane.h"
#include "view_parts.h"

using ruroz::HostLibrary;
using ruroz::HostUpdateSource;
using ruroz::UpdateView;
using ruroz::VersionPane;
using view_parts::part;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Paths = std::set<std::string>;

namespace {

const std::string kGuide = "# Guide\nline one\nline two\n";
const std::string kNotes = "a\nb\nc\n";

// The check box of one file's row, named for what it puts in.
QCheckBox* useBox(const UpdateView& view, const std::string& file) {
  for (auto* box : part<QListWidget>(view, "fileList")->findChildren<QCheckBox*>("use"))
    if (box->accessibleName() == QString::fromStdString("Use source version for " + file) ||
        box->accessibleName() == QString::fromStdString("Use merged result for " + file))
      return box;
  qFatal("no check box for %s", file.c_str());
}

// The caption of one file's row.
QLabel* caption(const UpdateView& view, const std::string& file) {
  return useBox(view, file)->parentWidget()->findChild<QLabel*>("caption");
}

QString paneLine(const UpdateView& view, const char* pane, int row) {
  return part<VersionPane>(view, pane)->list()->model()->index(row, 0).data().toString();
}

bool reviewed(const UpdateView& view) {
  return QTest::qWaitFor([&] { return !view.loading() && view.review(); }, updates_fixture::patience);
}

// Whether a screen reader was told what the line `name` shows, as a
// notification of it.
bool toldOnLine(QWidget& view, const char* name) {
  auto* line = part<QLabel>(view, name);
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
  return read && line->isVisible() && read->role() == QAccessible::Notification &&
         read->text(QAccessible::Name) == line->text();
}

// The button pressed from the keyboard, the focus on it, as a person does.
void pressFromKeys(QWidget& view, QPushButton* button) {
  QApplication::setActiveWindow(&view);
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
}

// The actions begun and answered while it is installed, one line each.
class Actions final : public ruroz::OutcomeWatch {
 public:
  Actions() : before_(ruroz::watchOutcomesWith(this)) {}
  ~Actions() override { ruroz::watchOutcomesWith(before_); }
  void begun(const ruroz::ActionOutcome*, QWidget*) override { seen << "begun"; }
  void answered(const ruroz::ActionOutcome*, const QString& text) override { seen << "answered " + text; }
  void waiting(QWidget*, bool) override {}
  void told(QWidget*, const QString&) override {}
  QStringList seen;

 private:
  ruroz::OutcomeWatch* before_;
};

}  // namespace

class UpdateViewTest : public QObject {
  Q_OBJECT

  updates_fixture::UpdatesWorld w;
  fs::path skill;     // the skill's folder
  fs::path upstream;  // the folder it tracks

  HostLibrary starter() { return HostLibrary(*w.starter); }

  // A skill that tracks a folder, then changed on both sides: guide.md
  // upstream, notes.txt on both (a conflict), new.md only upstream.
  void trackedFolderWithThreeChanges() {
    auto created = starter().create("Notes", "Takes notes.", true, false, std::nullopt);
    QVERIFY(created && *created);
    skill = **created;
    upstream = w.sandbox.root / "upstream";
    for (const fs::path& folder : {skill, upstream}) {
      updates_fixture::write_file(folder / "guide.md", kGuide);
      updates_fixture::write_file(folder / "notes.txt", kNotes);
    }
    updates_fixture::write_file(upstream / "SKILL.md", updates_fixture::read_file(skill / "SKILL.md"));
    QVERIFY(updates_fixture::track(starter(), skill, HostUpdateSource::folder(upstream)));
    updates_fixture::write_file(skill / "notes.txt", "A\nb\nc\n");
    updates_fixture::write_file(upstream / "notes.txt", "a\nb\nC\n");
    updates_fixture::write_file(upstream / "guide.md", kGuide + "line three\n");
    updates_fixture::write_file(upstream / "new.md", "new\n");
    QVERIFY(w.refreshed());
  }

  // A skill that tracks a GitHub folder it is the same as.
  void gitHubTrackedPdf() {
    w.github->add_repository("octo", "skills");
    w.github->commit("octo", "skills", "main",
                     {zevaved_testsupport::GitHubEntry::file("pdf/SKILL.md",
                                                             "---\nname: pdf\ndescription: Reads PDFs.\n"
                                                             "---\n# PDF\nRead the whole file.\n")});
    auto created = starter().create("PDF", "Reads PDFs.", true, false, std::nullopt);
    QVERIFY(created && *created);
    skill = **created;
    QVERIFY(updates_fixture::track(starter(), skill, HostUpdateSource::github("octo/skills", "pdf", "main")));
    QVERIFY(w.refreshed());
  }

  std::unique_ptr<UpdateView> open(std::function<void()> openSettings = {}) {
    const auto listed = updates_fixture::listed(*w.model, skill / "SKILL.md");
    if (!listed) qFatal("the skill is not listed");
    auto view = std::make_unique<UpdateView>(*w.model, *listed, std::nullopt, std::move(openSettings));
    view->show();
    return view;
  }

  // The params of every review the model's session asked for.
  std::vector<ruroz::JSONValue> reviews() {
    std::vector<ruroz::JSONValue> out;
    for (const auto& [method, params] : w.relay->requests())
      if (method == "review.update") out.push_back(params);
    return out;
  }

 private slots:
  void init() {
    QVERIFY(w.setUpWorld());
    // The GitHub stand-in answers on a loopback address.
    w.sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    QVERIFY(w.startHost());
    w.makeCheckedModel();
    QVERIFY(w.refreshed());
  }
  void cleanup() { w.tearDownWorld(); }

  // A skill that tracks a folder is compared with it as the sheet opens; the
  // host is left to use the source it tracks. Files both sides changed start
  // unchecked, the rest checked, and the first file is selected.
  void comparesTrackedFolderOnOpening() {
    trackedFolderWithThreeChanges();
    auto view = open();
    QVERIFY(view->loading());
    QVERIFY(part(*view, "progress")->isVisible());
    QCOMPARE(part<QPushButton>(*view, "primary")->isEnabled(), false);
    QVERIFY(reviewed(*view));
    QCOMPARE(part<QLineEdit>(*view, "source")->text(), QString::fromStdString(upstream.string()));
    QCOMPARE(reviews().size(), std::size_t(1));
    QVERIFY(reviews()[0]["source"].isNull());

    QCOMPARE(view->review()->changes.size(), std::size_t(3));
    QCOMPARE(view->choices(), (Paths{"guide.md", "new.md"}));
    QCOMPARE(view->selected(), std::optional<std::string>("guide.md"));
    QCOMPARE(part<QListWidget>(*view, "fileList")->currentRow(), 0);
    QVERIFY(useBox(*view, "guide.md")->isChecked());
    QVERIFY(!useBox(*view, "notes.txt")->isChecked());
    QCOMPARE(caption(*view, "notes.txt")->text(), QString("Both copies changed"));
    QCOMPARE(part<QPushButton>(*view, "primary")->text(), QString("Apply Selected Changes"));
    QVERIFY(part<QPushButton>(*view, "primary")->isEnabled());
    QVERIFY(part(*view, "mergeSelected")->isVisible());
    QVERIFY(!part(*view, "discardMerge")->isVisible());
    // The panes show the selected file; the source's third line is new.
    QCOMPARE(paneLine(*view, "sourceVersion", 3), QString("line three"));
    QCOMPARE(part<VersionPane>(*view, "yourCopy")->list()->model()->rowCount(), 4);
    QCoreApplication::processEvents();
    shot(*view, "UpdateViewTest", "review");

    // Selecting the new file shows its missing local side and no merge.
    part<QListWidget>(*view, "fileList")->setCurrentRow(1);
    QCOMPARE(view->selected(), std::optional<std::string>("new.md"));
    QCOMPARE(paneLine(*view, "yourCopy", 0), QString("File does not exist"));
    QVERIFY(!part(*view, "mergeSelected")->isVisible());
  }

  // The comparison the sheet makes as it opens is the answer to the person
  // who opened it, as a pressed Compare is: begun and answered once, with
  // what it found, the focus on what shows it.
  void theOpeningComparisonIsAnAction_data() {
    QTest::addColumn<QString>("source");
    QTest::newRow("changes") << "changes";
    QTest::newRow("nothing new") << "nothing new";
    QTest::newRow("its folder gone") << "gone";
  }
  void theOpeningComparisonIsAnAction() {
    QFETCH(QString, source);
    if (source == "nothing new")
      gitHubTrackedPdf();
    else
      trackedFolderWithThreeChanges();
    if (source == "gone") fs::remove_all(upstream);
    Actions actions;
    auto view = open();
    QApplication::setActiveWindow(view.get());
    QVERIFY(QTest::qWaitFor([&] { return !view->loading(); }, updates_fixture::patience));
    QTest::qWait(400);
    const QString answer = source == "gone"      ? QString::fromStdString(view->error().value_or(""))
                           : source == "changes" ? part<QLabel>(*view, "baselineNote")->text()
                                                 : QString("No source updates");
    QVERIFY(!answer.isEmpty());
    QCOMPARE(actions.seen, (QStringList{"begun", "answered " + answer}));
    QCOMPARE(view->focusWidget() ? view->focusWidget()->objectName() : QString(),
             source == "changes" ? QString("fileList") : QString("primary"));
  }

  // Apply writes exactly the chosen files: unchecking keeps the copy,
  // checking a conflict takes the source.
  void applyWritesTheChoice() {
    trackedFolderWithThreeChanges();
    auto view = open();
    QVERIFY(reviewed(*view));
    useBox(*view, "guide.md")->click();
    useBox(*view, "notes.txt")->click();
    QCOMPARE(view->choices(), (Paths{"new.md", "notes.txt"}));
    part<QPushButton>(*view, "primary")->click();
    QVERIFY(view->applying());
    QVERIFY(QTest::qWaitFor([&] { return !view->isVisible(); }, updates_fixture::patience));
    QCOMPARE(view->result(), int(QDialog::Accepted));
    QCOMPARE(updates_fixture::read_file(skill / "guide.md"), kGuide);
    QCOMPARE(updates_fixture::read_file(skill / "notes.txt"), std::string("a\nb\nC\n"));
    QCOMPARE(updates_fixture::read_file(skill / "new.md"), std::string("new\n"));
  }

  // A merged result checks its file and replaces the source choice; the
  // check box and "Discard Merge" drop it; apply writes the merged bytes.
  // Unsaved editors hold the apply back.
  void mergeDecisions() {
    trackedFolderWithThreeChanges();
    auto view = open();
    QVERIFY(reviewed(*view));
    part<QListWidget>(*view, "fileList")->setCurrentRow(2);
    QCOMPARE(view->selected(), std::optional<std::string>("notes.txt"));
    QVERIFY(part(*view, "mergeSelected")->isVisible());
    part<QPushButton>(*view, "mergeSelected")->click();
    QVERIFY(view->mergeEditor() && view->mergeEditor()->isVisible());
    view->mergeEditor()->done(QDialog::Rejected);
    QVERIFY(QTest::qWaitFor([&] { return !view->mergeEditor(); }));

    const std::string merged = "A\nb\nC\n";
    auto* notes = useBox(*view, "notes.txt");
    const auto merge = [&] {
      view->mergeAccepted("notes.txt", merged);
      QCOMPARE(view->merged(), (ruroz::MergedFiles{{"notes.txt", merged}}));
      QVERIFY(!view->choices().contains("notes.txt"));
      QVERIFY(notes->isChecked());
      QCOMPARE(caption(*view, "notes.txt")->text(), QString("Merged result selected"));
      QVERIFY(part(*view, "discardMerge")->isVisible());
    };
    merge();
    notes->click();
    QVERIFY(!notes->isChecked());
    QVERIFY(view->merged().empty());
    QVERIFY(!view->choices().contains("notes.txt"));
    QCOMPARE(caption(*view, "notes.txt")->text(), QString("Both copies changed"));
    notes->click();
    QVERIFY(view->choices().contains("notes.txt"));
    QVERIFY(view->merged().empty());
    merge();
    part<QPushButton>(*view, "discardMerge")->click();
    QVERIFY(view->merged().empty());
    QVERIFY(!notes->isChecked());
    QVERIFY(!part(*view, "discardMerge")->isVisible());
    merge();
    QCoreApplication::processEvents();
    shot(*view, "UpdateViewTest", "merged");

    auto* primary = part<QPushButton>(*view, "primary");
    w.model->setDraft("unsaved");
    QVERIFY(!primary->isEnabled());
    w.model->setDraft(w.model->baseline());
    w.model->setAuxiliaryDirty(true);
    QVERIFY(!primary->isEnabled());
    w.model->setAuxiliaryDirty(false);
    QVERIFY(primary->isEnabled());
    primary->click();
    QVERIFY(QTest::qWaitFor([&] { return !view->isVisible(); }, updates_fixture::patience));
    QCOMPARE(updates_fixture::read_file(skill / "notes.txt"), merged);
    QCOMPARE(updates_fixture::read_file(skill / "guide.md"), kGuide + "line three\n");
    QCOMPARE(updates_fixture::read_file(skill / "new.md"), std::string("new\n"));
  }

  // Each decision on a file (Space on its row, an accepted merge, Discard
  // Merge) shows what the file now takes on the review's result line, told
  // once; the focus stays on the control, or goes to its neighbour when the
  // control goes; the standing notes around the list are shown, never told.
  void fileDecisionsAreToldOnTheirOwnLine() {
    trackedFolderWithThreeChanges();
    const std::string merged = "A\nb\nC\n";
    struct Case {
      const char* name;
      std::function<void(UpdateView&)> act;
      const char* focus;
      QString result;
    };
    const auto spaceOn = [](int row) {
      return [row](UpdateView& view) {
        auto* list = part<QListWidget>(view, "fileList");
        // Chosen from elsewhere: the file the merge button takes is told
        // only as the rows are arrowed through.
        QApplication::setActiveWindow(&view);
        part(view, "primary")->setFocus(Qt::TabFocusReason);
        list->setCurrentRow(row);
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Space);
      };
    };
    const auto mergeNotes = [merged](UpdateView& view) {
      QApplication::setActiveWindow(&view);
      part(view, "primary")->setFocus(Qt::TabFocusReason);
      part<QListWidget>(view, "fileList")->setCurrentRow(2);
      part(view, "mergeSelected")->setFocus(Qt::TabFocusReason);
      view.mergeAccepted("notes.txt", merged);
    };
    const std::vector<Case> cases{
        {"Space ticks a conflict", spaceOn(2), "fileList", "notes.txt uses the source version."},
        {"Space unticks a file", spaceOn(0), "fileList", "guide.md keeps your copy."},
        {"a merge accepted", mergeNotes, "mergeSelected", "notes.txt uses the merged result."},
        {"Discard Merge", [&](UpdateView& view) {
           mergeNotes(view);
           pressFromKeys(view, part<QPushButton>(view, "discardMerge"));
         }, "mergeSelected", "Discarded the merged result of notes.txt. It keeps your copy."},
    };
    for (const auto& c : cases) {
      auto view = open();
      QVERIFY(reviewed(*view));
      c.act(*view);
      QVERIFY2(QTest::qWaitFor([&] { return toldOnLine(*view, "result"); }, updates_fixture::patience), c.name);
      QCOMPARE(part<QLabel>(*view, "result")->text(), c.result);
      QVERIFY2(view->focusWidget() && view->focusWidget()->objectName() == c.focus, c.name);
      for (const char* standing : {"checkedNote", "mergeNote"}) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(part(*view, standing));
        QVERIFY2(read && read->role() != QAccessible::Notification, qPrintable(QString(c.name) + ": " + standing));
      }
      if (&c == &cases.back()) {
        QCoreApplication::processEvents();
        shot(*view, "UpdateViewTest", "mergeDiscarded");
      }
    }
  }

  // A file edited after the comparison makes the host refuse the apply:
  // nothing is written, the sheet says why and compares again, and every
  // file whose sides did not change keeps the user's decision.
  void staleApplyComparesAgain() {
    trackedFolderWithThreeChanges();
    auto view = open();
    QVERIFY(reviewed(*view));
    useBox(*view, "new.md")->click();
    useBox(*view, "notes.txt")->click();
    QCOMPARE(view->choices(), (Paths{"guide.md", "notes.txt"}));
    updates_fixture::write_file(skill / "guide.md", kGuide + "mine\n");

    auto* primary = part<QPushButton>(*view, "primary");
    pressFromKeys(*view, primary);
    QVERIFY(QTest::qWaitFor([&] { return !view->applying(); }, updates_fixture::patience));
    const QString message = QString::fromStdString(view->error().value_or(""));
    QVERIFY2(message.contains("after the comparison"), qPrintable(message));
    QVERIFY(view->loading() || view->review());
    QVERIFY(reviewed(*view));
    QCOMPARE(part<QLabel>(*view, "error")->text(), message);
    // The refusal is told once as it shows, and is what Apply, which keeps
    // the focus, is heard with.
    QVERIFY(QTest::qWaitFor([&] { return toldOnLine(*view, "error"); }, updates_fixture::patience));
    QCOMPARE(view->focusWidget(), primary);
    QCOMPARE(primary->accessibleDescription(), message);
    QVERIFY(view->isVisible());
    // guide.md now differs on both sides: it is decided afresh.
    QCOMPARE(view->choices(), (Paths{"notes.txt"}));
    QVERIFY(!fs::exists(skill / "new.md"));
    QCOMPARE(updates_fixture::read_file(skill / "notes.txt"), std::string("A\nb\nc\n"));
  }

  // A refused apply keeps the merged result of every file whose sides did
  // not change since the comparison, shown and checked as before, and
  // drops the one of a file that changed; the next apply writes it.
  void aMergedResultOutlivesARefusedApply() {
    trackedFolderWithThreeChanges();
    auto view = open();
    QVERIFY(reviewed(*view));
    const std::string mergedNotes = "A\nb\nC\n";
    view->mergeAccepted("notes.txt", mergedNotes);
    view->mergeAccepted("guide.md", kGuide + "merged\n");
    QCOMPARE(view->merged().size(), std::size_t(2));
    updates_fixture::write_file(skill / "guide.md", kGuide + "mine\n");

    part<QPushButton>(*view, "primary")->click();
    QVERIFY(QTest::qWaitFor([&] { return !view->applying(); }, updates_fixture::patience));
    QVERIFY(reviewed(*view));
    QVERIFY(view->error());
    QCOMPARE(view->merged(), (ruroz::MergedFiles{{"notes.txt", mergedNotes}}));
    QVERIFY(useBox(*view, "notes.txt")->isChecked());
    QVERIFY(!view->choices().contains("notes.txt"));
    QCOMPARE(caption(*view, "notes.txt")->text(), QString("Merged result selected"));
    // guide.md changed on both sides since: decided afresh, its merge gone.
    QVERIFY(!useBox(*view, "guide.md")->isChecked());
    QCOMPARE(caption(*view, "guide.md")->text(), QString("Both copies changed"));

    part<QPushButton>(*view, "primary")->click();
    QVERIFY(QTest::qWaitFor([&] { return !view->isVisible(); }, updates_fixture::patience));
    QCOMPARE(updates_fixture::read_file(skill / "notes.txt"), mergedNotes);
    QCOMPARE(updates_fixture::read_file(skill / "guide.md"), kGuide + "mine\n");
  }

  // A skill without a source waits for the user; a typed folder starts with
  // "~" and is normalised; a typed repository wins over a folder.
  void typedSources() {
    auto created = starter().create("Draft", "Drafts.", true, false, std::nullopt);
    QVERIFY(created && *created);
    skill = **created;
    const fs::path home = w.sandbox.home;
    updates_fixture::write_file(home / "upstream/SKILL.md", updates_fixture::read_file(skill / "SKILL.md"));
    updates_fixture::write_file(home / "upstream/extra.md", "extra\n");
    QVERIFY(w.refreshed());
    auto view = open();
    QTest::qWait(50);
    QVERIFY(!view->loading());
    QVERIFY(reviews().empty());
    auto* primary = part<QPushButton>(*view, "primary");
    QCOMPARE(primary->text(), QString("Compare"));
    QVERIFY(!primary->isEnabled());
    shot(*view, "UpdateViewTest", "form");

    QTest::keyClicks(part<QLineEdit>(*view, "source"), "~/./upstream/");
    QVERIFY(primary->isEnabled());
    QCOMPARE(view->hostSource(), HostUpdateSource::folder(home / "upstream"));
    QTest::keyClicks(part<QLineEdit>(*view, "repository"), "octo/skills");
    QCOMPARE(view->hostSource(), HostUpdateSource::github("octo/skills", "", ""));
    part<QLineEdit>(*view, "repository")->selectAll();
    QTest::keyClick(part<QLineEdit>(*view, "repository"), Qt::Key_Backspace);

    // Compare pressed from the keys: the review is its answer, what it
    // selected told, the focus kept on the button, Apply now.
    pressFromKeys(*view, primary);
    QVERIFY(reviewed(*view));
    QVERIFY(QTest::qWaitFor([&] { return toldOnLine(*view, "baselineNote"); }, updates_fixture::patience));
    QCOMPARE(view->focusWidget(), primary);
    QCOMPARE(primary->text(), QString("Apply Selected Changes"));
    QCOMPARE(reviews().back()["source"]["path"].string(), std::optional((home / "upstream").string()));
    QCOMPARE(view->review()->hasBaseline, false);
    QVERIFY(view->choices().empty());
    QVERIFY(!part(*view, "baselineNote")->isHidden());
    QCOMPARE(part<QLabel>(*view, "baselineNote")->text(),
             QString("No original baseline exists. Review every change; nothing is selected automatically."));
  }

  // A GitHub-tracked skill is compared as the sheet opens, without a source;
  // with nothing new the sheet says so and "Done" closes it.
  void gitHubTrackedWithoutChanges() {
    gitHubTrackedPdf();
    auto view = open();
    QVERIFY(view->loading());
    QVERIFY(reviewed(*view));
    QCOMPARE(part<QLineEdit>(*view, "repository")->text(), QString("https://github.com/octo/skills"));
    QCOMPARE(part<QLineEdit>(*view, "folder")->text(), QString("pdf"));
    QCOMPARE(part<QLineEdit>(*view, "ref")->text(), QString("main"));
    QCOMPARE(reviews().size(), std::size_t(1));
    QVERIFY(reviews()[0]["source"].isNull());
    QVERIFY(view->review()->changes.empty());
    QVERIFY(part(*view, "noUpdates")->isVisible());
    auto* primary = part<QPushButton>(*view, "primary");
    QCOMPARE(primary->text(), QString("Done"));
    QCoreApplication::processEvents();
    shot(*view, "UpdateViewTest", "noUpdates");
    primary->click();
    QVERIFY(!view->isVisible());
  }

  // Cancel during a comparison closes the sheet; the late answer changes
  // nothing.
  void cancelDuringComparison() {
    trackedFolderWithThreeChanges();
    w.relay->setBeforeRequest([](const std::string& method) {
      if (method == "review.update") std::this_thread::sleep_for(1500ms);
    });
    auto view = open();
    QVERIFY(view->loading());
    // Escape and the title bar do not close a sheet that is comparing.
    view->reject();
    QVERIFY(view->isVisible());
    part<QPushButton>(*view, "cancel")->click();
    QVERIFY(!view->isVisible());
    QTest::qWait(2500);
    QVERIFY(!view->review());
    QVERIFY(!view->error());
  }

  // A skill the host no longer lists says so; without a host client nothing
  // is compared and the model hears of the missing host.
  void noRecordOrNoHost() {
    trackedFolderWithThreeChanges();
    const auto listed = updates_fixture::listed(*w.model, skill / "SKILL.md");
    QVERIFY(listed);
    ruroz::Skill gone = *listed;
    gone.file = skill / "missing/SKILL.md";
    {
      UpdateView missing(*w.model, gone, std::nullopt, {});
      QTest::keyClicks(part<QLineEdit>(missing, "source"), "/tmp");
      missing.compare();
      QCOMPARE(missing.error(), std::optional<std::string>(UpdateView::kNotInLibrary));
      QVERIFY(!missing.loading());
    }

    auto& model = w.makeCheckedModel(updates_fixture::UpdatesWorld::Host::none);
    UpdateView view(model, *listed, std::nullopt, {});
    QTest::keyClicks(part<QLineEdit>(view, "source"), "/tmp");
    view.compare();
    QVERIFY(model.hostNeedsReinstall());
    QVERIFY(model.hostFailure());
    QVERIFY(!view.loading());
    QVERIFY(!view.error());
  }
};

RUROZ_TEST(UpdateViewTest)
#include "update_view_test.moc"
