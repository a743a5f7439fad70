// The Discover list's filters (source, kind and every search term in the
// lower-cased name, summary, publisher and source label) and its rows (the
// filtered entries, one per variant) over 10,000 catalogue skills for a
// two-word query that about one skill in twelve matches, against a plain loop of
// lower-cased substring tests over the same texts. One run of each; prints
// the ratios (list time / plain loop time; target at most 2).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "discovery_list.h"
#include "plain_search.h"
#include "ratio_reporter.h"

namespace {

constexpr int kEntries = 10'000;
constexpr auto kQuery = "Code review";

// Skills of a few repositories plus featured and saved ones, named and
// described as catalogue skills are: a few words each.
std::vector<ruroz::DiscoveryEntry> entries() {
  constexpr std::array kSubjects{"code", "release", "design", "test", "docs", "review", "deploy", "data"};
  constexpr std::array kKinds{"review", "notes", "checklist", "helper", "guide", "runner", "audit"};
  constexpr std::array kSummaries{
      "Checks a change before it is merged and writes the review.",
      "Writes the release notes from the merged pull requests.",
      "Turns a design document into tasks for the team.",
      "Runs the test suite and explains every failure it finds.",
      "Keeps the code samples in the documentation working.",
  };
  constexpr std::array kRepositories{"https://github.com/anthropics/skills", "https://github.com/openai/skills",
                                     "https://github.com/acme/agent-skills", "https://github.com/octo/tools"};
  std::vector<ruroz::DiscoveryEntry> out;
  out.reserve(kEntries);
  for (int n = 0; n < kEntries; ++n) {
    ruroz::CatalogSkill s;
    s.name =
        std::string(kSubjects[n % kSubjects.size()]) + "-" + kKinds[(n / 8) % kKinds.size()] + "-" + std::to_string(n);
    s.summary = kSummaries[(n / 3) % kSummaries.size()];
    s.repository = kRepositories[n % kRepositories.size()];
    s.folder = "skills/" + s.name;
    s.ref = "main";
    s.author = n % 2 ? "Octo Cat" : "Ada Lovelace";
    const bool starter = n % 50 == 0;
    const bool saved = n % 50 == 1;
    std::optional<std::string> repository;
    if (!starter && !saved) repository = s.repository;
    out.push_back(ruroz::DiscoveryEntry::forSkill(std::move(s), starter, std::move(repository)));
  }
  return out;
}

const std::vector<ruroz::DiscoveryEntry>& catalogue() {
  static const std::vector<ruroz::DiscoveryEntry> all = entries();
  return all;
}

ruroz::DiscoveryList list() {
  ruroz::DiscoveryList l;
  l.source = ruroz::DiscoveryList::kAll;
  l.query = kQuery;
  return l;
}

std::size_t matched = 0;

void BM_PlainLoop(benchmark::State& state) {
  const QStringList words = plain_search::words(QString::fromUtf8(kQuery));
  for (auto _ : state) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < catalogue().size(); ++i) {
      const ruroz::DiscoveryEntry& e = catalogue()[i];
      const QString text =
          QString::fromStdString(e.skill->name + ' ' + e.skill->summary + ' ' + e.skill->author + ' ' + e.source());
      if (plain_search::containsAll(text, words)) out.push_back(i);
    }
    benchmark::DoNotOptimize(out.data());
    matched = out.size();
  }
}
BENCHMARK(BM_PlainLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FilterEntries(benchmark::State& state) {
  const ruroz::DiscoveryList l = list();
  for (auto _ : state) {
    const auto filtered = l.filterEntries(catalogue());
    benchmark::DoNotOptimize(filtered.data());
    if (filtered.size() != matched) state.SkipWithError("the two found different entries");
  }
}
BENCHMARK(BM_FilterEntries)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_UpdateResults(benchmark::State& state) {
  const ruroz::DiscoveryList l = list();
  for (auto _ : state) {
    const auto updated = l.updateResults(catalogue());
    benchmark::DoNotOptimize(updated.results.data());
    if (updated.results.size() != matched) state.SkipWithError("the two found different entries");
  }
}
BENCHMARK(BM_UpdateResults)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  catalogue();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf(
      "filterEntries: %.3f ms, updateResults: %.3f ms, plain loop: %.3f ms, %zu of %d entries matched, "
      "ratios %.2f and %.2f (target <= 2)\n",
      reporter.seconds["BM_FilterEntries"] * 1e3, reporter.seconds["BM_UpdateResults"] * 1e3,
      reporter.seconds["BM_PlainLoop"] * 1e3, matched, kEntries, reporter.ratio("BM_FilterEntries", "BM_PlainLoop"),
      reporter.ratio("BM_UpdateResults", "BM_PlainLoop"));
  benchmark::Shutdown();
  return 0;
}
