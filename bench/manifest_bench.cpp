// Bundle hashing at the admission limits (256 files, 16 MiB in all) against
// plain OpenSSL SHA-256 over the same contents: building the bundle must cost
// little more than hashing each content once.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "zevaved_contracts/manifest.h"

namespace zc = zevaved_contracts;

namespace {

constexpr std::size_t kFiles = 256;
constexpr std::size_t kFileBytes = zc::kMaxTotalBytes / kFiles;  // 64 KiB each, 16 MiB in all

const std::vector<zc::BundleFile>& limit_bundle() {
  static const std::vector<zc::BundleFile> files = [] {
    std::vector<zc::BundleFile> out;
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < kFiles; ++i) {
      std::string contents(kFileBytes, '\0');
      for (char& c : contents) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>('a' + (x >> 24) % 26);  // ASCII, so SKILL.md is UTF-8
      }
      char name[32];
      std::snprintf(name, sizeof name, "files/f%03zu.txt", i);
      out.push_back({i == 0 ? "SKILL.md" : name, std::move(contents), i % 7 == 0});
    }
    return out;
  }();
  return files;
}

void BM_BundleHash(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<zc::BundleFile> files = limit_bundle();
    state.ResumeTiming();
    auto bundle = zc::Bundle::from_files(std::move(files));
    if (!bundle) {
      state.SkipWithError(bundle.error().text().c_str());
      return;
    }
    std::string hash = bundle->hash();
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zc::kMaxTotalBytes));
}

void BM_RawSha256(benchmark::State& state) {
  const auto& files = limit_bundle();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  for (auto _ : state) {
    for (const auto& f : files) {
      EVP_Digest(f.contents.data(), f.contents.size(), digest, &len, EVP_sha256(), nullptr);
      benchmark::DoNotOptimize(digest);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zc::kMaxTotalBytes));
}

BENCHMARK(BM_BundleHash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawSha256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (const double r = reporter.ratio("BM_RawSha256", "BM_BundleHash"); r > 0)
    std::printf("bundle hash throughput / raw SHA-256 throughput: %.3f (target >= 0.9)\n", r);
  benchmark::Shutdown();
  return 0;
}
