// The library list the window shows, read with a search text: the model's
// `filtered` over 10,000 skills (every filter at its widest, the user scope,
// a search that about one skill in ninety matches), against a plain loop of
// QString::contains over the same names and summaries. One run of each;
// prints the ratio (filtered time / plain loop time; target at most 2).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hostless_model.h"
#include "ratio_reporter.h"
#include "ruroz_app_core/library_model.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSkills = 10'000;
const std::string kSearch = "NUMBER 12";

// A SKILL.md text of about 2 KB, as the listing delivers them.
std::string body(int n) {
  std::string text = "---\nname: skill-" + std::to_string(n) + "\ndescription: Does one thing well.\n---\n";
  while (text.size() < 2048) text += "Step " + std::to_string(text.size()) + ": follow the house style closely.\n";
  return text;
}

std::vector<ruroz::Skill> skills(const fs::path& home) {
  std::vector<ruroz::Skill> out;
  out.reserve(kSkills);
  for (int n = 0; n < kSkills; ++n) {
    ruroz::Skill s;
    // One in ten is a plugin copy, which the search finds by its plugin label.
    s.file = n % 10 == 0 ? home / ".claude/plugins/cache/acme" / ("tool-" + std::to_string(n)) / "1.0/skills/x/SKILL.md"
                         : home / ".agents/skills" / ("skill-" + std::to_string(n)) / "SKILL.md";
    s.name = "Skill " + std::to_string(n);
    s.summary = "Does one thing well, number " + std::to_string(n) + ".";
    s.body = body(n);
    s.agents = n % 3 == 0 ? std::set<std::string>{"Claude", "Codex"} : std::set<std::string>{"Claude"};
    s.sources = {"Personal"};
    s.managed = n % 10 == 0;
    s.locations = {s.file.parent_path()};
    s.availability = ruroz::Availability::available;
    s.scopes = {"User"};
    out.push_back(std::move(s));
  }
  return out;
}

struct World : HostlessModel {
  World() : HostlessModel("/tmp/rzl-") {
    model->setSkills(skills(home));
    model->setStatusFilter(std::string(ruroz::LibraryModel::allOnDisk));
    model->setSearch(kSearch);
  }
};

World& world() {
  static World w;
  return w;
}

std::size_t matched = 0;

void BM_PlainContains(benchmark::State& state) {
  const QString query = QString::fromStdString(kSearch);
  for (auto _ : state) {
    std::vector<const ruroz::Skill*> out;
    for (const auto& skill : world().model->skills())
      if (QString::fromStdString(skill.name).contains(query, Qt::CaseInsensitive) ||
          QString::fromStdString(skill.summary).contains(query, Qt::CaseInsensitive))
        out.push_back(&skill);
    benchmark::DoNotOptimize(out.data());
    matched = out.size();
  }
}
BENCHMARK(BM_PlainContains)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Filtered(benchmark::State& state) {
  for (auto _ : state) {
    const auto list = world().model->filtered();
    benchmark::DoNotOptimize(list.data());
    if (list.size() != matched) state.SkipWithError("the lists differ");
  }
}
BENCHMARK(BM_Filtered)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  world();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("filtered: %.3f ms, plain contains: %.3f ms, ratio %.2f (target <= 2)\n",
              reporter.seconds["BM_Filtered"] * 1e3, reporter.seconds["BM_PlainContains"] * 1e3,
              reporter.ratio("BM_Filtered", "BM_PlainContains"));
  benchmark::Shutdown();
  world().model.reset();  // before the application object goes
  return 0;
}
