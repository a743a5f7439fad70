// Reading the change feed into a large partition: `SyncEngine::pull_changes`
// of 100 pages of 100 personal skill events from the cloud stand-in, into a
// partition of 10,000 cloud skills (all mapped here) and 1,000 queued
// operations, against a baseline of the same requests through the same
// client, each body through the reply gate and decoding, and the document
// written once per page by a bare SQLite upsert. The difference is what the
// feed adds: the checks, the cloud view and queue updates and encoding the
// document. Prints the ratio feed / baseline (target: at most 2).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "standin_engine.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace fs = std::filesystem;
namespace cloud = zevaved_core::sync;
using zevaved_testsupport::CloudStandIn;

namespace {

constexpr int kSkills = 10'000;
constexpr int kQueued = 1'000;

using bench_support::numbered_id;

struct World {
  fs::path base;
  std::unique_ptr<CloudStandIn> standin;
  std::unique_ptr<cloud::SyncEngine> engine;
  std::string pristine;  // the partition document before the feed
};

World* g_world = nullptr;

std::expected<void, std::string> build(World& w) {
  auto started = CloudStandIn::start();
  if (!started) return std::unexpected(started.error());
  w.standin = std::move(*started);
  auto engine = bench_support::signed_in_engine(*w.standin, w.base / "state");
  if (!engine) return std::unexpected(engine.error());
  w.engine = std::move(*engine);
  bench_support::load_changed_library(*w.engine, *w.standin, kSkills);
  auto& p = *w.engine->partition();
  for (int i = 0; i < kQueued; ++i) {
    cloud::partition::PendingOperation op;
    op.id = numbered_id(300'000 + i);
    op.skillID = numbered_id(i * (kSkills / kQueued));
    op.base = {1, numbered_id(100'000 + i * (kSkills / kQueued))};
    op.keys = {numbered_id(400'000 + i)};
    p.queue.push_back(std::move(op));
  }
  p.cursor = w.standin->change_cursor(0);
  auto document = p.encode();
  if (!document) return std::unexpected(document.error().text());
  w.pristine = std::move(*document);
  if (auto stored = w.engine->persist(); !stored) return std::unexpected(stored.error().text());
  return {};
}

void reset(benchmark::State& state) {
  auto& engine = *g_world->engine;
  if (auto loaded = engine.begin(); !loaded) state.SkipWithError(loaded.error().text().c_str());
  auto& p = *engine.partition();
  auto fresh = cloud::partition::Partition::deserialize(g_world->pristine);
  if (!fresh) return state.SkipWithError("pristine document");
  p = std::move(*fresh);
  if (!engine.persist()) state.SkipWithError("persist");
  g_world->standin->clear_log();
}

void Feed(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    reset(state);
    state.ResumeTiming();
    if (auto pulled = g_world->engine->pull_changes(); !pulled) {
      state.SkipWithError(pulled.error().text().c_str());
      break;
    }
  }
}

// The same requests and decoding; the pristine document written per page.
void Baseline(benchmark::State& state) {
  bench_support::DocumentUpsert upsert(g_world->base / "baseline.db");
  auto& engine = *g_world->engine;
  for (auto _ : state) {
    auto read = bench_support::read_feed(engine, g_world->standin->change_cursor(0),
                                         [&] { return upsert.write(g_world->pristine); });
    if (!read) return state.SkipWithError(read.error().c_str());
  }
}

BENCHMARK(Feed)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_standin_benches(argc, argv, "/tmp/zv-feed-bench-XXXXXX", build, g_world, "Feed", "Baseline",
                                            "\nchange feed ratio (pull_changes / baseline): %.2f (target <= 2)\n");
}
