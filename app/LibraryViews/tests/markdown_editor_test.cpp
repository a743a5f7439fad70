// Tests of the Markdown editor: what an edit writes to the binding, what an
// outside text or size does, the style table over the constructs skill
// documents use, and the gutter's line numbers.
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <string>
#include <vector>

#include "Detail/markdown_editor.h"
#include "qtest_main.h"
#include "screenshot.h"

using ruroz::MarkdownEditor;
using Role = MarkdownEditor::Role;

namespace {

constexpr double kSize = 13;

// An editor shown offscreen whose writes are recorded.
struct Harness {
  std::vector<std::string> written;
  MarkdownEditor editor;

  explicit Harness(const std::string& text, QSize size = {480, 320})
      : editor(text, kSize, [this](std::string t) { written.push_back(std::move(t)); }) {
    editor.resize(size);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
  }
};

// The format the editor laid on the character at `pos`.
QTextCharFormat formatAt(const MarkdownEditor& editor, int pos) {
  const QTextBlock block = editor.document()->findBlock(pos);
  for (const auto& range : block.layout()->formats())
    if (pos - block.position() >= range.start && pos - block.position() < range.start + range.length)
      return range.format;
  return {};
}

bool semiboldAt(const MarkdownEditor& editor, int pos) { return formatAt(editor, pos).fontWeight() > QFont::Normal; }

// The look of one character among the spans: base text when no span holds it.
std::pair<Role, bool> lookAt(const std::vector<MarkdownEditor::Span>& spans, int pos) {
  for (const auto& span : spans)
    if (pos >= span.start && pos < span.start + span.length) return {span.role, span.semibold};
  return {Role::text, false};
}

std::vector<int> numbers(const MarkdownEditor& editor) {
  std::vector<int> out;
  for (const auto& [number, top] : editor.gutterLines()) out.push_back(number);
  return out;
}

}  // namespace

class MarkdownEditorTest : public QObject {
  Q_OBJECT

 private slots:
  // Typing writes the whole text, exactly as it stands, at once; the caret
  // stays after what was typed; the caller's echo of that text changes
  // nothing.
  void keystrokeWritesWholeText() {
    struct Case {
      const char* name;
      std::string text;
      int caret;
      QString keys;
      std::string written;
      int caretAfter;
    };
    const Case cases[] = {
        {"heading typed", "Title\nbody", 0, "# ", "# Title\nbody", 2},
        {"line joined", "ab\ncd", 3, "\b", "abcd", 2},
        {"line broken", "abcd", 2, "\r", "ab\ncd", 3},
        {"CR LF line ends kept", "a\r\nb", 3, "x", "a\r\nbx", 4},
        {"no-break space kept", "a\u00a0b", 3, "x", "a\u00a0bx", 4},
        {"line separator kept", "a\u2028b", 3, "x", "a\u2028bx", 4},
        {"characters beyond the basic plane", "a\U0001F600b", 4, "x", "a\U0001F600bx", 5},
    };
    for (const auto& c : cases) {
      Harness h(c.text);
      QTextCursor cursor = h.editor.textCursor();
      cursor.setPosition(c.caret);
      h.editor.setTextCursor(cursor);
      QTest::keyClicks(&h.editor, c.keys);
      QVERIFY2(h.written.size() == static_cast<size_t>(c.keys.size()), c.name);
      QCOMPARE(h.written.back(), c.written);
      QVERIFY2(h.editor.textCursor().position() == c.caretAfter, c.name);

      h.editor.apply(h.written.back(), kSize);
      QVERIFY2(h.editor.document()->isUndoAvailable(), c.name);
      QVERIFY2(h.written.size() == static_cast<size_t>(c.keys.size()), c.name);
    }
  }

  void keystrokeRecolours() {
    Harness h("Title\nbody");
    QVERIFY(!semiboldAt(h.editor, 2));
    QTest::keyClicks(&h.editor, "# ");
    QVERIFY(semiboldAt(h.editor, 2));
    QCOMPARE(formatAt(h.editor, 2).foreground().color(),
             h.editor.palette().color(QPalette::WindowText));
    QVERIFY(!semiboldAt(h.editor, 9));  // "body" stays plain
  }

  // The caller's text: one that differs replaces ours and empties undo
  // without being written back; an equal one, also under canonical
  // equivalence, leaves text and undo alone.
  void outsideText() {
    struct Case {
      const char* name;
      std::string incoming;
      bool replaced;
    };
    const std::string typed = "Cafe\u0301 menu!";  // decomposed é, then the typed "!"
    const Case cases[] = {
        {"equal", typed, false},
        {"canonically equal", "Caf\u00e9 menu!", false},
        {"different", "# Other\n", true},
    };
    for (const auto& c : cases) {
      Harness h("Cafe\u0301 menu");
      h.editor.moveCursor(QTextCursor::End);
      QTest::keyClicks(&h.editor, "!");
      h.editor.apply(c.incoming, kSize);
      QVERIFY2(h.editor.document()->isUndoAvailable() == !c.replaced, c.name);
      QVERIFY2(h.editor.text() == (c.replaced ? c.incoming : typed), c.name);
      QVERIFY2(h.written.size() == 1, c.name);
      if (c.replaced) QVERIFY2(semiboldAt(h.editor, 3), c.name);
    }
  }

  void sizeChangeRecolours() {
    Harness h("# Title\nbody");
    h.editor.moveCursor(QTextCursor::End);
    QTest::keyClicks(&h.editor, "x");
    h.editor.apply(h.editor.text(), 18);
    QCOMPARE(h.editor.document()->defaultFont().pointSizeF(), 18.0);
    QVERIFY(semiboldAt(h.editor, 3));
    QVERIFY(h.editor.document()->isUndoAvailable());
    QCOMPARE(h.written.size(), size_t{1});
  }

  // The style table over the constructs skill documents use: every character
  // of the named part of the text has the expected look.
  void styleTable() {
    struct Case {
      const char* name;
      QString text;
      QString part;  // its first occurrence in the text
      Role role;
      bool semibold;
    };
    const Case cases[] = {
        {"heading", "# Title\nbody", "# Title", Role::primary, true},
        {"six hash signs", "###### Deep", "###### Deep", Role::primary, true},
        {"seven hash signs", "####### Deeper", "####### Deeper", Role::text, false},
        {"hash before a letter", "#tag here", "#tag here", Role::text, false},
        {"key up to its colon", "---\nname: deploy\n---\n", "name:", Role::purple, false},
        {"value after the key", "---\nname: deploy\n---\n", " deploy", Role::text, false},
        {"key outside front matter", "# T\n\nNote: later", "Note:", Role::purple, false},
        {"fence with trailing spaces", "---   \nx", "---   ", Role::purple, false},
        {"bold", "a **strong** b", "**strong**", Role::primary, true},
        {"text beside bold", "a **strong** b", "a ", Role::text, false},
        {"bold across a line break", "a **one\ntwo** b", "**one", Role::text, false},
        {"bold around an asterisk", "a **o*e** b", "**o*e**", Role::text, false},
        {"link", "see [site](https://x.dev) now", "[site](https://x.dev)", Role::link, false},
        {"link in a list item", "- see [site](u)", "[site](u)", Role::secondary, false},
        {"bold in a list item", "* a **b** c", "**b**", Role::secondary, true},
        {"numbered item", "1. step one", "1. step one", Role::secondary, false},
        {"quote", "> said it", "> said it", Role::secondary, false},
        {"inline code in a quote", "> run `make` now", "`make`", Role::brown, false},
        {"inline code", "run `make` now", "`make`", Role::brown, false},
        {"heading in a fence", "```sh\n# comment\n```\n", "# comment", Role::secondary, true},
        {"inline code in a fence", "```\nx `y` z\n```", "`y`", Role::secondary, false},
        {"fence lines", "```sh\nls\n```\nafter", "```sh\nls\n```", Role::secondary, false},
        {"after a fence", "```sh\nls\n```\nafter", "after", Role::text, false},
    };
    for (const auto& c : cases) {
      const int from = static_cast<int>(c.text.indexOf(c.part));
      QVERIFY2(from >= 0, c.name);
      const auto spans = MarkdownEditor::styleSpans(c.text);
      for (int i = from; i < from + c.part.size(); ++i) {
        const auto [role, semibold] = lookAt(spans, i);
        if (role != c.role || semibold != c.semibold)
          QFAIL(qPrintable(QStringLiteral("%1: character %2 has role %3, semibold %4")
                               .arg(c.name)
                               .arg(i)
                               .arg(static_cast<int>(role))
                               .arg(semibold)));
      }
    }
  }

  // One number per logical line, at the line's first visual line, and one
  // beside the empty line after a final line feed.
  void lineNumbers() {
    struct Case {
      const char* name;
      std::string text;
      std::vector<int> numbers;
      int wrappedLines;  // visual lines of the first line, at least
    };
    const std::string longLine = [] {
      std::string s;
      for (int i = 0; i < 60; ++i) s += "word ";
      return s;
    }();
    const Case cases[] = {
        {"empty text", "", {1}, 1},
        {"final line feed", "one\ntwo\n", {1, 2, 3}, 1},
        {"no final line feed", "one\ntwo", {1, 2}, 1},
        {"one wrapped line", longLine, {1}, 3},
    };
    for (const auto& c : cases) {
      Harness h(c.text);
      QVERIFY2(numbers(h.editor) == c.numbers, c.name);
      QVERIFY2(h.editor.document()->firstBlock().layout()->lineCount() >= c.wrappedLines, c.name);
      const auto lines = h.editor.gutterLines();
      for (size_t i = 1; i < lines.size(); ++i) QVERIFY2(lines[i].second > lines[i - 1].second, c.name);
    }
  }

  void screenshot() {
    Harness h(
        "---\nname: deploy\ndescription: Ships the site to production.\n---\n\n"
        "# Deploy\n\nRun the **release** checks first, see [the guide](docs/guide.md).\n\n"
        "## Steps\n\n1. Build with `make site`.\n2. Upload:\n\n```sh\n# push the files\nrsync -a out/ host:/srv\n```\n\n"
        "> Never deploy on a Friday.\n- Keep the log open.\n\n"
        "A long line that wraps because it explains at length what happens when the upload fails halfway.\n",
        {560, 520});
    QCOMPARE(h.editor.accessibleName(), QStringLiteral("Skill Markdown editor"));
    const QImage image = shot(h.editor, "MarkdownEditorTest", "skill");
    QVERIFY(!image.isNull());
  }
};

RUROZ_TEST(MarkdownEditorTest)
#include "markdown_editor_test.moc"
