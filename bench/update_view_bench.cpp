// The update review's line difference and the updates inbox's filters, each
// against the plain work it stands beside; one run of each, and each ratio
// printed.
// Line difference: both panes' lines and inserted-line marks for two
// 5,000-line texts with 200 scattered edits, against the system's
// `diff --minimal` run as a process on the same two files (target at most 2).
// Inbox filters: switching the inbox's results through its three filters and
// back over 10,000 entries, against a string list model given the same
// entries' summaries at each switch (target at most 1.5).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QProcess>
#include <QStringListModel>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "hostless_model.h"
#include "inbox_results.h"
#include "ratio_reporter.h"
#include "ruroz_skill_core/qt_text.h"
#include "version_pane.h"

namespace {

constexpr int kLines = 5'000;
constexpr int kEdits = 200;
constexpr std::size_t kEntries = 10'000;
constexpr int kShownRows = 30;

using Filter = ruroz::InboxResults::Filter;
constexpr Filter kSwitches[] = {Filter::needsAttention, Filter::all, Filter::updates, Filter::all};

std::string lineOf(int n) {
  const std::string k = std::to_string(n);
  switch (n % 4) {
    case 0:
      return "## Step " + k + ": check the staging deploy";
    case 1:
      return "Run `make release STAGE=" + k + "` and wait for the dashboards.";
    case 2:
      return "- Post the go-ahead for stage " + k;
    default:
      return "> Never skip stage " + k + ".";
  }
}

// The source's version, and your copy with 200 edits spread over it: lines
// changed, removed and added in turn.
const std::pair<std::string, std::string>& copies() {
  static const auto both = [] {
    std::pair<std::string, std::string> out;
    constexpr int step = kLines / kEdits;
    for (int n = 0; n < kLines; ++n) {
      const std::string line = lineOf(n) + "\n";
      out.first += line;
      if (n % step != step / 2) {
        out.second += line;
        continue;
      }
      switch (n / step % 3) {
        case 0:
          out.second += lineOf(n) + " Then tell the on-call engineer.\n";
          break;
        case 1:
          break;  // removed from your copy
        default:
          out.second += line + "- Note the time of stage " + std::to_string(n) + "\n";
      }
    }
    // No line feed after the last line: a final one would count as an empty
    // 5,001st line, past what a pane shows.
    out.first.pop_back();
    out.second.pop_back();
    return out;
  }();
  return both;
}

void BM_SystemDiff(benchmark::State& state) {
  QTemporaryDir folder;
  const std::string a = (folder.path() + "/yours.md").toStdString();
  const std::string b = (folder.path() + "/source.md").toStdString();
  std::ofstream(a, std::ios::binary) << copies().second;
  std::ofstream(b, std::ios::binary) << copies().first;
  for (auto _ : state) {
    QProcess diff;
    diff.start(QStringLiteral("diff"),
               {QStringLiteral("--minimal"), QString::fromStdString(a), QString::fromStdString(b)});
    diff.waitForFinished(-1);
    const QByteArray out = diff.readAllStandardOutput();
    benchmark::DoNotOptimize(out.size());
    if (diff.exitCode() != 1) state.SkipWithError("diff found no difference");
  }
}
BENCHMARK(BM_SystemDiff)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_VersionLines(benchmark::State& state) {
  const std::string_view yours = copies().second, source = copies().first;
  std::vector<bool> yoursMarks, sourceMarks;
  for (auto _ : state) {
    const auto yourLines = ruroz::VersionPane::lines(yours);
    const auto sourceLines = ruroz::VersionPane::lines(source);
    yoursMarks = ruroz::VersionPane::inserted(yourLines, sourceLines);
    sourceMarks = ruroz::VersionPane::inserted(sourceLines, yourLines);
  }
  // Each changed line is one line out and one in; each removal one out;
  // each addition one in.
  const auto marked = [](const std::vector<bool>& marks) { return std::count(marks.begin(), marks.end(), true); };
  const int changed = (kEdits + 2) / 3, removed = (kEdits + 1) / 3, added = kEdits / 3;
  if (marked(yoursMarks) != changed + added || marked(sourceMarks) != changed + removed)
    state.SkipWithError("unexpected marks");
}
BENCHMARK(BM_VersionLines)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Skills tracked from a source, in every state a row can be in: changes
// with and without conflicts, up to date, remembered counts, not checked,
// failed checks.
std::vector<ruroz::InboxEntry> entries() {
  std::vector<ruroz::InboxEntry> made;
  made.reserve(kEntries);
  for (std::size_t n = 0; n < kEntries; ++n) {
    ruroz::InboxEntry entry;
    entry.skill.name = "release-checklist-" + std::to_string(n);
    entry.skill.summary = "Runs the staging checks for release " + std::to_string(n);
    entry.skill.file = "/home/dev/.claude/skills/" + entry.skill.name + "/SKILL.md";
    entry.skill.agents = {"Claude"};
    entry.skill.sources = {"Personal"};
    switch (n % 6) {
      case 0: {
        ruroz::UpdateReview review;
        review.changes.push_back(ruroz::FileChange::presenting("SKILL.md", "a\n", "b\n", "c\n", n % 12 == 0));
        entry.review = std::move(review);
        break;
      }
      case 1:
        entry.review = ruroz::UpdateReview{};
        break;
      case 2:
        entry.cachedChanges = static_cast<std::int64_t>(n % 5);
        entry.cachedConflicts = static_cast<std::int64_t>(n % 2);
        entry.fromHost = true;
        break;
      case 3:
        entry.cachedChanges = static_cast<std::int64_t>(n % 3);
        break;
      case 4:
        entry.error = "GitHub rate limit reached; try again later.";
        entry.needsReconnect = n % 4 == 0;
        break;
      default:
        break;  // not checked
    }
    made.push_back(std::move(entry));
  }
  return made;
}

void BM_PlainSummaries(benchmark::State& state) {
  HostlessModel world("/tmp/rzu-");
  world.model->setUpdateEntries(entries());
  QStringListModel list;
  for (auto _ : state) {
    for ([[maybe_unused]] Filter filter : kSwitches) {
      QStringList summaries;
      summaries.reserve(static_cast<qsizetype>(kEntries));
      for (const auto& entry : world.model->updateEntries()) summaries << ruroz::qtext(entry.summary());
      list.setStringList(summaries);
      for (int row = 0; row < kShownRows; ++row) benchmark::DoNotOptimize(list.index(row).data());
    }
  }
}
BENCHMARK(BM_PlainSummaries)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_InboxFilters(benchmark::State& state) {
  HostlessModel world("/tmp/rzu-");
  world.model->setUpdateEntries(entries());
  ruroz::InboxResults results(*world.model);
  for (auto _ : state) {
    for (Filter filter : kSwitches) {
      results.setFilter(filter);
      for (int row = 0; row < std::min(kShownRows, results.rowCount()); ++row)
        benchmark::DoNotOptimize(results.index(row).data());
    }
  }
  if (results.skillRows().size() != kEntries) state.SkipWithError("\"All\" did not list every entry");
}
BENCHMARK(BM_InboxFilters)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  copies();  // built outside the timed runs
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.seconds.count("BM_SystemDiff") && reporter.seconds.count("BM_VersionLines"))
    std::printf("line difference: diff %.2f ms, panes %.2f ms, ratio %.2f (target <= 2)\n",
                reporter.seconds.at("BM_SystemDiff") * 1e3, reporter.seconds.at("BM_VersionLines") * 1e3,
                reporter.ratio("BM_VersionLines", "BM_SystemDiff"));
  if (reporter.seconds.count("BM_PlainSummaries") && reporter.seconds.count("BM_InboxFilters"))
    std::printf("inbox filters: plain %.2f ms, results %.2f ms, ratio %.2f (target <= 1.5)\n",
                reporter.seconds.at("BM_PlainSummaries") * 1e3, reporter.seconds.at("BM_InboxFilters") * 1e3,
                reporter.ratio("BM_InboxFilters", "BM_PlainSummaries"));
  benchmark::Shutdown();
  return 0;
}
