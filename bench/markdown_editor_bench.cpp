// The skill detail page's text views over a 5,000-line SKILL.md.
// Editor: one keystroke (the binding's write of the whole text and the
// colouring pass over it) against the seven style expressions' global matches
// alone over the same text. One run; prints the ratio (target at most 3).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <cstdio>
#include <string>

#include "Detail/markdown_editor.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds.count("BM_EditorKeystroke") && reporter.seconds.count("BM_StylePatternsAlone"))
    printEditorRatio(reporter);
  benchmark::Shutdown();
  return 0;
}
