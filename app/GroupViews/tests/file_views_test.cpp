// The paged content of one reviewed file and the paged file list of a
// release, driven through their controls as a person would.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "collections/collection_exact_value.h"
#include "collections/collection_file_content_view.h"
#include "collections/collection_version_view.h"
#include "group_fixture.h"
#include "qtest_main.h"
#include "ruroz_window_shell/style.h"
#include "screenshot.h"

using namespace ruroz;
using namespace group_fixture;

namespace {

template <typename T>
T* named(QWidget& in, const char* name) {
  auto* found = in.findChild<T*>(name);
  if (!found) qFatal("no widget named %s", name);
  return found;
}

QString contentText(QWidget& view) { return named<QPlainTextEdit>(view, "contentText")->toPlainText(); }
QString position(QWidget& view) { return named<QLabel>(view, "contentPosition")->text(); }

std::vector<bool> contentControls(QWidget& view) {
  return {named<QPushButton>(view, "previousContentPage")->isEnabled(),
          named<QPushButton>(view, "nextContentPage")->isEnabled(), named<QLineEdit>(view, "pageEntry")->isEnabled(),
          named<QPushButton>(view, "goToPage")->isEnabled()};
}

std::string repeated(std::size_t n, char c = 'a') { return std::string(n, c); }

}  // namespace

class FileContentViewTest : public QObject {
  Q_OBJECT

 private slots:
  // Pages never cut a UTF-8 sequence or a CR LF pair, and together show every
  // byte once, in order.
  void cutsKeepCharactersAndLineEndingsWhole() {
    using Ranges = std::vector<CollectionFileContentView::Range>;
    struct Case {
      const char* name;
      std::string bytes;
      Ranges pages;
      QString lastPosition;
    };
    const std::vector<Case> cases = {
        {"exactly one page", repeated(4096), {{0, 4096}}, "Text page 1 of 1 · UTF-8 bytes 1–4096 of 4096"},
        {"one byte more",
         repeated(4097),
         {{0, 4096}, {4096, 4097}},
         "Text page 2 of 2 · UTF-8 bytes 4097–4097 of 4097"},
        {"two-byte character at 4095", repeated(4095) + "é" + "b", {{0, 4095}, {4095, 4098}}, {}},
        {"four-byte character at 4094", repeated(4094) + "😀", {{0, 4094}, {4094, 4098}}, {}},
        {"CR LF at 4095", repeated(4095) + "\r\nb", {{0, 4095}, {4095, 4098}}, {}},
        {"lone CR at 4095", repeated(4095) + "\rb", {{0, 4096}, {4096, 4097}}, {}},
        {"empty", "", {{0, 0}}, CollectionFileContentView::kEmptyText},
    };
    for (const auto& c : cases) {
      QVERIFY2(CollectionFileContentView::showsAsText(c.bytes), c.name);
      QVERIFY2(CollectionFileContentView::pages(c.bytes) == c.pages, c.name);

      CollectionFileContentView view(presentedFile(1, c.bytes));
      QCOMPARE(view.pageCount(), c.pages.size());
      QString shown = contentText(view);
      for (std::size_t page = 1; page < c.pages.size(); ++page) {
        QTest::mouseClick(named<QPushButton>(view, "nextContentPage"), Qt::LeftButton);
        shown += contentText(view);
      }
      // The text view shows a CR LF pair, or a lone CR, as one line break.
      const QString expected = QString::fromStdString(c.bytes).replace("\r\n", "\n").replace('\r', '\n');
      QVERIFY2(shown == expected, c.name);
      if (!c.lastPosition.isEmpty()) QCOMPARE(position(view), c.lastPosition);
      if (c.pages.size() == 1) QCOMPARE(contentControls(view), std::vector<bool>(4, false));
    }
  }

  // Nothing of a file that is not plain text reaches the text view.
  void controlAndFormatCharactersShowMetadataOnly() {
    struct Case {
      const char* name;
      std::string bytes;
      bool text;
    };
    const std::vector<Case> cases = {
        {"NUL", std::string("key = 1\0", 8), false},
        {"escape", "\x1b[31mred", false},
        {"zero-width joiner", "👩\u200d💻", false},
        {"C1 control", "a\u0085b", false},
        {"delete", "a\x7f", false},
        {"invalid UTF-8", "caf\xe9", false},
        {"truncated sequence", "caf\xc3", false},
        {"encoded surrogate", "\xed\xa0\x80", false},
        {"tab, LF and CR", "a\tb\r\nc\rd\n", true},
    };
    for (const auto& c : cases) {
      QCOMPARE(CollectionFileContentView::showsAsText(c.bytes), c.text);
      if (c.text) continue;
      CollectionFileContentView view(presentedFile(1, c.bytes));
      QCOMPARE(position(view), QString::fromUtf8(CollectionFileContentView::kMetadataOnly));
      QCOMPARE(contentText(view), QString::fromUtf8(CollectionFileContentView::kMetadataOnlyText));
      QCOMPARE(contentControls(view), std::vector<bool>(4, false));
    }
    CollectionFileContentView view(presentedFile(1, "\x1b"));
    view.resize(520, 300);
    shot(view, "FileContentViewTest", "metadata-only");
  }

  // Only a whole number from 1 to the page count moves; anything else stays
  // typed and changes nothing.
  void pageEntryTakesOnlyAPageNumber() {
    struct Case {
      QString typed;
      std::size_t page;
      QString field;
    };
    const std::vector<Case> cases = {
        {"3", 2, "3"},   {"+2", 1, "2"},  {"0", 0, "0"},
        {"4", 0, "4"},   {"-1", 0, "-1"}, {"2a", 0, "2a"},
        {" 2", 0, " 2"}, {"", 0, ""},     {"99999999999999999999", 0, "99999999999999999999"},
    };
    for (const auto& c : cases) {
      CollectionFileContentView view(presentedFile(1, repeated(9000)));
      QCOMPARE(view.pageCount(), std::size_t(3));
      QVERIFY(!named<QPushButton>(view, "previousContentPage")->isEnabled());
      auto* entry = named<QLineEdit>(view, "pageEntry");
      entry->setText(c.typed);
      QTest::keyClick(entry, Qt::Key_Return);
      QCOMPARE(view.page(), c.page);
      QCOMPARE(entry->text(), c.field);
      QCOMPARE(named<QPushButton>(view, "nextContentPage")->isEnabled(), c.page < 2);
    }
    CollectionFileContentView view(presentedFile(1, repeated(9000)));
    named<QLineEdit>(view, "pageEntry")->setText("2");
    QTest::mouseClick(named<QPushButton>(view, "goToPage"), Qt::LeftButton);
    QCOMPARE(view.page(), std::size_t(1));
    QCOMPARE(position(view), QString("Text page 2 of 3 · UTF-8 bytes 4097–8192 of 9000"));
    QCOMPARE(named<QPlainTextEdit>(view, "contentText")->accessibleName(),
             "Content page of skill-1/notes/1.md, " + position(view));
    // A file that has no install name yet (a bundle offered to a group) is
    // read by its path alone.
    auto unnamed = presentedFile(1, repeated(10));
    unnamed.installName.clear();
    CollectionFileContentView offered(unnamed);
    QCOMPARE(named<QPlainTextEdit>(offered, "contentText")->accessibleName(),
             "Content page of notes/1.md, " + position(offered));
  }

  // The same file keeps its page; another file, or new bytes, start over.
  void sameFileKeepsItsPage() {
    const auto file = presentedFile(1, repeated(9000));
    CollectionFileContentView view(file);
    QTest::mouseClick(named<QPushButton>(view, "nextContentPage"), Qt::LeftButton);
    view.setFile(file);
    QCOMPARE(view.page(), std::size_t(1));

    auto changedBytes = file;
    changedBytes.bytes = repeated(9000, 'b');
    view.setFile(changedBytes);
    QCOMPARE(view.page(), std::size_t(0));
    QVERIFY(contentText(view).startsWith("bbb"));

    QTest::mouseClick(named<QPushButton>(view, "nextContentPage"), Qt::LeftButton);
    auto otherFile = changedBytes;
    otherFile.path = "notes/other.md";
    view.setFile(otherFile);
    QCOMPARE(view.page(), std::size_t(0));
  }

  // The text is in the fixed font at the application font's size, and
  // follows a change of it.
  void textFollowsTheApplicationFontSize() {
    CollectionFileContentView view(presentedFile(1));
    auto* text = named<QPlainTextEdit>(view, "contentText");
    QVERIFY(QFontInfo(text->font()).fixedPitch());
    QCOMPARE(text->font().pointSizeF(), QApplication::font().pointSizeF());
    const QFont before = QApplication::font();
    QFont larger = before;
    larger.setPointSizeF(before.pointSizeF() + 6);
    // A running application tells every widget of the change; a test's does
    // not run the event loop's exec, so the notice is sent here.
    auto setApplicationFont = [&](const QFont& font) {
      QApplication::setFont(font);
      QEvent changed(QEvent::ApplicationFontChange);
      QCoreApplication::sendEvent(&view, &changed);
    };
    setApplicationFont(larger);
    const qreal grown = text->font().pointSizeF();
    setApplicationFont(before);
    QCOMPARE(grown, larger.pointSizeF());
    QCOMPARE(text->font().pointSizeF(), before.pointSizeF());
  }
};

namespace {

QString caption(QWidget& view) { return named<QLabel>(view, "versionCaption")->text(); }
QString inspectedPath(QWidget& view) { return named<CollectionExactValue>(view, "filePath")->value(); }

void click(QWidget& view, const char* name) { QTest::mouseClick(named<QPushButton>(view, name), Qt::LeftButton); }

void goToFile(QWidget& view, const QString& number) {
  auto* field = named<QLineEdit>(view, "fileNumber");
  field->setText(number);
  QTest::keyClick(field, Qt::Key_Return);
}

std::vector<bool> navigation(QWidget& view) {
  return {named<QPushButton>(view, "previousPage")->isEnabled(), named<QPushButton>(view, "nextPage")->isEnabled(),
          named<QPushButton>(view, "previousFile")->isEnabled(), named<QPushButton>(view, "nextFile")->isEnabled()};
}

}  // namespace

class VersionViewTest : public QObject {
  Q_OBJECT

 private slots:
  // The list holds the selected file's page; the buttons move the selection
  // and the page follows it.
  void pagesFollowTheSelection() {
    struct Case {
      const char* name;
      std::size_t count;
      std::vector<QString> steps;  // a button's name, or a file number to go to
      QString caption;
      int rows;
      std::vector<bool> enabled;  // previous page, next page, previous file, next file
    };
    const std::vector<Case> cases = {
        {"3 files", 3, {}, "Files 1–3 of 3 · selected 1", 3, {false, false, false, true}},
        {"24 files", 24, {}, "Files 1–24 of 24 · selected 1", 24, {false, false, false, true}},
        {"24 files, the last", 24, {"24"}, "Files 1–24 of 24 · selected 24", 24, {false, false, true, false}},
        {"25 files", 25, {}, "Files 1–24 of 25 · selected 1", 24, {false, true, false, true}},
        {"25 files, next page", 25, {"nextPage"}, "Files 25–25 of 25 · selected 25", 1, {true, false, true, false}},
        {"25 files, and back",
         25,
         {"nextPage", "previousPage"},
         "Files 1–24 of 25 · selected 1",
         24,
         {false, true, false, true}},
        {"50 files, next file off a page",
         50,
         {"24", "nextFile"},
         "Files 25–48 of 50 · selected 25",
         24,
         {true, true, true, true}},
        {"50 files, previous file off a page",
         50,
         {"25", "previousFile"},
         "Files 1–24 of 50 · selected 24",
         24,
         {false, true, true, true}},
    };
    for (const auto& c : cases) {
      CollectionVersionView view(presentedVersion(c.count));
      for (const auto& step : c.steps) {
        if (step.front().isDigit())
          goToFile(view, step);
        else
          click(view, step.toUtf8().constData());
      }
      auto* list = named<QListWidget>(view, "fileList");
      QVERIFY2(caption(view) == c.caption, c.name);
      QVERIFY2(list->count() == c.rows, c.name);
      QVERIFY2(navigation(view) == c.enabled, c.name);
      QCOMPARE(list->height(), c.count < 4 ? 130 : 210);
      const std::size_t selected = view.selectedIndex();
      QCOMPARE(inspectedPath(view), QString::fromStdString(view.version().files[selected].path));
      QVERIFY(list->currentItem() && list->currentItem()->isSelected());
      QCOMPARE(list->currentItem()->data(Qt::AccessibleTextRole).toString(),
               QString("File %1 of %2, skill-%3/notes/%4.md, 8 bytes, %5")
                   .arg(selected + 1)
                   .arg(c.count)
                   .arg(selected % 3)
                   .arg(selected)
                   .arg(selected % 2 ? "executable" : "not executable"));
    }
  }

  // Only a whole number from 1 to the file count can be gone to; Return in
  // the field does what the button does, and the typed number stays.
  void goToFileTakesOnlyAFileNumber() {
    struct Case {
      QString typed;
      std::optional<std::size_t> selected;
    };
    const std::vector<Case> cases = {
        {"3", 2}, {"+3", 2}, {"0", {}}, {"-1", {}}, {"6", {}}, {"3 ", {}}, {"three", {}}, {"", {}},
    };
    for (const auto& c : cases) {
      CollectionVersionView view(presentedVersion(5));
      QCOMPARE(named<QLineEdit>(view, "fileNumber")->placeholderText(), QString("File number (1–5)"));
      // Named as it reads: a placeholder is no name to a screen reader.
      QCOMPARE(named<QLineEdit>(view, "fileNumber")->accessibleName(), QString("File number (1–5)"));
      named<QLineEdit>(view, "fileNumber")->setText(c.typed);
      QCOMPARE(named<QPushButton>(view, "goToFile")->isEnabled(), c.selected.has_value());
      QTest::keyClick(named<QLineEdit>(view, "fileNumber"), Qt::Key_Return);
      QCOMPARE(view.selectedIndex(), c.selected.value_or(0));
      QCOMPARE(named<QLineEdit>(view, "fileNumber")->text(), c.typed);
    }
  }

  // This computer's version says so in its title and its list's name.
  void thisComputersVersionSaysSo() {
    auto version = presentedVersion(2, "Second exact release");
    version.onThisComputer = true;
    CollectionVersionView view(version);
    QCOMPARE(named<QGroupBox>(view, "versionBox")->title(), QString("Second exact release · On this computer"));
    QCOMPARE(named<QListWidget>(view, "fileList")->accessibleName(),
             QString("Files in Second exact release · On this computer"));
    version.onThisComputer = false;
    view.setVersion(version);
    QCOMPARE(named<QGroupBox>(view, "versionBox")->title(), QString("Second exact release"));
  }

  void emptyVersionShowsOnlyItsTexts() {
    auto version = presentedVersion(0);
    CollectionVersionView view(version);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(named<CollectionExactValue>(view, "versionId")->value(), QString(kRelease));
    QVERIFY(named<QLabel>(view, "versionNotes")->isVisible());
    QVERIFY(named<QLabel>(view, "versionExplanation")->isVisible());
    QVERIFY(named<QLabel>(view, "versionEmpty")->isVisible());
    for (const char* hidden : {"fileList", "nextPage", "fileNumber", "goToFile", "fileInspector"})
      QVERIFY2(!named<QWidget>(view, hidden)->isVisible(), hidden);

    version.notes.clear();
    view.setVersion(version);
    QVERIFY(!named<QLabel>(view, "versionNotes")->isVisible());
  }

  // The digest and validation rows appear only with their values; each
  // exact row reads as its label and value.
  void inspectorShowsTheSelectedFile() {
    auto plain = presentedFile(1);
    auto full = presentedFile(2);
    full.digest = std::string(64, 'f');
    full.validation = R"({"warnings":[]})";
    CollectionFileInspector inspector(plain);
    inspector.show();
    QVERIFY(QTest::qWaitForWindowExposed(&inspector));
    QVERIFY(!named<QWidget>(inspector, "fileDigest")->isVisible());
    QVERIFY(!named<QWidget>(inspector, "fileValidation")->isVisible());
    QCOMPARE(named<QLabel>(inspector, "fileSize")->text(), QString("8 bytes · Executable"));
    QCOMPARE(named<QWidget>(inspector, "fileSkillID")->accessibleName(), QString("Skill ID: ") + kSkill);
    // Its label is heard with the value too, as a sheet's labels are read.
    QCOMPARE(named<QLabel>(*named<QWidget>(inspector, "fileSkillID"), "exactLabel")->accessibleName(),
             QString("Skill ID: ") + kSkill);

    inspector.setFile(full);
    QVERIFY(named<QWidget>(inspector, "fileDigest")->isVisible());
    QCOMPARE(named<CollectionExactValue>(inspector, "fileValidation")->value(), QString("Warnings: None"));
    // The service's "null" reads as no validation, not as a word of code.
    full.validation = "null";
    inspector.setFile(full);
    QCOMPARE(named<CollectionExactValue>(inspector, "fileValidation")->value(), QString("None"));
    QCOMPARE(named<QLabel>(inspector, "fileSize")->text(), QString("8 bytes · Not executable"));
    QCOMPARE(named<QWidget>(inspector, "fileContent")->height(), CollectionFileInspector::contentHeight);
  }

  // The publisher's validation reads in words, a line a field: the status,
  // the profile checked against, each issue, then any other field in name
  // order; never as JSON.
  void validationReadsInWords() {
    // Written with ' for " to keep the cases short.
    const auto json = [](std::string text) {
      std::ranges::replace(text, '\'', '"');
      return text;
    };
    const std::string baseline = "'baseline':'agent-skills-2026-10-24-69ef37e9'";
    struct Case {
      std::string text;
      QString shown;
    };
    const Case cases[] = {
        {"null", "None"},
        {json("{" + baseline + ",'status':'conforming','issues':[]}"),
         "Status: Conforming\nProfile: agent-skills-2026-10-24-69ef37e9\nIssues: None"},
        {json("{" + baseline +
              ",'status':'warnings','issues':[{'code':'name_mismatch','path':'SKILL.md','message':'The name "
              "differs from the folder.'},{'code':'compatibility_unverified','path':'tools/run.sh','message':'Not "
              "checked.','extra':1}],'checkedAt':'x'}"),
         "Status: Warnings\nProfile: agent-skills-2026-10-24-69ef37e9\nIssues: 2\n"
         "Name mismatch in SKILL.md: The name differs from the folder.\n"
         "Compatibility unverified in tools/run.sh: Not checked.\nChecked at: x"},
        {json("{'status':'odd_state','issues':[{'code':'new_code','path':'a','message':'b'}]}"),
         "Status: Odd state\nIssues: 1\nNew code in a: b"},
        {json("{'ok':true,'notes':['one','two'],'count':3}"), "Count: 3\nNotes: one, two\nOk: Yes"},
        {"Validation unavailable", "Validation unavailable"},
    };
    auto file = presentedFile(1);
    CollectionFileInspector inspector(file);
    for (const Case& c : cases) {
      file.validation = c.text;
      inspector.setFile(file);
      const auto* row = named<CollectionExactValue>(inspector, "fileValidation");
      QCOMPARE(row->value(), c.shown);
      QCOMPARE(row->accessibleName(), "Publisher validation (including warnings): " + c.shown);
      QVERIFY(row->findChild<QWidget*>("exactValueText")->font().family() != ruroz::Style::monospacedFont().family());
    }
    file.validation = cases[2].text;
    file.installName.clear();
    inspector.setFile(file, {.withoutInstallName = "Chosen by each person who installs it."});
    inspector.resize(520, inspector.sizeHint().height());
    shot(inspector, "VersionViewTest", "validation-in-words");
  }

  // A file without a skill ID or install name of its own yet: the list
  // row shows its path alone and the inspector says why, never a stand-in
  // read as a value.
  void aValueNotYetGivenIsSaidSo() {
    struct Case {
      const char* name;
      std::string skillID;
      std::string installName;
      QString row;
      QString skillShown;
      QString installShown;
    };
    const Case cases[] = {
        {"both", kSkill, "writer", "writer/notes/0.md", kSkill, "writer"},
        {"no install name", kSkill, "", "notes/0.md", kSkill, "Chosen by each person who installs it."},
        {"neither", "", "", "notes/0.md", "None: installed as an independent copy.",
         "Chosen by each person who installs it."},
    };
    for (const Case& c : cases) {
      auto version = presentedVersion(1);
      version.files[0].skillID = c.skillID;
      version.files[0].installName = c.installName;
      version.withoutSkillID = "None: installed as an independent copy.";
      version.withoutInstallName = "Chosen by each person who installs it.";
      CollectionVersionView view(version);
      auto* row = named<QListWidget>(view, "fileList")->item(0);
      QVERIFY2(row->data(Qt::AccessibleTextRole).toString().startsWith("File 1 of 1, " + c.row + ", "), c.name);
      QVERIFY2(row->text().startsWith(c.row + "\n"), c.name);
      QCOMPARE(named<CollectionExactValue>(view, "fileSkillID")->value(), c.skillShown);
      QCOMPARE(named<CollectionExactValue>(view, "fileInstallName")->value(), c.installShown);
      QCOMPARE(named<CollectionExactValue>(view, "fileInstallName")->accessibleName(),
               "Install name: " + c.installShown);
      // A statement is in the text font; a value in the fixed one.
      const auto font = [&](const char* row) {
        return named<QWidget>(*named<QWidget>(view, row), "exactValueText")->font().family();
      };
      const QString fixed = ruroz::Style::monospacedFont().family();
      QVERIFY2((font("fileSkillID") == fixed) == !c.skillID.empty(), c.name);
      QVERIFY2((font("fileInstallName") == fixed) == !c.installName.empty(), c.name);
    }
  }

  // A new release keeps the picked file and the typed number; a pick that
  // names none of its files falls back to the first.
  void newVersionKeepsTheSelection() {
    CollectionVersionView view(presentedVersion(30));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* list = named<QListWidget>(view, "fileList");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2)).center());
    QCOMPARE(view.selectedIndex(), std::size_t(2));
    click(view, "nextPage");
    named<QLineEdit>(view, "fileNumber")->setText("7");

    auto grown = presentedVersion(40);
    view.setVersion(grown);
    QCOMPARE(view.selectedIndex(), std::size_t(24));
    QCOMPARE(caption(view), QString("Files 25–40 of 40 · selected 25"));
    QCOMPARE(named<QLineEdit>(view, "fileNumber")->text(), QString("7"));

    auto other = presentedVersion(30);
    for (auto& file : other.files) file.revisionID = kOtherRelease;
    view.setVersion(other);
    QCOMPARE(view.selectedIndex(), std::size_t(0));
    QCOMPARE(caption(view), QString("Files 1–24 of 30 · selected 1"));
    QCOMPARE(list->currentRow(), 0);
  }

  // The page pair and the file pair share a row when both fit, else stack.
  void navigationStacksWhenNarrow() {
    CollectionVersionView view(presentedVersion(25));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto sameRow = [&] {
      return named<QPushButton>(view, "nextPage")->mapTo(&view, QPoint()).y() ==
             named<QPushButton>(view, "previousFile")->mapTo(&view, QPoint()).y();
    };
    view.resize(760, view.height());
    QTRY_VERIFY(sameRow());
    view.resize(view.minimumSizeHint().width(), view.height());
    QTRY_VERIFY(!sameRow());
    view.resize(760, view.height());
    QTRY_VERIFY(sameRow());
    QCOMPARE(named<QListWidget>(view, "fileList")->accessibleName(), QString("Files in Release 3"));
    // A label that names the files already names the list alone.
    CollectionVersionView shared(presentedVersion(2, "Files Writers Guild will get"));
    QCOMPARE(named<QListWidget>(shared, "fileList")->accessibleName(), QString("Files Writers Guild will get"));
    click(view, "nextFile");
    view.resize(760, view.heightForWidth(760) > 0 ? view.heightForWidth(760) : view.sizeHint().height());
    shot(view, "VersionViewTest", "twenty-five-files");
  }
};

RUROZ_TEST(FileContentViewTest)
RUROZ_TEST(VersionViewTest)
#include "file_views_test.moc"
