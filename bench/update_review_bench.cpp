// The update review of a skill at the folder reader's limits (1,000 files,
// 30,000,000 bytes) against an upstream copy with 10 changed files, against
// `diff -r` of the same two folders. The review reads the whole skill folder
// through its Root, compares three ways and digests nothing; `diff -r` reads
// both folders. Prints the ratio (diff time / review time; above 1 the
// review is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "ratio_reporter.h"
#include "zevaved_core/engine.h"

namespace fs = std::filesystem;
using zevaved_core::manage::updates::FileMap;

namespace {

constexpr int kFiles = 1000;
constexpr std::size_t kBytes = 30'000'000;
constexpr int kChanged = 10;

fs::path g_base, g_skill, g_upstream_dir;
FileMap g_upstream;
std::string g_local_id;
std::optional<zevaved_core::Engine> g_engine;

void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void make_fixtures() {
  char tmpl[] = "/tmp/zv-update-bench-XXXXXX";
  g_base = ::mkdtemp(tmpl);
  g_skill = g_base / "lib" / "skill";
  g_upstream_dir = g_base / "upstream" / "skill";
  std::mt19937_64 rng(7);
  const std::string doc = "---\nname: skill\ndescription: a skill at the limits\n---\nBody\n";
  g_upstream.emplace("SKILL.md", doc);
  const std::size_t rest = kBytes - doc.size();
  for (int i = 1; i < kFiles; ++i) {
    std::size_t size = rest / (kFiles - 1) + (static_cast<std::size_t>(i) <= rest % (kFiles - 1) ? 1 : 0);
    std::string bytes(size, '\0');
    for (auto& c : bytes) c = static_cast<char>('a' + rng() % 26);
    char path[64];
    std::snprintf(path, sizeof path, "refs/part-%02d/file-%04d.md", i % 20, i);
    g_upstream.emplace(path, std::move(bytes));
  }
  for (const auto& [path, bytes] : g_upstream) write(g_skill / path, bytes);
  // Ten files changed upstream, by one byte each, somewhere in the middle.
  int changed = 0;
  for (auto& [path, bytes] : g_upstream) {
    if (path == "SKILL.md" || changed == kChanged) continue;
    bytes[bytes.size() / 2] = '#';
    ++changed;
  }
  for (const auto& [path, bytes] : g_upstream) write(g_upstream_dir / path, bytes);

  auto engine = zevaved_core::Engine::open(g_base / "state");
  if (!engine) fail("engine: " + engine.error().text());
  g_engine.emplace(std::move(*engine));
  auto id = g_engine->local_id_for_folder(g_skill);
  if (!id) fail("adopt: " + id.error().text());
  g_local_id = *id;
}

void Update_Review(benchmark::State& state) {
  // Freed while the clock is paused.
  std::optional<zevaved_core::manage::updates::UpdatePreview> held;
  for (auto _ : state) {
    state.PauseTiming();
    FileMap upstream = g_upstream;  // the review takes its upstream copy
    state.ResumeTiming();
    auto preview = g_engine->review_update(g_local_id, std::move(upstream), {});
    if (!preview) {
      state.SkipWithError(preview.error().text().c_str());
      break;
    }
    if (preview->changes.size() != kChanged) {
      state.SkipWithError("unexpected number of changes");
      break;
    }
    held = std::move(*preview);
    state.PauseTiming();
    held.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

void Update_DiffR(benchmark::State& state) {
  const std::string cmd = "diff -r -q '" + g_skill.string() + "' '" + g_upstream_dir.string() + "' > /dev/null";
  for (auto _ : state) {
    // diff exits with 1 when the folders differ, as they do here.
    const int status = std::system(cmd.c_str());
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 1) {
      state.SkipWithError("diff -r failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBytes));
}

BENCHMARK(Update_Review)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(Update_DiffR)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  make_fixtures();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nupdate review ratio (diff -r -q time / review time): %.2f (target 0.83, that is at most 1.2x)\n",
              reporter.ratio("Update_DiffR", "Update_Review"));
  g_engine.reset();
  fs::remove_all(g_base);
  benchmark::Shutdown();
  return 0;
}
