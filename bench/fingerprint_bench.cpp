// Fingerprinting a large destination (100 folders of 199 files of 200 to
// 4,000 bytes: 20,000 entries, the most a fingerprint takes) against the
// plain tools hashing the same files on eight processes:
// `find <tree> -type f -print0 | xargs -0 -P8 openssl dgst -sha256`.
// OpenSSL uses the CPU's SHA instructions, as the layer does, so the ratio
// compares the walks and the spreading of the work, not two hashers. Prints
// the ratio (baseline time / layer time; at 1 or above the layer is as fast).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "ratio_reporter.h"
#include "zevaved_platform/root.h"

namespace fs = std::filesystem;

namespace {

fs::path g_base, g_tree;

void make_tree() {
  char tmpl[] = "/tmp/zv-fingerprint-bench-XXXXXX";
  g_base = ::mkdtemp(tmpl);
  g_tree = g_base / "tree";
  std::mt19937_64 rng(42);
  for (int d = 0; d < 100; ++d) {
    const fs::path dir = g_tree / ("dir-" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 199; ++f) {
      std::string bytes(200 + rng() % 3800, '\0');
      for (auto& c : bytes) c = static_cast<char>(rng());
      std::ofstream(dir / ("file-" + std::to_string(f)), std::ios::binary) << bytes;
    }
  }
}

void Fingerprint_Layer(benchmark::State& state) {
  auto root = zevaved_platform::Root::open(g_tree);
  if (!root) {
    state.SkipWithError(root.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto fp = root->fingerprint("");
    if (!fp) {
      state.SkipWithError(fp.error().text().c_str());
      break;
    }
    benchmark::DoNotOptimize(fp);
  }
}

void Fingerprint_FindXargsP8OpensslDgst(benchmark::State& state) {
  const std::string cmd =
      "find '" + g_tree.string() + "' -type f -print0 | xargs -0 -P8 openssl dgst -sha256 > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("find | xargs -P8 openssl dgst failed");
      break;
    }
}

BENCHMARK(Fingerprint_Layer)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(Fingerprint_FindXargsP8OpensslDgst)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  make_tree();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nfingerprint ratio (find | xargs -P8 openssl dgst time / layer time): %.2f (target >= 1)\n",
              reporter.ratio("Fingerprint_FindXargsP8OpensslDgst", "Fingerprint_Layer"));
  fs::remove_all(g_base);
  benchmark::Shutdown();
  return 0;
}
