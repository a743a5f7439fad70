// One skill saved over and over through the engine, each save chained on the
// revision the last one returned: SKILL.md (each save keeps the replaced
// text in the history) and a supporting file. Every save reads the file,
// checks its token and writes it through a temporary file and a rename, with
// their flushes, under the skill folder's lock. Prints the time of one save,
// and of taking and giving back that lock alone: the part of a save that
// keeps two hosts of one library home from both writing on one revision.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "zevaved_contracts/manifest.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_platform/folder_lock.h"

namespace fs = std::filesystem;

namespace {

fs::path g_base;
std::optional<zevaved_core::Engine> g_engine;
std::string g_id;

std::string document(std::size_t n) {
  return "---\nname: memo\ndescription: A memo.\n---\n# Memo\n\nSave number " + std::to_string(n) + ".\n" +
         std::string(2000, 'x') + "\n";
}

void make_fixtures() {
  char tmpl[] = "/tmp/zv-save-bench-XXXXXX";
  g_base = fs::canonical(::mkdtemp(tmpl));
  const fs::path home = g_base / "home";
  fs::create_directories(home / ".agents/skills/memo");
  std::ofstream(home / ".agents/skills/memo/SKILL.md", std::ios::binary) << document(0);
  auto engine = zevaved_core::Engine::open(g_base / "state");
  if (!engine) {
    std::fprintf(stderr, "engine: %s\n", engine.error().text().c_str());
    std::exit(1);
  }
  g_engine.emplace(std::move(*engine));
  auto listing = g_engine->list_library(zevaved_core::manage::Layout(home), {});
  if (!listing || listing->skills.size() != 1) {
    std::fprintf(stderr, "listing: %s\n", listing ? "not one skill" : listing.error().text().c_str());
    std::exit(1);
  }
  g_id = listing->skills[0].id;
}

void Save_Skill(benchmark::State& state) {
  std::size_t n = 0;
  std::string revision = zevaved_contracts::sha256_hex(document(n));
  for (auto _ : state) {
    auto saved = g_engine->save_skill(g_id, document(++n), revision);
    if (!saved) {
      state.SkipWithError(saved.error().text().c_str());
      break;
    }
    revision = std::move(*saved);
  }
  // The next run starts again from the first text.
  (void)g_engine->save_skill(g_id, document(0), revision);
}

void Save_SupportingFile(benchmark::State& state) {
  std::size_t n = 0;
  auto first = g_engine->save_skill_file(g_id, "notes/bench.md", "0", std::nullopt);
  if (!first) {
    state.SkipWithError(first.error().text().c_str());
    return;
  }
  std::string revision = *first;
  for (auto _ : state) {
    auto saved = g_engine->save_skill_file(g_id, "notes/bench.md", std::to_string(++n), std::string_view(revision));
    if (!saved) {
      state.SkipWithError(saved.error().text().c_str());
      break;
    }
    revision = std::move(*saved);
  }
  fs::remove_all(g_base / "home/.agents/skills/memo/notes");
}

void Lock_SkillFolder(benchmark::State& state) {
  const fs::path folder = g_base / "home/.agents/skills/memo";
  for (auto _ : state) {
    auto lock = zevaved_platform::FolderLock::take(folder, std::chrono::milliseconds(0));
    if (!lock || !*lock) {
      state.SkipWithError("the folder's lock was not taken");
      break;
    }
    benchmark::DoNotOptimize(lock);
  }
}

BENCHMARK(Save_Skill)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(Save_SupportingFile)->Unit(benchmark::kMicrosecond)->MinTime(3.0);
BENCHMARK(Lock_SkillFolder)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  make_fixtures();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  g_engine.reset();
  fs::remove_all(g_base);
  benchmark::Shutdown();
  return 0;
}
