// The duplicate review's two panes over a 5,000-line file whose copies
// differ in one line of ten: splitting both sides, marking each side's lines
// against the other's and drawing the rows a pane shows, against the
// system's diff run as a process on the same two files; one run of each, and
// the ratio printed (target at most 2).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

#include "Sheets/duplicate_review_pane.h"
#include "ratio_reporter.h"

namespace {

constexpr int kLines = 5'000;

// A skill's long reference file: numbered steps of prose and commands.
std::string lineOf(int n, bool changed) {
  const std::string k = std::to_string(n);
  switch (n % 4) {
    case 0:
      return "## Step " + k + (changed ? ": check the staging deploy again" : ": check the staging deploy");
    case 1:
      return "Run `make release STAGE=" + k + "` and wait for the dashboards" + (changed ? " to settle." : ".");
    case 2:
      return changed ? "- Ask the on-call engineer " + k + " to confirm" : "- Post the go-ahead for stage " + k;
    default:
      return "> Never skip stage " + k + (changed ? "; the later ones rely on its tags." : ".");
  }
}

// The plugin's copy, and yours with every tenth line changed.
const std::pair<std::string, std::string>& copies() {
  static const auto both = [] {
    std::pair<std::string, std::string> out;
    for (int n = 0; n < kLines; ++n) {
      const char* end = n + 1 < kLines ? "\n" : "";
      out.first += lineOf(n, false) + end;
      out.second += lineOf(n, n % 10 == 7) + end;
    }
    return out;
  }();
  return both;
}

void BM_SystemDiff(benchmark::State& state) {
  QTemporaryDir folder;
  const std::string a = (folder.path() + "/plugin.md").toStdString();
  const std::string b = (folder.path() + "/personal.md").toStdString();
  std::ofstream(a, std::ios::binary) << copies().first;
  std::ofstream(b, std::ios::binary) << copies().second;
  for (auto _ : state) {
    QProcess diff;
    diff.start(QStringLiteral("/usr/bin/diff"), {QString::fromStdString(a), QString::fromStdString(b)});
    diff.waitForFinished(-1);
    const QByteArray out = diff.readAllStandardOutput();
    benchmark::DoNotOptimize(out.size());
    if (diff.exitCode() != 1) state.SkipWithError("diff found no difference");
  }
}
BENCHMARK(BM_SystemDiff)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ReviewPanes(benchmark::State& state) {
  // The panes as the sheet holds them, shown and sized before the clock,
  // with a short file drawn in them as the sheet first shows SKILL.md; the
  // clock times choosing the long file next.
  ruroz::ReviewPane plugin(QStringLiteral("Plugin"), "pluginPane");
  ruroz::ReviewPane personal(QStringLiteral("Your copy"), "personalPane");
  ruroz::ReviewPane::setFiles(plugin, std::string_view("---\nname: Deploy\n---\nBody.\n"), personal,
                              std::string_view("---\nname: Deploy\n---\nMy body.\n"));
  for (ruroz::ReviewPane* pane : {&plugin, &personal}) {
    pane->resize(340, 330);
    pane->show();
  }
  QCoreApplication::processEvents();
  for (ruroz::ReviewPane* pane : {&plugin, &personal}) pane->list()->viewport()->repaint();
  const std::string_view a = copies().first, b = copies().second;
  for (auto _ : state) {
    ruroz::ReviewPane::setFiles(plugin, a, personal, b);
    // Laying out and painting the rows in view, as the next frame would.
    for (ruroz::ReviewPane* pane : {&plugin, &personal}) {
      pane->list()->doItemsLayout();
      pane->list()->viewport()->repaint();
    }
  }
  const auto marked = [](ruroz::ReviewPane& pane) {
    const auto& marks = pane.lineModel().marked();
    return std::count(marks.begin(), marks.end(), true);
  };
  if (marked(plugin) != kLines / 10 || marked(personal) != kLines / 10) state.SkipWithError("unexpected marks");
}
BENCHMARK(BM_ReviewPanes)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  copies();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds.count("BM_ReviewPanes") && reporter.seconds.count("BM_SystemDiff"))
    std::printf("review panes: %.2f ms, diff %.2f ms, ratio %.2f (target <= 2)\n",
                reporter.seconds.at("BM_ReviewPanes") * 1e3, reporter.seconds.at("BM_SystemDiff") * 1e3,
                reporter.ratio("BM_ReviewPanes", "BM_SystemDiff"));
  benchmark::Shutdown();
  return 0;
}
