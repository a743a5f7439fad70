// The safe file-system layer against plain tools doing the same work:
//  - reading and hashing a full-size skill folder (256 files, 16 MiB) into a
//    bundle, against plain open/read and OpenSSL SHA-256 of the same files;
//  - fingerprinting a 20,000-entry tree, against
//    `find -type f -print0 | xargs -0 sha256sum`.
// Prints each pair's ratio (baseline time / layer time; above 1 the layer is
// faster).
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "zevaved_platform/root.h"

namespace fs = std::filesystem;

namespace {

fs::path g_skill, g_tree;
std::vector<fs::path> g_skill_files;

void make_fixtures() {
  char tmpl[] = "/tmp/zv-bench-XXXXXX";
  fs::path base = ::mkdtemp(tmpl);
  std::mt19937_64 rng(42);
  auto bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
  };
  g_skill = base / "skill";
  fs::create_directories(g_skill / "refs");
  // 256 files of 64 KiB: exactly the 16 MiB bundle limit.
  for (int i = 0; i < 256; ++i) {
    fs::path p = i == 0 ? g_skill / "SKILL.md" : g_skill / "refs" / ("part-" + std::to_string(i) + ".bin");
    std::ofstream(p, std::ios::binary) << (i == 0 ? std::string(65536, 'x') : bytes(65536));
    g_skill_files.push_back(p);
  }
  // 100 folders of 199 files of 200 to 4,000 bytes: 20,000 entries.
  g_tree = base / "tree";
  for (int d = 0; d < 100; ++d) {
    fs::path dir = g_tree / ("dir-" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 199; ++f)
      std::ofstream(dir / ("file-" + std::to_string(f)), std::ios::binary) << bytes(200 + rng() % 3800);
  }
}

void BundleRead_Layer(benchmark::State& state) {
  for (auto _ : state) {
    auto bundle = zevaved_platform::read_bundle_dir(g_skill);
    if (!bundle) state.SkipWithError(bundle.error().text().c_str());
    benchmark::DoNotOptimize(bundle);
  }
  state.SetBytesProcessed(state.iterations() * 16 * 1024 * 1024);
}

void BundleRead_PlainReadSha256(benchmark::State& state) {
  std::vector<char> buf(65536 + 1);
  for (auto _ : state) {
    for (const auto& p : g_skill_files) {
      int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
      std::string contents;
      ssize_t n;
      while ((n = ::read(fd, buf.data(), buf.size())) > 0) contents.append(buf.data(), static_cast<std::size_t>(n));
      ::close(fd);
      unsigned char md[32];
      unsigned len;
      EVP_Digest(contents.data(), contents.size(), md, &len, EVP_sha256(), nullptr);
      benchmark::DoNotOptimize(md);
    }
  }
  state.SetBytesProcessed(state.iterations() * 16 * 1024 * 1024);
}

void Fingerprint_Layer(benchmark::State& state) {
  auto root = zevaved_platform::Root::open(g_tree);
  for (auto _ : state) {
    auto fp = root->fingerprint("");
    if (!fp) state.SkipWithError(fp.error().text().c_str());
    benchmark::DoNotOptimize(fp);
  }
}

void Fingerprint_FindXargsSha256sum(benchmark::State& state) {
  std::string cmd = "find '" + g_tree.string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find | xargs sha256sum failed");
}

BENCHMARK(BundleRead_Layer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BundleRead_PlainReadSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Fingerprint_Layer)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(Fingerprint_FindXargsSha256sum)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  make_fixtures();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nbundle read ratio (plain read + SHA-256 time / layer time): %.2f (target >= 0.8)\n",
              reporter.ratio("BundleRead_PlainReadSha256", "BundleRead_Layer"));
  std::printf("fingerprint ratio (find | xargs sha256sum time / layer time): %.2f (target > 1)\n",
              reporter.ratio("Fingerprint_FindXargsSha256sum", "Fingerprint_Layer"));
  fs::remove_all(g_skill.parent_path());
  benchmark::Shutdown();
  return 0;
}
