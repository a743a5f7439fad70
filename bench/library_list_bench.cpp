// The library listing over 5,000 skills spread over the agents' folders of a
// temporary home (some of them linked from Claude's folder into the shared
// one), against `find <those folders> -name SKILL.md -exec head -c 4096 {} +`
// over the same folders. Two listings are timed: the first one on a new state
// folder, which adopts every skill folder, as a user's first look at a large
// library does; and the warm one that runs every time the library is shown.
// Prints both ratios listing time / find time (target: under 3 each).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/listing.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSkills = 5000;
constexpr int kLinked = 500;  // shared skills also linked into ~/.claude/skills

fs::path g_base, g_home;
std::optional<zevaved_core::Engine> g_engine;
std::size_t g_listed = 0;
int g_fresh_states = 0;

void make_fixtures() {
  char tmpl[] = "/tmp/zv-list-bench-XXXXXX";
  g_base = fs::canonical(::mkdtemp(tmpl));
  g_home = g_base / "home";
  const fs::path folders[] = {g_home / ".agents/skills", g_home / ".claude/skills", g_home / ".codex/skills"};
  std::mt19937_64 rng(42);
  for (int i = 0; i < kSkills; ++i) {
    const fs::path folder = folders[i % 3] / ("skill-" + std::to_string(i));
    fs::create_directories(folder / "references");
    std::string text = "---\nname: skill-" + std::to_string(i) + "\ndescription: Does task number " +
                       std::to_string(i) + " with care.\nmetadata:\n  version: 1\n---\n# Skill\n\n";
    text.append(500 + rng() % 3000, 'x');
    std::ofstream(folder / "SKILL.md", std::ios::binary) << text;
    std::ofstream(folder / "references/notes.md", std::ios::binary) << "notes " << i << "\n";
  }
  for (int i = 0; i < kLinked * 3; i += 3)
    fs::create_directory_symlink(folders[0] / ("skill-" + std::to_string(i)),
                                 folders[1] / ("linked-" + std::to_string(i)));

  auto engine = zevaved_core::Engine::open(g_base / "state");
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().text().c_str());
    std::exit(1);
  }
  g_engine.emplace(std::move(*engine));
  // Adopts every folder, so that List_Library times warm listings.
  if (auto first = g_engine->list_library(zevaved_core::manage::Layout(g_home), {}); !first) {
    std::fprintf(stderr, "listing: %s\n", first.error().text().c_str());
    std::exit(1);
  }
}

// A first listing: a new state folder each time (made outside the timing),
// so that every skill folder is adopted within the timed listing.
void List_LibraryFirst(benchmark::State& state) {
  const zevaved_core::manage::Layout layout(g_home);
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = zevaved_core::Engine::open(g_base / ("first-" + std::to_string(g_fresh_states++)));
    if (!engine) {
      state.SkipWithError(engine.error().text().c_str());
      break;
    }
    state.ResumeTiming();
    auto listing = engine->list_library(layout, {});
    if (!listing) state.SkipWithError(listing.error().text().c_str());
    benchmark::DoNotOptimize(listing);
  }
}

void List_Library(benchmark::State& state) {
  const zevaved_core::manage::Layout layout(g_home);
  for (auto _ : state) {
    auto listing = g_engine->list_library(layout, {});
    if (!listing) state.SkipWithError(listing.error().text().c_str());
    else g_listed = listing->skills.size();
    benchmark::DoNotOptimize(listing);
  }
}

void List_FindHead(benchmark::State& state) {
  const std::string cmd = "find '" + (g_home / ".agents/skills").string() + "' '" +
                          (g_home / ".claude/skills").string() + "' '" + (g_home / ".codex/skills").string() +
                          "' -name SKILL.md -exec head -c 4096 {} + > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find -exec head failed");
}

BENCHMARK(List_LibraryFirst)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(List_Library)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(List_FindHead)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  make_fixtures();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nskills listed: %zu\n", g_listed);
  std::printf("first listing ratio (first listing time / find -exec head time): %.2f (target < 3)\n",
              reporter.ratio("List_LibraryFirst", "List_FindHead"));
  std::printf("warm listing ratio (listing time / find -exec head time): %.2f (target < 3)\n",
              reporter.ratio("List_Library", "List_FindHead"));
  g_engine.reset();
  fs::remove_all(g_base);
  benchmark::Shutdown();
  return 0;
}
