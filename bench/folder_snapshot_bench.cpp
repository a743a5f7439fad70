// A plugin folder snapshot against plain reading and hashing of the same
// files: a generated tree of 5,000 files holding 190,000,000 bytes (inside
// the walk's 200,000,000-byte limit), most of them small enough to be kept,
// fifty of them above the kept size and hashed as they are read. The
// baseline opens, reads and hashes each file with OpenSSL's EVP SHA-256 in a
// plain loop. Prints the ratio snapshot time / baseline time (target: at
// most 1.3), and the ratio against the same loop keeping every file's bytes.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "zevaved_host/plugins.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 5'000;
constexpr int kLarge = 50;
constexpr std::uint64_t kTotal = 190'000'000;
constexpr std::uint64_t kLargeSize = 1'900'000;

fs::path g_tree;
std::vector<fs::path> g_files;

void make_tree() {
  char tmpl[] = "/tmp/zv-snapshot-bench-XXXXXX";
  g_tree = ::mkdtemp(tmpl);
  std::mt19937_64 rng(7);
  const std::uint64_t small_total = kTotal - kLarge * kLargeSize;
  const int small = kFiles - kLarge;
  std::string block(kLargeSize, '\0');
  for (auto& c : block) c = static_cast<char>(rng());
  std::uint64_t written = 0;
  for (int i = 0; i < kFiles; ++i) {
    std::uint64_t size = kLargeSize;
    if (i >= kLarge) {
      const int index = i - kLarge;
      // Equal shares, the last file taking the remainder.
      size = index == small - 1 ? small_total - (written - kLarge * kLargeSize) : small_total / small;
    }
    const fs::path dir = g_tree / ("d" + std::to_string(i % 50)) / ("e" + std::to_string(i % 7));
    fs::create_directories(dir);
    const fs::path p = dir / ("f" + std::to_string(i));
    std::ofstream out(p, std::ios::binary);
    // A rotating window of random bytes, so that files differ.
    const std::size_t offset = static_cast<std::size_t>(rng() % (block.size() - size + 1));
    out.write(block.data() + offset, static_cast<std::streamsize>(size));
    written += size;
    g_files.push_back(p);
  }
  if (written != kTotal) std::abort();
}

void FolderSnapshot(benchmark::State& state) {
  for (auto _ : state) {
    auto snapshot = zevaved_host::plugins::folder_snapshot(g_tree);
    if (!snapshot || !snapshot->skipped.empty() || snapshot->entries.size() != kFiles) {
      state.SkipWithError("the snapshot is incomplete");
      return;
    }
    auto hash = snapshot->hash();
    benchmark::DoNotOptimize(hash);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotal));
}

// Reads and hashes each file; with `keep`, the bytes of every file of at most
// the kept size stay in memory until the pass ends, as a snapshot keeps them.
void plain_read(benchmark::State& state, bool keep) {
  for (auto _ : state) {
    std::vector<std::string> kept;
    for (const auto& p : g_files) {
      const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      std::string contents;
      char buf[65536];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) contents.append(buf, static_cast<std::size_t>(n));
      ::close(fd);
      unsigned char md[32];
      unsigned len = 0;
      EVP_Digest(contents.data(), contents.size(), md, &len, EVP_sha256(), nullptr);
      benchmark::DoNotOptimize(md);
      if (keep && contents.size() <= zevaved_host::plugins::SNAPSHOT_KEPT_BYTES) kept.push_back(std::move(contents));
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kTotal));
}

void PlainReadSha256(benchmark::State& state) { plain_read(state, false); }
void PlainReadSha256Kept(benchmark::State& state) { plain_read(state, true); }

BENCHMARK(FolderSnapshot)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(PlainReadSha256)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(PlainReadSha256Kept)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  make_tree();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nfolder snapshot ratio (snapshot time / plain read + SHA-256 time): %.2f (target <= 1.3)\n",
              reporter.ratio("FolderSnapshot", "PlainReadSha256"));
  // The snapshot must hold the bytes of every file up to the kept size (95 MB
  // here); this ratio leaves out what holding them costs.
  std::printf("folder snapshot ratio against the loop that keeps the bytes too: %.2f\n",
              reporter.ratio("FolderSnapshot", "PlainReadSha256Kept"));
  fs::remove_all(g_tree);
  benchmark::Shutdown();
  return 0;
}
