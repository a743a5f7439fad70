// The Quick Access palette's ranking of 10,000 skills for a two-word query
// that about one skill in three matches (every word test, the tiers and the
// ordering of the matches by name and path), against a plain loop of
// lower-cased substring tests over the same haystacks. One run of each;
// prints the ratio (ranking time / plain loop time; target at most 3).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "plain_search.h"
#include "quick_access_view.h"
#include "ratio_reporter.h"

namespace {

constexpr int kSkills = 10'000;
const QString kQuery = QStringLiteral("code review");

// Names and descriptions as a large library holds them: a few words each,
// some about code, some about reviews, some about both.
std::vector<ruroz::Skill> skills() {
  constexpr std::array kSubjects{"Code", "Release", "Design", "Test", "Docs", "Review", "Deploy", "Data"};
  constexpr std::array kKinds{"Review", "Notes", "Checklist", "Helper", "Guide", "Runner", "Audit"};
  constexpr std::array kSummaries{
      "Checks a change before it is merged and writes the review.",
      "Writes the release notes from the merged pull requests.",
      "Turns a design document into tasks for the team.",
      "Runs the test suite and explains every failure it finds.",
      "Keeps the code samples in the documentation working.",
  };
  std::vector<ruroz::Skill> out;
  out.reserve(kSkills);
  for (int n = 0; n < kSkills; ++n) {
    ruroz::Skill s;
    s.name =
        std::string(kSubjects[n % kSubjects.size()]) + " " + kKinds[(n / 8) % kKinds.size()] + " " + std::to_string(n);
    s.summary = kSummaries[(n / 3) % kSummaries.size()];
    const std::string folder = "skill-" + std::to_string(n);
    s.file = n % 4 == 0 ? "/home/ada/.claude/skills/" + folder + "/SKILL.md"
                        : "/home/ada/.agents/skills/" + folder + "/SKILL.md";
    s.sources = n % 4 == 0 ? std::set<std::string>{"Claude"} : std::set<std::string>{"Personal", "Codex"};
    s.body = "---\nname: " + s.name + "\n---\nFollow the house style.\n";
    out.push_back(std::move(s));
  }
  return out;
}

const std::vector<ruroz::Skill>& library() {
  static const std::vector<ruroz::Skill> all = skills();
  return all;
}

std::size_t matched = 0;

void BM_PlainLoop(benchmark::State& state) {
  const QStringList words = plain_search::words(kQuery);
  for (auto _ : state) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < library().size(); ++i) {
      const ruroz::Skill& s = library()[i];
      const QString text = QString::fromStdString(s.name + ' ' + s.summary + ' ' + s.source() + ' ' + s.id());
      if (plain_search::containsAll(text, words)) out.push_back(i);
    }
    benchmark::DoNotOptimize(out.data());
    matched = out.size();
  }
}
BENCHMARK(BM_PlainLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Ranking(benchmark::State& state) {
  for (auto _ : state) {
    const auto ranked = ruroz::QuickAccessView::rank(library(), kQuery);
    benchmark::DoNotOptimize(ranked.data());
    if (ranked.size() != matched) state.SkipWithError("the two found different skills");
  }
}
BENCHMARK(BM_Ranking)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  library();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("ranking: %.3f ms, plain loop: %.3f ms, %zu of %d skills matched, ratio %.2f (target <= 3)\n",
              reporter.seconds["BM_Ranking"] * 1e3, reporter.seconds["BM_PlainLoop"] * 1e3, matched, kSkills,
              reporter.ratio("BM_Ranking", "BM_PlainLoop"));
  benchmark::Shutdown();
  return 0;
}
