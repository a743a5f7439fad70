// The skill detail page's text views over a 5,000-line SKILL.md, each
// against the plain Qt work it stands beside; one run of each, and each ratio
// printed.
// Editor: one keystroke (the binding's write of the whole text and the
// colouring pass over it) against the seven style expressions' global matches
// alone over the same text (target at most 3).
// Reader: parsing a document and building the reader's widgets for it,
// against QTextDocument::setMarkdown of the same text (target at most 2).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTextDocument>
#include <cstdio>
#include <string>

#include "Detail/markdown_editor.h"
#include "Detail/markdown_view.h"
#include "Detail/reader_content.h"
#include "ratio_reporter.h"

namespace {

// ---- Editor: one keystroke -------------------------------------------------

constexpr int kEditorLines = 5'000;

// A skill document of the constructs the style table colours, repeated: a
// front matter, then sections of headings, prose with bold, links and inline
// code, lists, quotes and fenced code.
const std::string& editorDocument() {
  static const std::string text = [] {
    std::string s = "---\nname: long-skill\ndescription: A skill with very long instructions.\n---\n";
    int lines = 4;
    for (int section = 0; lines < kEditorLines; ++section) {
      const std::string n = std::to_string(section);
      const std::string block[] = {
          "",
          "## Section " + n,
          "",
          "Read the **important** notes in [the guide](docs/guide-" + n + ".md) before `make step-" + n + "`.",
          "Plain prose that explains what this step does and why it matters to the release.",
          "- first item with `code`",
          "- second item with **bold**",
          "1. numbered step",
          "> a quoted warning",
          "```sh",
          "# a comment inside the fence",
          "make all -j4",
          "```",
          "Note: a key-like prefix in the body.",
      };
      for (const auto& line : block) {
        if (lines == kEditorLines) break;
        s += line;
        s += '\n';
        ++lines;
      }
    }
    return s;
  }();
  return text;
}

// The seven expressions of the editor's style table, compiled before the clock.
const QRegularExpression* stylePatterns() {
  static const QRegularExpression patterns[] = {
      QRegularExpression(QStringLiteral(R"((?m)^#{1,6}\s+.*$)")),
      QRegularExpression(QStringLiteral(R"((?m)^(?:---\s*$|[A-Za-z][A-Za-z0-9_-]*:))")),
      QRegularExpression(QStringLiteral(R"(\*\*[^\n*]+\*\*)")),
      QRegularExpression(QStringLiteral(R"(\[[^\]\n]+\]\([^\)\n]+\))")),
      QRegularExpression(QStringLiteral(R"((?m)^\s*(?:[-*+]\s|\d+\.\s|>\s).*)")),
      QRegularExpression(QStringLiteral(R"(`[^`\n]+`)")),
      QRegularExpression(QStringLiteral(R"((?ms)^```[^\n]*\n.*?^```[^\n]*$)")),
  };
  return patterns;
}

void BM_StylePatternsAlone(benchmark::State& state) {
  const QString text = QString::fromStdString(editorDocument() + "x");
  for (int i = 0; i < 7; ++i) stylePatterns()[i].optimize();
  for (auto _ : state) {
    qsizetype covered = 0;
    for (int i = 0; i < 7; ++i)
      for (auto it = stylePatterns()[i].globalMatch(text); it.hasNext();) covered += it.next().capturedLength();
    benchmark::DoNotOptimize(covered);
  }
}
BENCHMARK(BM_StylePatternsAlone)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EditorKeystroke(benchmark::State& state) {
  std::string bound;
  ruroz::MarkdownEditor editor(editorDocument(), 13, [&](std::string text) { bound = std::move(text); });
  editor.resize(700, 800);
  editor.show();
  QCoreApplication::processEvents();
  editor.moveCursor(QTextCursor::End);
  for (auto _ : state) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    QCoreApplication::sendEvent(&editor, &press);
  }
  if (bound.size() != editorDocument().size() + 1) state.SkipWithError("the keystroke was not written");
}
BENCHMARK(BM_EditorKeystroke)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void printEditorRatio(const RatioReporter& reporter) {
  std::printf("editor keystroke: %.2f ms, seven expressions alone %.2f ms, ratio %.2f (target <= 3)\n",
              reporter.seconds.at("BM_EditorKeystroke") * 1e3, reporter.seconds.at("BM_StylePatternsAlone") * 1e3,
              reporter.ratio("BM_EditorKeystroke", "BM_StylePatternsAlone"));
}

// ---- end of the editor's cases ----------------------------------------------

// ---- The reader -------------------------------------------------------------
// Parsing a document and building the reader's widgets for it, against
// QTextDocument::setMarkdown of the same text (target at most 2).

// A long skill as people write them: front matter, then sections of
// headings, paragraphs with inline code, emphasis and links, lists, a code
// block and a table; 5,000 lines.
std::string readerDocument() {
  std::string text = "---\nname: release-train\ndescription: Runs the weekly release train end to end.\n---\n";
  int lines = 4;
  for (int section = 1; lines < 5'000; ++section) {
    const std::string n = std::to_string(section);
    const std::string part = "## Stage " + n +
                             ": prepare the branch\n\n"
                             "Before stage " +
                             n +
                             " starts, check that `main` is green and that the **release notes** for\n"
                             "this stage are merged. See [the checklist](references/checklist-" +
                             n +
                             ".md) and the\n"
                             "*runbook* at https://example.com/runbook/" +
                             n +
                             " when anything looks off.\n\n"
                             "- Freeze the branch with `git tag freeze-" +
                             n +
                             "`\n"
                             "- Ask the on-call engineer to confirm the dashboards are quiet\n"
                             "- [ ] Post the go-ahead in the release channel\n\n"
                             "```bash\n"
                             "git fetch origin && git switch -c release/" +
                             n +
                             " origin/main\n"
                             "make release STAGE=" +
                             n +
                             " VERBOSE=1\n"
                             "```\n\n"
                             "| Check | Owner | Limit |\n"
                             "|:------|:-----:|------:|\n"
                             "| Build | CI | 20 min |\n"
                             "| Smoke tests | QA | 15 min |\n\n"
                             "> Never skip a stage: later stages assume the tags this one makes.\n\n";
    text += part;
    for (char c : part) lines += c == '\n';
  }
  return text;
}

const std::string& readerText() {
  static const std::string text = readerDocument();
  return text;
}

void BM_QtSetMarkdown(benchmark::State& state) {
  const QString text = QString::fromStdString(readerText());
  for (auto _ : state) {
    auto* document = new QTextDocument;
    document->setMarkdown(text);
    benchmark::DoNotOptimize(document->blockCount());
    state.PauseTiming();
    delete document;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_QtSetMarkdown)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReaderParseAndBuild(benchmark::State& state) {
  for (auto _ : state) {
    // A text the cache has not seen, so the parse is timed too; the clock
    // stops once the view has built and sized its widgets on the GUI thread.
    // Tearing down is left out on both sides.
    auto* view = new ruroz::MarkdownView(readerText(), std::nullopt, true);
    QEventLoop loop;
    QObject::connect(view, &ruroz::MarkdownView::rendered, &loop, &QEventLoop::quit);
    if (!view->isRendered()) loop.exec();
    state.PauseTiming();
    if (ruroz::ReaderContentCache::shared().parseCount() != 1) state.SkipWithError("parsed more than once");
    delete view;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReaderParseAndBuild)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void printReaderRatio(const RatioReporter& reporter) {
  std::printf(
      "reader parse and build: %.2f ms, QTextDocument::setMarkdown %.2f ms, ratio %.2f (target <= 2)\n",
      reporter.seconds.contains("BM_ReaderParseAndBuild") ? reporter.seconds.at("BM_ReaderParseAndBuild") * 1e3 : 0.0,
      reporter.seconds.contains("BM_QtSetMarkdown") ? reporter.seconds.at("BM_QtSetMarkdown") * 1e3 : 0.0,
      reporter.ratio("BM_ReaderParseAndBuild", "BM_QtSetMarkdown"));
}

// ---- End of the reader ------------------------------------------------------

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  readerText();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds.count("BM_EditorKeystroke") && reporter.seconds.count("BM_StylePatternsAlone"))
    printEditorRatio(reporter);
  if (reporter.seconds.count("BM_ReaderParseAndBuild") && reporter.seconds.count("BM_QtSetMarkdown"))
    printReaderRatio(reporter);
  benchmark::Shutdown();
  return 0;
}
