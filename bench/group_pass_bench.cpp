// One group pass over a placed, unchanged collection of 16 skills of 256
// files each (4,096 files, 64 MiB): `synchronize_groups` refreshes the
// subscriptions, sends nothing, finds the placement at its desired release,
// hashes every entry again to prove it unchanged, keeps the agent links and
// queues no report. Against a baseline of `sha256sum` over the same files
// in the same run. Prints the ratio pass / baseline (target: at most 2.5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "collection_world.h"
#include "standin_engine.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_core/sync/placements.h"

namespace fs = std::filesystem;
namespace cloud = zevaved_core::sync;
using bench_support::kCollection;
using bench_support::kGroup;
using bench_support::kRelease;
using World = bench_support::CollectionWorld;

namespace {

World* g_world = nullptr;

// The published release placed once into a new folder.
std::expected<void, std::string> build(World& w) {
  if (auto built = bench_support::build_collection_world(w); !built) return built;
  auto content = w.engine->fetch_collection_release({kGroup, kCollection}, kRelease);
  if (!content) return std::unexpected(content.error().text());
  const auto& subscription = w.engine->partition()->groups.collections.at(kGroup + "/" + kCollection).subscription;
  auto review = cloud::groups::check_placement_destination(*w.engine, std::move(*content), subscription,
                                                           (w.base / "placements" / "team").string(), {},
                                                           std::nullopt);
  if (!review) return std::unexpected(review.error().text());
  if (auto applied = cloud::groups::apply_placement(*w.engine, *review); !applied)
    return std::unexpected(applied.error().text());
  // The pass that delivers the first rollout report, so that the timed
  // passes find nothing to send.
  if (auto settled = cloud::groups::synchronize_groups(*w.engine); !settled)
    return std::unexpected(settled.error().text());
  return {};
}

void Pass(benchmark::State& state) {
  for (auto _ : state) {
    if (auto passed = cloud::groups::synchronize_groups(*g_world->engine); !passed)
      return state.SkipWithError(passed.error().text().c_str());
  }
}

// `sha256sum` of every placed file, one process for the whole folder.
void Baseline(benchmark::State& state) {
  const std::string command =
      "find '" + (g_world->base / "placements" / "team").string() + "' -type f -print0 | xargs -0 sha256sum > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) return state.SkipWithError("sha256sum");
  }
}

BENCHMARK(Pass)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_standin_benches(argc, argv, "/tmp/zv-group-pass-bench-XXXXXX", build, g_world, "Pass",
                                            "Baseline", "\ngroup pass ratio (pass / sha256sum): %.2f (target <= 2.5)\n");
}
