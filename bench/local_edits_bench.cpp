// Local edit detection over 1,000 synced skills of 10 files each (100 MB in
// all) with nothing edited: every pass reads and hashes every bound folder.
// Baseline: `find <root> -type f -print0 | xargs -0 sha256sum` over the same
// files in the same run. Prints the ratio detect / baseline (target: at most
// 1.5).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../zevaved-core/tests/sync_offline.h"
#include "ratio_reporter.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/sync/engine.h"

namespace fs = std::filesystem;
namespace zs = zevaved_core::sync;

namespace {

constexpr int kSkills = 1000;
constexpr int kFilesPerSkill = 10;
constexpr std::size_t kFileBytes = 100'000'000 / (kSkills * kFilesPerSkill);

const zs::wire::Account kMe{"11111111-1111-4111-8111-111111111111", "22222222-2222-4222-8222-222222222222"};

fs::path g_base;
fs::path g_root;
std::unique_ptr<zs::SyncEngine> g_sync;

std::string skill_id(int i) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-aaaa-4aaa-8aaa-aaaaaaaaaaaa", static_cast<unsigned>(i));
  return id;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The library, its records and a partition whose every skill is synced at
// its current content.
std::string prepare() {
  g_root = g_base / "lib";
  for (int i = 0; i < kSkills; ++i) {
    const fs::path folder = g_root / ("skill-" + std::to_string(i));
    std::string filler(kFileBytes, static_cast<char>('a' + i % 26));
    write(folder / "SKILL.md", "---\nname: skill-" + std::to_string(i) + "\ndescription: Skill.\n---\n" +
                                   filler.substr(0, kFileBytes - 64));
    for (int f = 1; f < kFilesPerSkill; ++f) {
      filler[f] = static_cast<char>('0' + f);
      write(folder / ("part-" + std::to_string(f) + ".md"), filler);
    }
  }
  auto engine = zevaved_core::Engine::open(g_base / "state");
  if (!engine) return engine.error().text();
  if (auto added = engine->add_root(g_root); !added) return added.error().text();
  g_sync = std::make_unique<zs::SyncEngine>(
      std::move(*engine), "https://zevaved.example", std::make_unique<zevaved_core::testing::NoTransport>(),
      std::make_unique<zevaved_core::testing::NoCredentials>(), std::make_unique<zevaved_core::testing::FixedClock>(),
      std::make_shared<std::atomic<std::uint64_t>>(0));
  if (auto attached = g_sync->attach(kMe); !attached) return attached.error().text();
  const std::string canonical = fs::canonical(g_root).string();
  for (int i = 0; i < kSkills; ++i) {
    const std::string name = "skill-" + std::to_string(i);
    auto adopted = g_sync->engine().adopt(g_root, name);
    if (!adopted || !adopted->local_id) return adopted ? "no local id" : adopted.error().text();
    zs::partition::SkillState s;
    s.cloudID = skill_id(i);
    s.local = zs::partition::LocalBinding{*adopted->local_id, canonical, name};
    s.enabled = true;
    s.base = {1, std::nullopt};
    s.status = zs::partition::SkillStatus::Installed;
    auto bundle = g_sync->bound_bundle(*s.local);
    if (!bundle) return bundle.error().text();
    s.localHash = bundle->hash();
    g_sync->partition()->mappings[s.cloudID] = std::move(s);
  }
  if (auto stored = g_sync->persist(); !stored) return stored.error().text();
  return {};
}

void DetectLocalEdits(benchmark::State& state) {
  for (auto _ : state) {
    g_sync->detect_local_edits();
    if (!g_sync->partition()->queue.empty()) {
      state.SkipWithError("an unedited folder was queued");
      break;
    }
  }
}
BENCHMARK(DetectLocalEdits)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void FindSha256sum(benchmark::State& state) {
  const std::string command =
      "find '" + g_root.string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("find | sha256sum failed");
      break;
    }
}
BENCHMARK(FindSha256sum)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/zv-local-edits-bench-XXXXXX";
  g_base = fs::canonical(::mkdtemp(tmpl));
  if (const std::string failed = prepare(); !failed.empty()) {
    std::fprintf(stderr, "setup failed: %s\n", failed.c_str());
    fs::remove_all(g_base);
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.ratio("DetectLocalEdits", "FindSha256sum");
  if (ratio > 0)
    std::printf("\nlocal edits ratio (detect_local_edits / find | sha256sum): %.2f (target <= 1.5)\n", ratio);
  g_sync.reset();
  fs::remove_all(g_base);
  benchmark::Shutdown();
  return 0;
}
