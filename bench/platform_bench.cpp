// The safe file-system layer against plain tools doing the same work:
//  - reading and hashing a full-size skill folder (256 files, 16 MiB) into a
//    bundle, against plain open/read and OpenSSL SHA-256 of the same files;
//  - fingerprinting a 20,000-entry flat tree and a 2,000-deep chain of
//    folders, each against `find -type f -print0 | xargs -0 openssl dgst
//    -sha256` on the same tree (OpenSSL uses the CPU's SHA instructions, as
//    the layer does, so the ratio compares the walks and not two hashers).
// Prints each pair's ratio (baseline time / layer time; above 1 the layer is
// faster).
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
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

fs::path g_skill, g_tree, g_deep;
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
  // 2,000 nested folders of 5 files each: 12,000 entries. The folders are
  // made relative to their parent, since the deepest paths are too long for
  // a path lookup from the base.
  g_deep = base / "deep";
  fs::create_directories(g_deep);
  int fd = ::open(g_deep.c_str(), O_RDONLY | O_DIRECTORY);
  for (int d = 0; d < 2000; ++d) {
    for (int f = 0; f < 5; ++f) {
      int file = ::openat(fd, ("f" + std::to_string(f)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      std::string content = bytes(200 + rng() % 3800);
      if (::write(file, content.data(), content.size()) < 0) std::abort();
      ::close(file);
    }
    ::mkdirat(fd, "d", 0755);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
}

// The plain tools on a tree, run from inside it so that the deepest relative
// paths still fit a path lookup.
void find_and_hash(benchmark::State& state, const fs::path& tree) {
  std::string cmd = "cd '" + tree.string() + "' && find . -type f -print0 | xargs -0 openssl dgst -sha256 > /dev/null";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("find | xargs openssl dgst failed");
}

void fingerprint(benchmark::State& state, const fs::path& tree) {
  auto root = zevaved_platform::Root::open(tree);
  for (auto _ : state) {
    auto fp = root->fingerprint("");
    if (!fp) state.SkipWithError(fp.error().text().c_str());
    benchmark::DoNotOptimize(fp);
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

void Fingerprint_Layer(benchmark::State& state) { fingerprint(state, g_tree); }
void Fingerprint_FindXargsOpensslDgst(benchmark::State& state) { find_and_hash(state, g_tree); }
void DeepFingerprint_Layer(benchmark::State& state) { fingerprint(state, g_deep); }
void DeepFingerprint_FindXargsOpensslDgst(benchmark::State& state) { find_and_hash(state, g_deep); }

BENCHMARK(BundleRead_Layer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BundleRead_PlainReadSha256)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Fingerprint_Layer)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(Fingerprint_FindXargsOpensslDgst)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(DeepFingerprint_Layer)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(DeepFingerprint_FindXargsOpensslDgst)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  make_fixtures();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nbundle read ratio (plain read + SHA-256 time / layer time): %.2f (target >= 0.8)\n",
              reporter.ratio("BundleRead_PlainReadSha256", "BundleRead_Layer"));
  std::printf("fingerprint ratio (find | xargs openssl dgst time / layer time): %.2f (target > 1)\n",
              reporter.ratio("Fingerprint_FindXargsOpensslDgst", "Fingerprint_Layer"));
  std::printf("deep fingerprint ratio, 2,000 levels (same baseline): %.2f (target: that of the flat tree)\n",
              reporter.ratio("DeepFingerprint_FindXargsOpensslDgst", "DeepFingerprint_Layer"));
  // The deep chain is removed through the layer: a removal by path cannot
  // reach its bottom.
  if (auto base = zevaved_platform::Root::open(g_skill.parent_path())) (void)base->remove_tree("deep");
  fs::remove_all(g_skill.parent_path());
  benchmark::Shutdown();
  return 0;
}
