// The merge editor: what it lists and starts with for the files a source
// update brings (undecodable and absent texts included), the choices and
// edits that make the result, and the only two ways it closes.
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <optional>
#include <string>
#include <vector>

#include "Detail/markdown_editor.h"
#include "merge_editor.h"
#include "qtest_main.h"
#include "screenshot.h"
#include "view_parts.h"

using ruroz::FileChange;
using ruroz::MarkdownEditor;
using ruroz::MergeEditor;
using view_parts::part;

namespace {

const std::string kInvalid = "\xff\xfe\n";

FileChange change(std::optional<std::string> base, std::optional<std::string> local,
                  std::optional<std::string> upstream) {
  return FileChange::presenting("references/steps.md", std::move(local), std::move(upstream), std::move(base), true);
}

// Two conflicts with an unchanged line between them: sections 1 and 3.
FileChange twoConflicts() { return change("0\n1\n2\n3\n4", "0\nA\n2\nC\n4", "0\nB\n2\nD\n4"); }

// The editor and every byte string it handed over.
struct Sheet {
  std::vector<std::string> accepted;
  MergeEditor editor;
  explicit Sheet(FileChange c) : editor(std::move(c), [this](std::string bytes) { accepted.push_back(bytes); }) {}

  QPushButton* button(int id, const char* name) {
    return part<QPushButton>(*part(editor, qPrintable(QStringLiteral("conflict.%1").arg(id))), name);
  }
  QString header(int id) {
    return part<QLabel>(*part(editor, qPrintable(QStringLiteral("conflict.%1").arg(id))), "conflictHeader")->text();
  }
  QString count() { return part<QLabel>(editor, "unresolvedCount")->text(); }
  bool toggleEnabled() { return part<QCheckBox>(editor, "manuallyResolved")->isEnabled(); }
  bool useEnabled() { return part<QPushButton>(editor, "useMerged")->isEnabled(); }
  MarkdownEditor* merged() { return part<MarkdownEditor>(editor, "mergedText"); }
  void type(const QString& keys) {
    merged()->moveCursor(QTextCursor::End);
    // Key events carrying the text, as typing sends them (also outside Latin-1).
    for (const QChar ch : keys) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QCoreApplication::sendEvent(merged(), &press);
    }
  }
};

QStringList headers(const MergeEditor& editor) {
  QStringList out;
  for (const QWidget* block : editor.findChildren<QWidget*>(QRegularExpression("^conflict\\.\\d+$")))
    out << part<QLabel>(*block, "conflictHeader")->text();
  return out;
}

}  // namespace

class MergeEditorTest : public QObject {
  Q_OBJECT

 private slots:
  // What the sheet shows and holds before any choice.
  void startingState() {
    const struct {
      const char* name;
      FileChange change;
      QStringList headers;
      // The first block's base, local and upstream texts.
      QStringList texts;
      std::string text;
    } cases[] = {
        {"no conflicts", change("a\nb\nc\nd\ne", "a\nX\nc\nd\ne", "a\nb\nc\nd\nY"), {}, {}, "a\nX\nc\nd\nY"},
        {"no baseline, equal sides", change(std::nullopt, "a\n", "a\n"), {}, {}, "a\n"},
        {"invalid baseline, equal sides", change(kInvalid, "a\n", "a\n"), {}, {}, "a\n"},
        {"no baseline, different sides",
         change(std::nullopt, "a\n", "b\n"),
         {"Conflict 1 \u00b7 needs a choice"},
         {"No baseline", "a\n", "b\n"},
         "a\n"},
        {"invalid baseline, different sides",
         change(kInvalid, "a\n", "b\n"),
         {"Conflict 1 \u00b7 needs a choice"},
         {"No baseline", "a\n", "b\n"},
         "a\n"},
        {"empty base", change("", "x", "y"), {"Conflict 1 \u00b7 needs a choice"}, {"(empty)", "x", "y"}, "x"},
        {"absent local",
         change("a\n", std::nullopt, "b\n"),
         {"Conflict 1 \u00b7 needs a choice"},
         {"a\n", "(deleted)", "b\n"},
         ""},
        {"invalid upstream",
         change("a\n", "b\n", kInvalid),
         {"Conflict 1 \u00b7 needs a choice"},
         {"a\n", "b\n", "(deleted)"},
         "b\n"},
        {"first section unchanged",
         change("a\nb\nc", "a\nX\nc", "a\nY\nc"),
         {"Conflict 2 \u00b7 needs a choice"},
         {"b\n", "X\n", "Y\n"},
         "a\nX\nc"},
        {"two conflicts numbered by section",
         twoConflicts(),
         {"Conflict 2 \u00b7 needs a choice", "Conflict 4 \u00b7 needs a choice"},
         {"1\n", "A\n", "B\n"},
         "0\nA\n2\nC\n4"},
    };
    for (const auto& c : cases) {
      Sheet sheet(c.change);
      const int conflicts = static_cast<int>(c.headers.size());
      QVERIFY2(headers(sheet.editor) == c.headers, c.name);
      QCOMPARE(sheet.editor.text(), c.text);
      QCOMPARE(sheet.merged()->text(), c.text);
      QCOMPARE(sheet.editor.unresolved(), conflicts);
      QCOMPARE(sheet.count(), QStringLiteral("%1 unresolved %2").arg(conflicts).arg(conflicts == 1 ? "section" : "sections"));
      QCOMPARE(sheet.toggleEnabled(), conflicts > 0);
      QCOMPARE(sheet.useEnabled(), conflicts == 0);
      QCOMPARE(sheet.editor.findChild<QWidget*>("noConflicts") != nullptr, conflicts == 0);
      if (conflicts == 0) {
        QCOMPARE(part<QLabel>(sheet.editor, "noConflictsText")->text(),
                 QStringLiteral("Changes merged without conflicts"));
        continue;
      }
      const auto* first = sheet.editor.findChildren<QWidget*>(QRegularExpression("^conflict\\.\\d+$")).front();
      const QStringList shown = {part<QLabel>(*first, "baseText")->text(), part<QLabel>(*first, "localText")->text(),
                                 part<QLabel>(*first, "upstreamText")->text()};
      QVERIFY2(shown == c.texts, c.name);
    }
  }

  // Choices rebuild the result (dropping edits and their undo), edits after
  // the last choice are what is handed over, once, as the sheet closes.
  void choicesEditsAndApplying() {
    Sheet sheet(twoConflicts());
    sheet.editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet.editor));
    shot(sheet.editor, "MergeEditorTest", "two-conflicts");

    // Keeping mine changes no text but settles the section.
    sheet.button(1, "keepMine")->click();
    QCOMPARE(sheet.editor.text(), "0\nA\n2\nC\n4");
    QCOMPARE(sheet.header(1), QStringLiteral("Conflict 2 \u00b7 resolved"));
    QCOMPARE(sheet.header(3), QStringLiteral("Conflict 4 \u00b7 needs a choice"));
    QCOMPARE(sheet.count(), QStringLiteral("1 unresolved section"));
    QVERIFY(!sheet.useEnabled());

    // A free edit changes the text alone; the next choice drops it.
    sheet.type("!");
    QCOMPARE(sheet.editor.text(), "0\nA\n2\nC\n4!");
    QCOMPARE(sheet.editor.unresolved(), 1);
    sheet.button(3, "useUpstream")->click();
    QCOMPARE(sheet.editor.text(), "0\nA\n2\nD\n4");
    QCOMPARE(sheet.merged()->text(), "0\nA\n2\nD\n4");
    QVERIFY(!sheet.merged()->document()->isUndoAvailable());
    QCOMPARE(sheet.count(), QStringLiteral("0 unresolved sections"));
    QVERIFY(!sheet.toggleEnabled());
    QVERIFY(sheet.useEnabled());

    // Another choice in the same block replaces the first; "Both" joins the
    // two sides with nothing between them.
    sheet.button(3, "both")->click();
    QCOMPARE(sheet.editor.text(), "0\nA\n2\nC\nD\n4");
    sheet.button(1, "useUpstream")->click();
    QCOMPARE(sheet.editor.text(), "0\nB\n2\nC\nD\n4");
    shot(sheet.editor, "MergeEditorTest", "two-conflicts-resolved");

    sheet.type("\u00e9");
    part<QPushButton>(sheet.editor, "useMerged")->click();
    QCOMPARE(sheet.accepted, std::vector<std::string>{"0\nB\n2\nC\nD\n4\u00e9"});
    QVERIFY(!sheet.editor.isVisible());
    QCOMPARE(sheet.editor.result(), int(QDialog::Accepted));
  }

  // Hand-over cases: "Both" on a last line without a line break, an
  // undecided conflict passed with the toggle, and an empty result.
  void handedOver() {
    const struct {
      const char* name;
      FileChange change;
      const char* choice;  // a button of the first conflict, or none
      bool tick;
      std::string bytes;
    } cases[] = {
        {"both on the last line", change("a\nb", "a\nX", "a\nY"), "both", false, "a\nXY"},
        {"undecided, ticked", twoConflicts(), "useUpstream", true, "0\nB\n2\nC\n4"},
        {"empty result", change("a\n", "", ""), nullptr, false, ""},
    };
    for (const auto& c : cases) {
      Sheet sheet(c.change);
      sheet.editor.show();
      if (c.choice) {
        const auto* first = sheet.editor.findChildren<QWidget*>(QRegularExpression("^conflict\\.\\d+$")).front();
        part<QPushButton>(*first, c.choice)->click();
      }
      if (c.tick) {
        QVERIFY2(!sheet.useEnabled(), c.name);
        part<QCheckBox>(sheet.editor, "manuallyResolved")->click();
        QVERIFY2(sheet.useEnabled(), c.name);
      }
      part<QPushButton>(sheet.editor, "useMerged")->click();
      QVERIFY2(sheet.accepted == std::vector<std::string>{c.bytes}, c.name);
    }
  }

  // "Use Merged Result" hands the result over once: pressed again while the
  // first press hands it over, or once the sheet has closed, it hands
  // nothing more.
  void theMergedResultIsHandedOverOnce() {
    std::vector<std::string> accepted;
    QPushButton* use = nullptr;
    MergeEditor editor(change("a\n", "b\n", "b\n"), [&](std::string bytes) {
      accepted.push_back(std::move(bytes));
      if (accepted.size() == 1) use->click();
    });
    editor.show();
    use = part<QPushButton>(editor, "useMerged");
    QVERIFY(use->isEnabled());
    use->click();
    QVERIFY(!editor.isVisible());
    use->click();
    QCOMPARE(accepted, std::vector<std::string>{"b\n"});
  }

  // Only Cancel and Escape close the sheet without a result; the title
  // bar's close, a plain reject and Return do nothing. Reopening starts over.
  void closingWithoutResult() {
    const FileChange file = twoConflicts();
    {
      Sheet sheet(file);
      sheet.editor.show();
      QVERIFY(QTest::qWaitForWindowActive(&sheet.editor));
      sheet.button(1, "useUpstream")->click();
      sheet.button(3, "useUpstream")->click();
      QVERIFY(sheet.useEnabled());

      QVERIFY(!sheet.editor.close());
      sheet.editor.reject();
      QTest::keyClick(part<QCheckBox>(sheet.editor, "manuallyResolved"), Qt::Key_Return);
      QTest::qWait(50);
      QVERIFY(sheet.editor.isVisible());

      QTest::keyClick(sheet.merged(), Qt::Key_Escape);
      QTRY_VERIFY(!sheet.editor.isVisible());
      QCOMPARE(sheet.editor.result(), int(QDialog::Rejected));
      QVERIFY(sheet.accepted.empty());
    }
    {
      Sheet sheet(file);
      QCOMPARE(sheet.editor.unresolved(), 2);
      QCOMPARE(sheet.editor.text(), "0\nA\n2\nC\n4");
      sheet.editor.show();
      part<QPushButton>(sheet.editor, "cancel")->click();
      QVERIFY(!sheet.editor.isVisible());
      QVERIFY(sheet.accepted.empty());
    }
  }
};

RUROZ_TEST(MergeEditorTest)
#include "merge_editor_test.moc"
