// The app's three-way merge of one text file of 10,000 lines with 50 edits
// on each side, against `diff3 -m` merging the same three files. One run of
// each; prints the ratio (merge time / diff3 time; at most 1 means the merge
// is no slower).
#include <benchmark/benchmark.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "ruroz_skill_core/text_merge.h"

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 10'000;
constexpr int kEdits = 50;

fs::path g_folder;
std::string g_base, g_local, g_upstream;

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

std::string randomLine(std::mt19937& rng) {
  static const char* words[] = {"skill", "agent", "folder", "update", "merge", "line",  "text",
                                "the",   "of",    "and",    "with",   "copy",  "local", "upstream"};
  std::string line;
  const int n = 4 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) {
    if (i) line += ' ';
    line += words[rng() % std::size(words)];
  }
  return line + " " + std::to_string(rng() % 1000) + "\n";
}

// Fifty replacements, insertions or removals at distinct lines, applied from
// the end so that earlier positions stay valid.
std::string edited(const std::vector<std::string>& base, std::mt19937& rng) {
  std::set<int> at;
  while (at.size() < kEdits) at.insert(static_cast<int>(rng() % kLines));
  std::vector<std::string> lines = base;
  for (auto it = at.rbegin(); it != at.rend(); ++it) {
    switch (rng() % 3) {
      case 0:
        lines[*it] = randomLine(rng);
        break;
      case 1:
        lines.insert(lines.begin() + *it, randomLine(rng));
        break;
      default:
        lines.erase(lines.begin() + *it);
    }
  }
  return joined(lines);
}

void makeFixtures() {
  char tmpl[] = "/tmp/ruroz-merge-bench-XXXXXX";
  g_folder = ::mkdtemp(tmpl);
  std::mt19937 rng(45);
  std::vector<std::string> base;
  for (int i = 0; i < kLines; ++i) base.push_back(randomLine(rng));
  g_base = joined(base);
  g_local = edited(base, rng);
  g_upstream = edited(base, rng);
  std::ofstream(g_folder / "base", std::ios::binary) << g_base;
  std::ofstream(g_folder / "local", std::ios::binary) << g_local;
  std::ofstream(g_folder / "upstream", std::ios::binary) << g_upstream;
}

void Merge_Chunks(benchmark::State& state) {
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto merged = ruroz::TextMerge::chunks(g_base, g_local, g_upstream);
    chunks = merged.size();
    benchmark::DoNotOptimize(merged);
  }
  state.counters["chunks"] = static_cast<double>(chunks);
}

void Merge_Diff3(benchmark::State& state) {
  const std::string cmd = "diff3 -m '" + (g_folder / "local").string() + "' '" + (g_folder / "base").string() +
                          "' '" + (g_folder / "upstream").string() + "' > /dev/null";
  for (auto _ : state) {
    // diff3 exits with 1 when the merge holds conflicts.
    const int status = std::system(cmd.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      state.SkipWithError("diff3 -m failed (is diffutils installed?)");
      break;
    }
  }
}

BENCHMARK(Merge_Chunks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(Merge_Diff3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  makeFixtures();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ntext merge ratio (merge time / diff3 -m time): %.2f (target at most 1)\n",
              reporter.ratio("Merge_Chunks", "Merge_Diff3"));
  fs::remove_all(g_folder);
  benchmark::Shutdown();
  return 0;
}
