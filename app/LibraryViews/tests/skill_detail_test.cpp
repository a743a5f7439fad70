// The detail page over the model of a real host and the fixture library:
// its states for managed, editable and edited skills, what the reader is
// given, the "Save" button's state and a save through the host, the
// changed-on-disk notice, the Files tab's listing and buttons, and which
// skills count as other copies.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QToolButton>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Detail/files_view.h"
#include "Detail/markdown_editor.h"
#include "Detail/markdown_view.h"
#include "Detail/skill_detail.h"
#include "library_fixture.h"
#include "model_world.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "zevaved_testsupport/ordinary_user.h"

using model_world::patience;
using model_world::World;
using ruroz::FileRowsModel;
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

// The paths of the Files tab's rows, in order.
QStringList listedPaths(const FilesView& files) {
  QStringList shown;
  for (int r = 0; r < files.rows().rowCount(); ++r)
    shown << files.rows().index(r, FileRowsModel::pathColumn).data().toString();
  return shown;
}

// The cell of the row of this path (relative to the skill folder); invalid
// when no row shows it.
QModelIndex cell(const FilesView& files, const QString& path, int column) {
  const int r = static_cast<int>(listedPaths(files).indexOf(path));
  return r < 0 ? QModelIndex() : files.rows().index(r, column);
}

// The cell as a screen reader finds it in the list's accessible table.
QAccessibleInterface* readCell(const FilesView& files, const QModelIndex& index) {
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(files.rowsView());
  return list && list->tableInterface() ? list->tableInterface()->cellAt(index.row(), index.column()) : nullptr;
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
      const QModelIndex skillMD = cell(*files, "SKILL.md", FileRowsModel::editColumn);
      QVERIFY2(skillMD.isValid(), c.name);
      QCOMPARE(skillMD.data().toString(), c.fileButton);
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
    // The reason is what the Read/Edit control is heard with, and it is
    // told as the skill is chosen.
    for (const char* mode : {"readMode", "editMode"})
      QCOMPARE(abstractButton(*detail, mode)->accessibleDescription(), why);
    QWidget* reason = detail->findChild<QWidget*>("notShown")->findChild<QLabel*>("description");
    QVERIFY(QTest::qWaitFor([&] {
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(reason);
      return read && read->role() == QAccessible::Notification && read->text(QAccessible::Name) == why;
    }, patience));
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
    // Every run between whitespace of the document, as the saved text's
    // count: the front matter is not counted.
    QCOMPARE(labelText(*detail, "footerWords"), QString("3 words"));
    detailShot(*detail, "read-unsaved");
    // The saved text with one more line break: unsaved, and the same count.
    const std::int64_t saved = model->presentations().at(paths.deploy.string()).words;
    model->setDraft(model->baseline() + "\n");
    QCOMPARE(labelText(*detail, "footerStatus"), QString("Unsaved changes"));
    QCOMPARE(labelText(*detail, "footerWords"), QString::number(saved) + (saved == 1 ? " word" : " words"));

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
    QCOMPARE(labelText(*detail, "footerWords"), QString("1 word"));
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
             QString("Changed on disk \u00b7 your draft is preserved. Copy it, then Refresh (Ctrl+R) and choose "
                     "Discard Changes to load the new text."));
    detailShot(*detail, "changed-on-disk");
    model->setExternallyChanged(false);
    QVERIFY(!shown(*detail, "changedOnDiskNotice"));
  }

  void filesTabRowsAndButtons() {
    world.sandbox.setEnv("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    auto detail = open(paths.deploy);
    detail->show();
    QApplication::setActiveWindow(detail.get());
    QVERIFY(QTest::qWaitForWindowActive(detail.get()));
    FilesView* files = filesTab(*detail);
    QVERIFY(files);
    const fs::path folder = paths.deploy.parent_path();
    constexpr int path = FileRowsModel::pathColumn, edit = FileRowsModel::editColumn,
                  reveal = FileRowsModel::revealColumn;
    // Hidden files and hidden folders' contents left out, no row for an
    // empty folder, byte order (upper case first).
    QCOMPARE(listedPaths(*files), (QStringList{"SKILL.md", "docs/guide.md", "nested/deeper/notes.txt", "run.sh"}));
    // The first row is the current one as the rows come, for the focus to
    // tell, and the first Down goes on from it.
    QCOMPARE(files->rowsView()->currentIndex().row(), 0);
    files->rowsView()->setFocus();
    QTest::keyClick(files->rowsView(), Qt::Key_Down);
    QCOMPARE(files->rowsView()->currentIndex().row(), 1);
    files->rowsView()->setCurrentIndex(files->rowsView()->model()->index(0, path));
    // A screen reader finds the list by its name, each button named after
    // its file, and SKILL.md's "Edit" out of the focus's reach and named
    // unavailable (the cells of Qt's accessible tables tell no disabled
    // state); the columns are named, for the header a cell is read with.
    QCOMPARE(QAccessible::queryAccessibleInterface(files->rowsView())->text(QAccessible::Name), QString("Files"));
    struct Named {
      const char* file;
      int column;
      const char* name;
      bool enabled;
    };
    for (const Named n :
         {Named{"SKILL.md", edit, "Edit SKILL.md, unavailable", false}, Named{"SKILL.md", reveal, "Reveal SKILL.md", true},
          Named{"run.sh", edit, "Edit run.sh", true}, Named{"docs/guide.md", reveal, "Reveal docs/guide.md", true},
          Named{"docs/guide.md", path, "docs/guide.md", true}}) {
      QAccessibleInterface* read = readCell(*files, cell(*files, n.file, n.column));
      QVERIFY2(read, n.name);
      QCOMPARE(read->text(QAccessible::Name), QString(n.name));
      QVERIFY2(read->state().focusable == n.enabled, n.name);
      QVERIFY2(bool(files->rows().flags(cell(*files, n.file, n.column)) & Qt::ItemIsEnabled) == n.enabled, n.name);
    }
    QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(files->rowsView())->tableInterface();
    QVERIFY(table);
    QCOMPARE((QStringList{table->columnDescription(path), table->columnDescription(edit),
                          table->columnDescription(reveal)}),
             (QStringList{"File", "Edit", "Reveal"}));
    detailShot(*detail, "files");

    QTableView* list = files->rowsView();
    const auto click = [&](const QModelIndex& index) {
      list->scrollTo(index);
      const QRect button = files->buttonRect(index);
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                        (button.isValid() ? button : list->visualRect(index)).center());
    };
    // The guard comes first: kept edits keep the sheet closed.
    model->setDraft(model->baseline() + "Edited.\n");
    world.prompts->answer("Cancel");
    click(cell(*files, "docs/guide.md", edit));
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QVERIFY(!model->supportingEditor());
    model->setDraft(model->baseline());

    // Each button by a click on it, or by the keys: Tab into the list from
    // the Files segment, the arrows through the cells (past a disabled one),
    // Return or Space on the button's cell.
    using Keys = std::vector<QKeyCombination>;
    struct Press {
      const char* name;
      const char* file;  // the cell clicked, or where the keys start; none: Tab in
      int column;
      Keys keys;  // none: a click
      std::optional<fs::path> edited;
      std::optional<fs::path> revealed;  // the folder the file manager opens
    };
    const Press presses[] = {
        {"a click on Edit", "docs/guide.md", edit, {}, folder / "docs/guide.md", {}},
        {"a click on Reveal", "nested/deeper/notes.txt", reveal, {}, {}, folder / "nested/deeper"},
        {"a click on SKILL.md's Edit", "SKILL.md", edit, {}, {}, {}},
        {"a click beside the buttons", "run.sh", path, {}, {}, {}},
        {"Return on Edit", "run.sh", path, Keys{Qt::Key_Right, Qt::Key_Return}, folder / "run.sh", {}},
        {"Space on Reveal", "docs/guide.md", edit, Keys{Qt::Key_Down, Qt::Key_Right, Qt::Key_Space}, {},
         folder / "nested/deeper"},
        {"Tab in, past SKILL.md's Edit", nullptr, path,
         Keys{Qt::Key_Tab, Qt::ControlModifier | Qt::Key_Home, Qt::Key_Right, Qt::Key_Return}, {}, folder},
    };
    const fs::path runs = world.sandbox.home / ".opener-standin/runs";
    const auto revealed = [&] {
      return QString::fromStdString(fs::exists(runs) ? read_file(runs) : "").split('\n', Qt::SkipEmptyParts);
    };
    QStringList expectedReveals;
    for (const auto& p : presses) {
      model->setSupportingEditor(std::nullopt);
      if (p.keys.empty()) {
        click(cell(*files, p.file, p.column));
      } else {
        if (p.file) {
          list->setFocus();
          list->setCurrentIndex(cell(*files, p.file, p.column));
        } else {
          abstractButton(*detail, "filesTab")->setFocus(Qt::TabFocusReason);
        }
        for (const QKeyCombination key : p.keys)
          QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
        QVERIFY2(list->hasFocus(), p.name);
      }
      QVERIFY2(model->supportingEditor() ==
                   (p.edited ? std::optional(ruroz::SupportingFile{*p.edited, skillAt(paths.deploy)}) : std::nullopt),
               p.name);
      if (p.revealed) {
        expectedReveals << QString::fromStdString("[\"" + p.revealed->string() + "\"]");
        QVERIFY2(QTest::qWaitFor([&] { return revealed().size() == expectedReveals.size(); }, 10000), p.name);
      }
    }
    QTest::qWait(300);  // a reveal that should not have happened has had its time
    QCOMPARE(revealed(), expectedReveals);
  }

  void listingTable() {
    const fs::path root = world.sandbox.root / "listing";
    write_file(root / "skill/b.md", "b");
    write_file(root / "skill/B.md", "B");
    write_file(root / "skill/a/.hidden", "x");
    write_file(root / "skill/.git/config", "x");
    write_file(root / "skill/docs/caf\xE9.md", "not UTF-8 in its name");
    write_file(root / "other/outside.md", "o");
    fs::create_directory_symlink(root / "other", root / "skill/linked");
    fs::create_symlink(root / "other/outside.md", root / "skill/link.md");
    struct Case {
      const char* name;
      fs::path folder;
      std::vector<std::string> files;  // relative to the folder
    };
    const Case cases[] = {
        {"a linked file kept, a linked folder not entered, a name that is not UTF-8 kept", root / "skill",
         {"B.md", "b.md", "docs/caf\xE9.md", "link.md"}},
        {"a folder that is not there", root / "missing", {}},
        {"a file, not a folder", root / "skill/b.md", {}},
    };
    for (const auto& c : cases) {
      std::vector<std::string> got;
      for (const auto& file : FilesView::list(c.folder)) {
        QVERIFY2(file.why == ruroz::Unopenable::no, c.name);
        got.push_back(file.path.lexically_relative(c.folder).string());
      }
      QVERIFY2(got == c.files, c.name);
    }
  }

  // A pipe, a socket, a device, a link to nothing, and a file and a folder
  // that cannot be read are each listed with why, in their places; the
  // folder is not entered. Listed as an ordinary user (root reads every
  // file), in a child that an alarm ends should the listing ever open the
  // pipe and wait for a writer.
  void specialAndUnreadableEntriesAreListedWithWhy() {
    char made[] = "/tmp/ruroz-special-XXXXXX";
    QVERIFY(::mkdtemp(made) != nullptr);
    const fs::path dir = made;
    const fs::path skill = dir / "skill";
    write_file(skill / "SKILL.md", "---\nname: s\ndescription: d\n---\n");
    write_file(skill / "notes.md", "n");
    write_file(skill / "secret.md", "s");
    write_file(skill / "sealed/inside.md", "i");
    fs::permissions(skill / "secret.md", fs::perms::none);
    fs::permissions(skill / "sealed", fs::perms::none);
    QCOMPARE(::mkfifo((skill / "pipe").c_str(), 0644), 0);
    fs::create_symlink(dir / "nowhere", skill / "gone.md");
    fs::create_symlink("/dev/null", skill / "null");
    fs::create_symlink(skill / "pipe", skill / "to-pipe");
    QVERIFY(zevaved_testsupport::make_socket_file(skill / "sock"));

    const fs::path result = dir / "listed";
    const int status = zevaved_testsupport::as_ordinary_user(dir, [&]() -> int {
      ::alarm(30);
      std::ofstream out(result);
      for (const auto& file : FilesView::list(skill))
        out << file.path.lexically_relative(skill).string() << ' ' << static_cast<int>(file.why) << '\n';
      return out ? 0 : 1;
    });
    fs::permissions(skill / "sealed", fs::perms::owner_all);
    const std::string listed = read_file(result);
    fs::remove_all(dir);
    QCOMPARE(status, 0);
    using enum ruroz::Unopenable;
    const std::pair<const char*, ruroz::Unopenable> expected[] = {
        {"SKILL.md", no},      {"gone.md", linkToNothing}, {"notes.md", no},     {"null", linkToSpecial},
        {"pipe", special},     {"sealed", unreadable},     {"secret.md", unreadable}, {"sock", special},
        {"to-pipe", linkToSpecial},
    };
    std::string wanted;
    for (const auto& [path, why] : expected) wanted += std::string(path) + ' ' + std::to_string(int(why)) + '\n';
    QCOMPARE(QString::fromStdString(listed), QString::fromStdString(wanted));
  }

  // An entry that cannot be opened shows why beside its name; its Edit is
  // disabled and reads out the reason; it can still be revealed.
  void anEntryThatCannotBeOpenedSaysWhy() {
    using enum ruroz::Unopenable;
    const struct {
      ruroz::Unopenable why;
      const char* reason;
    } cases[] = {
        {special, FilesView::kSpecialFile},
        {linkToSpecial, FilesView::kLinkToSpecial},
        {linkToNothing, FilesView::kLinkToNothing},
        {unreadable, FilesView::kUnreadable},
    };
    QCOMPARE(QString::fromUtf8(FilesView::kUnreadable), QString::fromUtf8("it can\u2019t be read"));
    for (const auto& c : cases) {
      FileRowsModel rows("/skill", false);
      rows.setFiles({{"/skill/docs/odd\u202E", c.why}, {"/skill/docs/plain.md"}});
      const QString why = QString::fromUtf8(c.reason);
      const QString shown = QString::fromUtf8("docs/odd\\u{202e} \u2014 ") + why;
      QCOMPARE(rows.index(0, FileRowsModel::pathColumn).data().toString(), shown);
      QCOMPARE(rows.index(0, FileRowsModel::pathColumn).data(Qt::AccessibleTextRole).toString(), shown);
      QVERIFY(!(rows.index(0, FileRowsModel::editColumn).flags() & Qt::ItemIsEnabled));
      QCOMPARE(rows.index(0, FileRowsModel::editColumn).data(Qt::ToolTipRole).toString(), why);
      QCOMPARE(rows.index(0, FileRowsModel::editColumn).data(Qt::AccessibleTextRole).toString(),
               QString::fromUtf8("Edit docs/odd\\u{202e} \u2014 ") + why);
      QVERIFY(rows.index(0, FileRowsModel::revealColumn).flags() & Qt::ItemIsEnabled);
      QCOMPARE(rows.index(0, FileRowsModel::revealColumn).data(Qt::AccessibleTextRole).toString(),
               QString("Reveal docs/odd\\u{202e}"));
      QCOMPARE(rows.index(1, FileRowsModel::pathColumn).data().toString(), QString("docs/plain.md"));
      QVERIFY(rows.index(1, FileRowsModel::editColumn).flags() & Qt::ItemIsEnabled);
    }
  }

  // A file name that would reorder itself shows its codes, in its row and in
  // its buttons' names.
  void aFileNameShowsItsCodes() {
    FileRowsModel rows("/skill", false);
    rows.setFiles({{"/skill/docs/safe\u202Egpj.exe"}});
    QCOMPARE(rows.index(0, FileRowsModel::pathColumn).data().toString(), QString("docs/safe\\u{202e}gpj.exe"));
    QCOMPARE(rows.index(0, FileRowsModel::revealColumn).data(Qt::AccessibleTextRole).toString(),
             QString("Reveal docs/safe\\u{202e}gpj.exe"));
  }

  // A file whose name is not UTF-8 is listed, escaped, with the reason it
  // cannot be edited; it can still be revealed.
  void aFileNameThatIsNotUtf8SaysWhyItCannotBeEdited() {
    FileRowsModel rows("/skill", false);
    rows.setFiles({{"/skill/docs/caf\xE9.md"}, {"/skill/docs/plain.md"}});
    const QString why = QString::fromUtf8(FilesView::kNameNotUtf8);
    QCOMPARE(why, QString::fromUtf8("its name isn\u2019t UTF-8, so it can\u2019t be edited here"));
    const QString shown = QString::fromUtf8("docs/caf\uFFFD.md \u2014 ") + why;
    QCOMPARE(rows.index(0, FileRowsModel::pathColumn).data().toString(), shown);
    QCOMPARE(rows.index(0, FileRowsModel::pathColumn).data(Qt::AccessibleTextRole).toString(), shown);
    QVERIFY(!(rows.index(0, FileRowsModel::editColumn).flags() & Qt::ItemIsEnabled));
    QCOMPARE(rows.index(0, FileRowsModel::editColumn).data(Qt::ToolTipRole).toString(), why);
    QVERIFY(rows.index(0, FileRowsModel::revealColumn).flags() & Qt::ItemIsEnabled);
    QCOMPARE(rows.index(1, FileRowsModel::pathColumn).data().toString(), QString("docs/plain.md"));
    QVERIFY(rows.index(1, FileRowsModel::editColumn).flags() & Qt::ItemIsEnabled);
    QVERIFY(!rows.index(1, FileRowsModel::editColumn).data(Qt::ToolTipRole).isValid());
  }

  // A listing that arrives after its view went finds nothing to fill: the
  // views below are gone before any listing can land, and every listing is
  // delivered (the one kept view is filled), so applying one to a view that
  // went is a use after free the sanitizer build stops on.
  void aLateListingIsDropped() {
    for (int i = 0; i < 10; ++i) delete new FilesView(*model, skillAt(paths.deploy));
    FilesView kept(*model, skillAt(paths.deploy));
    QSignalSpy listed(&kept, &FilesView::listed);
    QVERIFY(!kept.isListed());
    QThreadPool::globalInstance()->waitForDone(patience);
    QCoreApplication::processEvents();
    QCOMPARE(listed.count(), 1);
    QVERIFY(kept.isListed());
    QVERIFY(!kept.files().empty());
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

  // Also last. As "Saved" shows, the count is the saved text's, the one the
  // draft had, and Read shows that text: neither waits for a listing.
  void theCountAndReaderFollowTheSavedTextAtOnce() {
    auto detail = open(paths.deploy);
    abstractButton(*detail, "editMode")->click();
    MarkdownEditor* editor = detail->editor();
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, " Four more words here.");
    const QString counted = labelText(*detail, "footerWords");
    const std::string typed = model->draft();
    world.relay->clear();
    abstractButton(*detail, "saveButton")->click();
    QVERIFY(QTest::qWaitFor([&] { return labelText(*detail, "footerStatus") == "Saved"; }, patience));
    QVERIFY2(!model->error(), model->error().value_or("").c_str());
    QCOMPARE(world.count("library.list"), 0L);
    QCOMPARE(labelText(*detail, "footerWords"), counted);
    abstractButton(*detail, "readMode")->click();
    QCOMPARE(page(*detail), QString("reader"));
    QVERIFY(detail->reader()->text().ends_with(" Four more words here."));
    QCOMPARE(labelText(*detail, "footerWords"), counted);
    QCOMPARE(read_file(paths.deploy), typed);
  }
};

RUROZ_TEST(SkillDetailTest)
#include "skill_detail_test.moc"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/helpers.h"
