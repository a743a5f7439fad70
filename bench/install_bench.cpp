// A fresh install of a full-size skill (256 files, 16 MiB), review plus
// apply, against the plain way of putting a folder in place durably:
// `cp -r` to a temporary name, `sync`, then `mv` to the final name. Each
// iteration installs a bundle the engine has not stored yet, so the snapshot
// store, staging, flushes and records are all in the measured time. Prints
// the ratio (plain time / install time; above 1 the install is faster).
// The install is timed twice: through the engine in this process, and as a
// user runs it, two commands of the built program (`install review --json`,
// then `install apply` of the review it printed), each a process that opens
// the engine.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "ratio_reporter.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/engine.h"

namespace fs = std::filesystem;

namespace {

fs::path g_base, g_skill, g_lib, g_command_state;
std::optional<zevaved_core::Engine> g_engine;

void make_fixtures() {
  char tmpl[] = "/tmp/zv-install-bench-XXXXXX";
  g_base = ::mkdtemp(tmpl);
  std::mt19937_64 rng(42);
  g_skill = g_base / "src" / "skill";
  fs::create_directories(g_skill / "refs");
  std::ofstream(g_skill / "SKILL.md", std::ios::binary) << "---\nname: skill\n---\n" << std::string(65536 - 20, 'x');
  for (int i = 1; i < 256; ++i) {
    std::string bytes(65536, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::ofstream(g_skill / "refs" / ("part-" + std::to_string(i) + ".bin"), std::ios::binary) << bytes;
  }
  g_lib = g_base / "lib";
  fs::create_directories(g_lib);
  auto engine = zevaved_core::Engine::open(g_base / "state");
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().text().c_str());
    std::exit(1);
  }
  g_engine.emplace(std::move(*engine));
  // The commands need a state directory of their own: this process holds
  // the engine's lease on the first.
  g_command_state = g_base / "command-state";
}

// Runs a command and returns what it printed, or nothing when it failed.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (::pclose(pipe) != 0) return std::nullopt;
  return out;
}

// A new bundle each time: one byte of SKILL.md changes, its size does not.
void change_bundle(std::uint64_t n) {
  std::fstream f(g_skill / "SKILL.md", std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(-8, std::ios::end);
  char stamp[9];
  std::snprintf(stamp, sizeof stamp, "%08llx", static_cast<unsigned long long>(n % 0xffffffffull));
  f.write(stamp, 8);
}

void Install_ReviewApply(benchmark::State& state) {
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    change_bundle(++n);
    const std::string name = "skill-" + std::to_string(n);
    state.ResumeTiming();
    auto review = g_engine->review_install(zevaved_core::install::ReviewSource::folder(g_skill), g_lib, name,
                                           std::nullopt);
    if (!review) {
      state.SkipWithError(review.error().text().c_str());
      break;
    }
    auto applied = g_engine->apply_install(review->review_id);
    if (!applied) {
      state.SkipWithError(applied.error().text().c_str());
      break;
    }
    state.PauseTiming();
    fs::remove_all(g_lib / name);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16 * 1024 * 1024);
}

void Install_ReviewApplyCommands(benchmark::State& state) {
  const std::string program = ZEVAVED_BINARY;
  const std::string at = " --state '" + g_command_state.string() + "' --json";
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    change_bundle(++n);
    const std::string name = "command-" + std::to_string(n);
    state.ResumeTiming();
    auto printed = output_of(program + " install review '" + g_skill.string() + "' --into '" + g_lib.string() +
                             "' --name " + name + at);
    std::optional<zevaved_contracts::json::Value> review;
    if (printed) {
      if (auto parsed = zevaved_contracts::json::parse(*printed)) review = std::move(*parsed);
    }
    const auto* result = review ? review->find("result") : nullptr;
    const auto* id = result ? result->find("reviewId") : nullptr;
    if (!id || !id->is_string()) {
      state.SkipWithError("install review failed");
      break;
    }
    if (!output_of(program + " install apply " + id->as_string() + at)) {
      state.SkipWithError("install apply failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(g_lib / name);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16 * 1024 * 1024);
}

void Install_CpSyncMv(benchmark::State& state) {
  std::uint64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    change_bundle(++n);
    const fs::path temp = g_lib / (".tmp-" + std::to_string(n));
    const fs::path final_name = g_lib / ("plain-" + std::to_string(n));
    const std::string cmd = "cp -r '" + g_skill.string() + "' '" + temp.string() + "' && sync && mv '" +
                            temp.string() + "' '" + final_name.string() + "'";
    state.ResumeTiming();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cp -r && sync && mv failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(final_name);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16 * 1024 * 1024);
}

BENCHMARK(Install_ReviewApply)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();
BENCHMARK(Install_ReviewApplyCommands)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();
BENCHMARK(Install_CpSyncMv)->Unit(benchmark::kMillisecond)->Iterations(12)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  make_fixtures();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ninstall vs copy-and-sync (cp -r + sync + mv time / review + apply time): %.2f (target 0.67, "
              "that is at most 1.5x)\n",
              reporter.ratio("Install_CpSyncMv", "Install_ReviewApply"));
  std::printf("install commands vs copy-and-sync (cp -r + sync + mv time / review + apply commands time): %.2f "
              "(target 0.33, that is at most 3x)\n",
              reporter.ratio("Install_CpSyncMv", "Install_ReviewApplyCommands"));
  g_engine.reset();
  fs::remove_all(g_base);
  benchmark::Shutdown();
  return 0;
}
