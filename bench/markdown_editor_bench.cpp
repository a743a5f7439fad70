// The skill page's Markdown views on a 5,000-line SKILL.md, each against the
// plain Qt work it stands beside. One run of each; prints each ratio.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTextDocument>
#include <cstdio>
#include <string>

#include "Detail/markdown_view.h"
#include "Detail/reader_content.h"
#include "ratio_reporter.h"

namespace {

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
  printReaderRatio(reporter);
  benchmark::Shutdown();
  return 0;
}
