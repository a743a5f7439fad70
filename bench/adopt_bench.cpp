// Adopting every skill folder of one library root, one `Engine::adopt` at a
// time inside one engine (as `library adopt` and the host adopt folders), for
// a root of 1,000 and one of 10,000 folders, each on a new state folder.
// Every adoption is its own flushed commit, so the cost per skill is about
// constant when each adoption looks its name up by index; a cost that grows
// with the number of recorded skills shows as a ratio above 1. Prints the
// ratio cost per skill at 10,000 / cost per skill at 1,000 (target: at most
// 1.5).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "ratio_reporter.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/library.h"

namespace fs = std::filesystem;

namespace {

fs::path g_base;
int g_states = 0;

fs::path make_root(int skills) {
  const fs::path root = g_base / ("root-" + std::to_string(skills));
  for (int i = 0; i < skills; ++i) {
    const fs::path folder = root / ("skill-" + std::to_string(i));
    fs::create_directories(folder);
    std::ofstream(folder / "SKILL.md", std::ios::binary)
        << "---\nname: skill-" << i << "\ndescription: Skill number " << i << ".\n---\n# Skill\n";
    std::ofstream(folder / "notes.md", std::ios::binary) << "notes " << i << "\n";
  }
  return root;
}

void Adopt(benchmark::State& state) {
  const int skills = static_cast<int>(state.range(0));
  const fs::path root = make_root(skills);
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = zevaved_core::Engine::open(g_base / ("state-" + std::to_string(g_states++)));
    if (!engine) {
      state.SkipWithError(engine.error().text().c_str());
      break;
    }
    state.ResumeTiming();
    for (int i = 0; i < skills; ++i) {
      auto adopted = engine->adopt(root, "skill-" + std::to_string(i));
      if (!adopted) {
        state.SkipWithError(adopted.error().text().c_str());
        break;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * skills);
}

BENCHMARK(Adopt)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Keeps the time per adopted skill of each size.
class PerSkill : public RatioReporter {
 public:
  std::map<long, double> per_skill;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.error_occurred || r.iterations == 0) continue;
      const std::string name = r.benchmark_name();
      const long skills = std::stol(name.substr(name.find('/') + 1));
      per_skill[skills] = r.real_accumulated_time / static_cast<double>(r.iterations) / static_cast<double>(skills);
    }
    RatioReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zv-adopt-bench-XXXXXX";
  g_base = fs::canonical(::mkdtemp(tmpl));
  benchmark::Initialize(&argc, argv);
  PerSkill reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.per_skill.count(1000) && reporter.per_skill.count(10000)) {
    std::printf("\ncost per skill: %.3f ms at 1,000, %.3f ms at 10,000\n", reporter.per_skill[1000] * 1e3,
                reporter.per_skill[10000] * 1e3);
    std::printf("adopt ratio (per skill at 10,000 / per skill at 1,000): %.2f (target <= 1.5)\n",
                reporter.per_skill[10000] / reporter.per_skill[1000]);
  }
  fs::remove_all(g_base);
  benchmark::Shutdown();
  return 0;
}
