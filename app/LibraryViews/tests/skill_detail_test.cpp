// The detail page over the model of a real host and the fixture library:
// its states for managed, editable and edited skills, what the reader is
// given, the "Save" button's state and a save through the host, the
// changed-on-disk notice, the Files tab's listing and buttons, and which
// skills count as other copies.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <fstream>

#include "Detail/markdown_editor.h"
#include "Detail/markdown_view.h"
#include "Detail/skill_detail.h"
#include "library_fixture.h"
#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"

using model_world::patience;
using model_world::World;
using ruroz::FilesView;
using ruroz::LibraryModel;
using ruroz::MarkdownEditor;
using ruroz::Skill;
using ruroz::SkillDetail;
using zevaved_testsupport::read_file;
using zevaved_testsupport::write_file;
namespace fs = std::filesystem;

namespace {

QString labelText(const QWidget& parent, const char* name) {
  auto* label = parent.findChild<QLabel*>(name);
  return label ? label->text() : QString("<no %1>").arg(name);
}

bool shown(const QWidget& parent, const char* name) {
  auto* widget = parent.findChild<QWidget*>(name);
  return widget && widget->isVisibleTo(&parent);
}

QString page(const SkillDetail& detail) {
  return detail.findChild<QStackedWidget*>("detailContent")->currentWidget()->objectName();
}

QAbstractButton* abstractButton(const QWidget& parent, const char* name) {
  return parent.findChild<QAbstractButton*>(name);
}

// The Files tab, its listing arrived.
FilesView* filesTab(SkillDetail& detail) {
  abstractButton(detail, "filesTab")->click();
  FilesView* files = detail.files();
  if (!files || !QTest::qWaitFor([&] { return files->isListed(); }, patience)) return nullptr;
  return files;
}

// The row of the path relative to the skill folder.
QWidget* row(FilesView& files, const QString& path) {
  for (auto* candidate : files.findChildren<QWidget*>("fileRow"))
    if (candidate->property("path").toString() == path) return candidate;
  return nullptr;
}

void detailShot(QWidget& widget, const char* name) {
  QCoreApplication::processEvents();
  shot(widget, "SkillDetailTest", name);
}

}  // namespace

class SkillDetailTest : public QObject {
  Q_OBJECT

  World world;
  library_fixture::Paths paths;
  LibraryModel* model = nullptr;
  std::vector<Skill> listed;

  const Skill& skillAt(const fs::path& file) {
    return *std::ranges::find_if(model->skills(), [&](const Skill& s) { return s.file == file; });
  }

  // A page for the skill at `file`, selected in the model as the place does.
  std::unique_ptr<SkillDetail> open(const fs::path& file) {
    model->select(file.string());
    auto detail = std::make_unique<SkillDetail>(*model, skillAt(file));
    detail->resize(900, 640);
    return detail;
  }

 private slots:
  void initTestCase() {
    world.setUp();
    paths = library_fixture::write(world);
    // The user's Deploy carries files beside its SKILL.md.
    const fs::path folder = paths.deploy.parent_path();
    write_file(folder / "run.sh", "echo deploy\n");
    write_file(folder / "docs/guide.md", "# Guide\n");
    write_file(folder / "nested/deeper/notes.txt", "Notes\n");
    write_file(folder / ".env", "SECRET=1\n");
    write_file(folder / ".cache/inside.md", "hidden\n");
    fs::create_directories(folder / "empty");
    QVERIFY(world.startHost());
    model = &world.makeModel();
    QVERIFY(world.refreshed());
    listed = model->skills();
  }
  void cleanupTestCase() {
    QThreadPool::globalInstance()->waitForDone(patience);
    world.tearDown();
  }
  void init() {
    model->setSkills(listed);
    model->setExternallyChanged(false);
    model->setSupportingEditor(std::nullopt);
    model->setError(std::nullopt);
    world.prompts->alerts.clear();
  }
  void cleanup() {
    // Unsaved edits of one test never reach the next one's guard.
    model->setDraft(model->baseline());
    model->setEditing(false);
  }

  void statesTable() {
    struct Case {
      const char* name;
      fs::path file;
      bool editing;
      const char* control;  // the control row's right-hand control
      const char* page;
      QString status;
      bool markdown;    // "· Markdown" shown
      QString fileButton;
    };
    const Case cases[] = {
        {"managed", paths.pluginDeploy, false, "editableCopyButton", "reader", "Managed skill \u00b7 read only", false,
         "View"},
        // Nothing offers editing a managed skill; should the model say so,
        // the page still only reads it.
        {"managed, the model editing", paths.pluginDeploy, true, "editableCopyButton", "reader",
         "Managed skill \u00b7 read only", true, "View"},
        {"editable", paths.deploy, false, "readMode", "reader", "Saved", false, "Edit"},
        {"editing", paths.deploy, true, "editMode", "editorSplit", "Saved", true, "Edit"},
    };
    for (const auto& c : cases) {
      auto detail = open(c.file);
      model->setEditing(c.editing);
      const bool managed = c.control == std::string("editableCopyButton");
      QVERIFY2(shown(*detail, "editableCopyButton") == managed, c.name);
      QVERIFY2(shown(*detail, "readMode") == !managed && shown(*detail, "editMode") == !managed, c.name);
      if (!managed) QVERIFY2(abstractButton(*detail, c.control)->isChecked(), c.name);
      const bool editor = c.page == std::string("editorSplit");
      QVERIFY2(shown(*detail, "saveButton") == editor && shown(*detail, "previewToggle") == editor, c.name);
      QCOMPARE(page(*detail), QString(c.page));
      if (editor) {
        QCOMPARE(detail->editor()->toPlainText().toStdString(), model->draft());
        QVERIFY2(!abstractButton(*detail, "saveButton")->isEnabled(), c.name);
      }
      QCOMPARE(labelText(*detail, "footerStatus"), c.status);
      QVERIFY2(!shown(*detail, "unsavedDot"), c.name);
      QVERIFY2(shown(*detail, "footerMarkdown") == c.markdown, c.name);
      QCOMPARE(labelText(*detail, "footerMarkdown"), QString("\u00b7 Markdown"));
      // The listed document as the host gave it, and its words.
      if (!editor) {
        const auto& presentation = model->presentations().at(c.file.string());
        QCOMPARE(detail->reader()->text(), presentation.content);
        QVERIFY2(!detail->readerStrips(), c.name);
        QCOMPARE(labelText(*detail, "footerWords"),
                 QString::number(presentation.words) + (presentation.words == 1 ? " word" : " words"));
      }

      FilesView* files = filesTab(*detail);
      QVERIFY2(files, c.name);
      QCOMPARE(page(*detail), QString("filesView"));
      // The mode controls belong to the instructions.
      QVERIFY2(!shown(*detail, "readMode") && !shown(*detail, "editableCopyButton") && !shown(*detail, "saveButton"),
               c.name);
      QWidget* skillMD = row(*files, "SKILL.md");
      QVERIFY2(skillMD, c.name);
      QCOMPARE(abstractButton(*skillMD, "editFile")->text(), c.fileButton);
    }
  }

  // A skill shown before its text came in (a large library's first listing)
  // offers no editor, which would start empty, and counts no words; its text
  // in, it is edited as any other.
  void aSkillWhoseTextIsStillReadOffersNoEditor() {
    auto detail = open(paths.deploy);
    auto presentations = model->presentations();
    ruroz::SkillPresentation& shownBefore = presentations.at(paths.deploy.string());
    const ruroz::SkillPresentation read = shownBefore;
    shownBefore = ruroz::SkillPresentation{};
    shownBefore.reading = true;
    model->setPresentations(presentations);
    model->setEditing(true);
    QCOMPARE(page(*detail), QString("reader"));
    QVERIFY(!detail->editor());
    QVERIFY(abstractButton(*detail, "readMode")->isChecked() && !abstractButton(*detail, "editMode")->isEnabled());
    QVERIFY(!shown(*detail, "saveButton") && !shown(*detail, "footerWords") && !shown(*detail, "footerMarkdown"));

    shownBefore = read;
    model->setPresentations(presentations);
    QCOMPARE(page(*detail), QString("editorSplit"));
    QVERIFY(abstractButton(*detail, "editMode")->isEnabled() && abstractButton(*detail, "editMode")->isChecked());
    QVERIFY(shown(*detail, "footerWords"));
    model->setEditing(false);
  }

  // A SKILL.md the host will not send whole is no empty document: the page
  // says why and what the limit is, offers no editor, counts no words and
  // saves nothing over it.
  void aTextTooLargeToReadIsNeitherShownNorEdited() {
    const fs::path huge = World::writeSkill(world.sandbox.library / ".agents/skills", "huge", "Huge", "Too long.",
                                            std::string(std::size_t{5} << 20, 'w'));
    QVERIFY(world.refreshed());
    auto detail = open(huge);
    model->setEditing(true);
    QCOMPARE(page(*detail), QString("notShown"));
    QVERIFY(!detail->editor());
    QVERIFY(abstractButton(*detail, "readMode")->isChecked() && !abstractButton(*detail, "editMode")->isEnabled());
    QVERIFY(!shown(*detail, "saveButton") && !shown(*detail, "footerWords") && !shown(*detail, "footerMarkdown"));
    const QString why = labelText(*detail->findChild<QWidget*>("notShown"), "description");
    QCOMPARE(why, QString("This SKILL.md is too large to show or edit here: it is 5.0 MiB, and the limit is 512 KiB. "
                          "Use another editor to shorten it."));
    detailShot(*detail, "too-large");

    const std::string before = read_file(huge);
    model->save();
    QCOMPARE(model->error(), std::optional<std::string>(why.toStdString()));
    QCOMPARE(read_file(huge), before);

    fs::remove_all(huge.parent_path());
    QVERIFY(world.refreshed());
  }

  void readUnsavedDraft() {
    auto detail = open(paths.deploy);
    const std::string draft = "---\nname: Deploy\n---\nOne two three.\n";
    model->setDraft(draft);
    QCOMPARE(page(*detail), QString("reader"));
    QCOMPARE(detail->reader()->text(), draft);
    QVERIFY(detail->readerStrips());
    QCOMPARE(labelText(*detail, "footerStatus"), QString("Unsaved changes"));
    QVERIFY(shown(*detail, "unsavedDot"));
    // Every run between whitespace, the front matter's too.
    QCOMPARE(labelText(*detail, "footerWords"), QString("7 words"));
    detailShot(*detail, "read-unsaved");

    // Back to the saved text: the listed document again.
    model->setDraft(model->baseline());
    QCOMPARE(detail->reader()->text(), model->presentations().at(paths.deploy.string()).content);
    QVERIFY(!detail->readerStrips());
    QCOMPARE(labelText(*detail, "footerStatus"), QString("Saved"));
  }

  void saveFollowsTheDraftThroughUndo() {
    auto detail = open(paths.deploy);
    abstractButton(*detail, "editMode")->click();
    QVERIFY(model->editing());
    auto* save = abstractButton(*detail, "saveButton");
    MarkdownEditor* editor = detail->editor();
    QVERIFY(editor);
    QVERIFY(!save->isEnabled());
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, "More.");
    QVERIFY(model->draft() != model->baseline());
    QVERIFY(save->isEnabled());
    QCOMPARE(labelText(*detail, "footerStatus"), QString("Unsaved changes"));
    while (editor->document()->isUndoAvailable()) editor->undo();
    QCOMPARE(model->draft(), model->baseline());
    QVERIFY(!save->isEnabled());
    QCOMPARE(labelText(*detail, "footerStatus"), QString("Saved"));

    // Read and back: the mode pair writes the model, without a question.
    abstractButton(*detail, "readMode")->click();
    QVERIFY(!model->editing());
    QVERIFY(world.prompts->alerts.empty());
  }

  void previewBesideTheEditor() {
    auto detail = open(paths.deploy);
    model->setEditing(true);
    auto* toggle = detail->findChild<QToolButton*>("previewToggle");
    QCOMPARE(toggle->accessibleName(), QString("Toggle Markdown preview"));
    QCOMPARE(toggle->toolTip(), QString("Show the live preview"));
    QCOMPARE(toggle->property("symbol").toString(), QString("rectangle.split.2x1"));
    QVERIFY(!detail->preview() || !detail->preview()->isVisibleTo(detail.get()));
    toggle->click();
    QCOMPARE(toggle->toolTip(), QString("Hide the live preview"));
    QCOMPARE(toggle->property("symbol").toString(), QString("rectangle.split.2x1.fill"));
    QVERIFY(detail->preview() && detail->preview()->isVisibleTo(detail.get()));
    QCOMPARE(detail->preview()->text(), model->draft());
    // A draft from elsewhere (a restored revision) reaches both panes.
    const std::string restored = "---\nname: Deploy\n---\nRestored.\n";
    model->setDraft(restored);
    QCOMPARE(detail->editor()->toPlainText().toStdString(), restored);
    QCOMPARE(detail->preview()->text(), restored);
    QVERIFY(abstractButton(*detail, "saveButton")->isEnabled());
    QCOMPARE(labelText(*detail, "footerWords"), QString("5 words"));
    detailShot(*detail, "edit-with-preview");
    toggle->click();
    QVERIFY(!detail->preview()->isVisibleTo(detail.get()));
  }

  void changedOnDiskNotice() {
    auto detail = open(paths.deploy);
    QVERIFY(!shown(*detail, "changedOnDiskNotice"));
    model->setExternallyChanged(true);
    QVERIFY(shown(*detail, "changedOnDiskNotice"));
    QCOMPARE(labelText(*detail, "noticeText"),
             QString("Changed on disk \u00b7 your draft is preserved. Copy it before reloading."));
    detailShot(*detail, "changed-on-disk");
    model->setExternallyChanged(false);
    QVERIFY(!shown(*detail, "changedOnDiskNotice"));
  }

  void filesTabRowsAndButtons() {
    world.sandbox.setEnv("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    auto detail = open(paths.deploy);
    FilesView* files = filesTab(*detail);
    QVERIFY(files);
    const fs::path folder = paths.deploy.parent_path();
    // Hidden files and hidden folders' contents left out, no row for an
    // empty folder, byte order (upper case first).
    QStringList rows;
    for (auto* r : files->findChildren<QWidget*>("fileRow")) rows << r->property("path").toString();
    QCOMPARE(rows, (QStringList{"SKILL.md", "docs/guide.md", "nested/deeper/notes.txt", "run.sh"}));
    QVERIFY(!abstractButton(*row(*files, "SKILL.md"), "editFile")->isEnabled());
    QVERIFY(abstractButton(*row(*files, "run.sh"), "editFile")->isEnabled());
    // Each row's buttons name their file to a screen reader.
    QCOMPARE(abstractButton(*row(*files, "docs/guide.md"), "editFile")->accessibleName(),
             QString("Edit docs/guide.md"));
    QCOMPARE(abstractButton(*row(*files, "docs/guide.md"), "revealFile")->accessibleName(),
             abstractButton(*row(*files, "docs/guide.md"), "revealFile")->text() + " docs/guide.md");
    detailShot(*detail, "files");

    // The guard comes first: kept edits keep the sheet closed.
    model->setDraft(model->baseline() + "Edited.\n");
    world.prompts->answer("Cancel");
    abstractButton(*row(*files, "docs/guide.md"), "editFile")->click();
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QVERIFY(!model->supportingEditor());
    model->setDraft(model->baseline());
    abstractButton(*row(*files, "docs/guide.md"), "editFile")->click();
    QVERIFY(model->supportingEditor() ==
            (ruroz::SupportingFile{folder / "docs/guide.md", skillAt(paths.deploy)}));

    abstractButton(*row(*files, "nested/deeper/notes.txt"), "revealFile")->click();
    const fs::path runs = world.sandbox.home / ".opener-standin/runs";
    QTRY_COMPARE_WITH_TIMEOUT(read_file(runs), "[\"" + (folder / "nested/deeper").string() + "\"]\n", 10000);
  }

  void listingTable() {
    const fs::path root = world.sandbox.root / "listing";
    write_file(root / "skill/b.md", "b");
    write_file(root / "skill/B.md", "B");
    write_file(root / "skill/a/.hidden", "x");
    write_file(root / "other/outside.md", "o");
    fs::create_directory_symlink(root / "other", root / "skill/linked");
    fs::create_symlink(root / "other/outside.md", root / "skill/link.md");
    struct Case {
      const char* name;
      fs::path folder;
      std::vector<std::string> files;  // relative to the folder
    };
    const Case cases[] = {
        {"a linked file kept, a linked folder not entered", root / "skill", {"B.md", "b.md", "link.md"}},
        {"a folder that is not there", root / "missing", {}},
        {"a file, not a folder", root / "skill/b.md", {}},
    };
    for (const auto& c : cases) {
      std::vector<std::string> got;
      for (const auto& file : FilesView::list(c.folder)) got.push_back(file.lexically_relative(c.folder).string());
      QVERIFY2(got == c.files, c.name);
    }
  }

  // A listing that arrives after its view went finds nothing to fill.
  void aLateListingIsDropped() {
    for (int i = 0; i < 10; ++i) delete new FilesView(*model, skillAt(paths.deploy));
    QThreadPool::globalInstance()->waitForDone(patience);
    QCoreApplication::processEvents();
  }

  void otherCopiesAcrossCaseAndScope() {
    const auto make = [](const char* file, const char* name, const char* scope) {
      Skill skill;
      skill.file = file;
      skill.name = name;
      skill.scopes = {scope};
      return skill;
    };
    model->setSkills({make("/u/deploy/SKILL.md", "Deploy", "User"), make("/p/deploy/SKILL.md", "deploy", "Project"),
                      make("/u/deployment/SKILL.md", "Deployment", "User"),
                      make("/c/deploy/SKILL.md", "DEPLOY", "User")});
    QStringList copies;
    for (const auto& copy : SkillDetail::otherCopies(*model, model->skills()[0]))
      copies << QString::fromStdString(copy.id());
    QCOMPARE(copies, (QStringList{"/p/deploy/SKILL.md", "/c/deploy/SKILL.md"}));
  }

  // Last: it changes the fixture's SKILL.md.
  void saveWritesThroughTheHost() {
    auto detail = open(paths.deploy);
    abstractButton(*detail, "editMode")->click();
    MarkdownEditor* editor = detail->editor();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, "Saved from the page.");
    const std::string typed = model->draft();
    QVERIFY(typed.ends_with("Saved from the page."));
    abstractButton(*detail, "saveButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return !model->savingEditor(); }, patience));
    QVERIFY2(!model->error(), model->error().value_or("").c_str());
    QCOMPARE(read_file(paths.deploy), typed);
    QCOMPARE(labelText(*detail, "footerStatus"), QString("Saved"));
    QVERIFY(!abstractButton(*detail, "saveButton")->isEnabled());
  }
};

RUROZ_TEST(SkillDetailTest)
#include "skill_detail_test.moc"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"
