// Placing a whole collection release: `fetch_collection_release` of 16
// skills of 256 files each (4,096 files, 64 MiB) from the cloud stand-in,
// then the destination check and `apply_placement` into a new placement
// folder (every entry through the engine's install journal), against a
// baseline of the same GETs (release, manifests, files) through the same
// client with each file decoded, hashed and written with one fsync. The
// difference is what the verified download and the journaled apply add:
// the strict record and manifest reads, the staging budget, the canonical
// re-encoding, the bundle and portable-name checks, the stored pending
// apply and the installs. Prints the ratio placement / baseline (target:
// at most 1.5).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "collection_world.h"
#include "standin_engine.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_core/sync/placements.h"
#include "zevaved_core/sync/releases.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace cloud = zevaved_core::sync;
using zevaved_testsupport::CloudStandIn;

namespace {

using bench_support::kCollection;
using bench_support::kGroup;
using bench_support::kRelease;
using bench_support::skill_name;
using World = bench_support::CollectionWorld;

World* g_world = nullptr;

// Writes the bytes to a new file with one fsync.
bool write_synced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The reply body parsed; none when the request or the parse failed.
std::optional<json::Value> reply_of(const std::expected<std::string, cloud::SyncError>& body) {
  if (!body) return std::nullopt;
  auto parsed = json::parse(*body);
  return parsed ? std::optional(std::move(*parsed)) : std::nullopt;
}

// A fresh, empty folder to write the release into.
fs::path fresh_target() {
  const fs::path target = g_world->base / "target";
  fs::remove_all(target);
  fs::create_directories(target);
  return target;
}

bool write_file(const fs::path& skill_folder, const std::string& relative, std::string_view bytes) {
  const fs::path path = skill_folder / relative;
  fs::create_directories(path.parent_path());
  return write_synced(path, bytes);
}

// A new placement folder each round: the collection placed before is
// stopped (its folder freed) and its folder removed, untimed.
std::expected<fs::path, std::string> fresh_placement(int round) {
  const cloud::groups::CollectionKey key{kGroup, kCollection};
  if (auto stopped = g_world->engine->mark_collection_stopped(key); !stopped)
    return std::unexpected(stopped.error().text());
  fs::remove_all(g_world->base / "placements");
  fs::create_directories(g_world->base / "placements");
  return g_world->base / "placements" / ("round-" + std::to_string(round));
}

void Download(benchmark::State& state) {
  auto& engine = *g_world->engine;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = fresh_placement(round++);
    if (!target) return state.SkipWithError(target.error().c_str());
    state.ResumeTiming();
    auto content = engine.fetch_collection_release({kGroup, kCollection}, kRelease);
    if (!content) return state.SkipWithError(content.error().text().c_str());
    const auto& collections = engine.partition()->groups.collections;
    const auto found = collections.find(kGroup + "/" + kCollection);
    if (found == collections.end()) return state.SkipWithError("no subscription");
    auto review = cloud::groups::check_placement_destination(engine, std::move(*content), found->second.subscription,
                                                             target->string(), {}, std::nullopt);
    if (!review) return state.SkipWithError(review.error().text().c_str());
    if (auto applied = cloud::groups::apply_placement(engine, *review); !applied)
      return state.SkipWithError(applied.error().text().c_str());
  }
}

// The same requests through the same client: each reply parsed, each file
// decoded, hashed and written with one fsync.
void Baseline(benchmark::State& state) {
  auto& engine = *g_world->engine;
  const std::string release_path = "/groups/" + kGroup + "/collections/" + kCollection + "/releases/" + kRelease;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = fresh_target();
    state.ResumeTiming();
    auto release = engine.get(release_path);
    if (!release || !json::parse(*release)) return state.SkipWithError("release");
    std::vector<std::vector<std::string>> paths;
    for (const auto& id : g_world->skill_ids) {
      const auto reply = reply_of(engine.get(release_path + "/skills/" + id + "/manifest"));
      const json::Value* files = reply && reply->is_object() ? reply->find("manifest") : nullptr;
      files = files && files->is_object() ? files->find("files") : nullptr;
      if (!files || !files->is_array()) return state.SkipWithError("manifest");
      std::vector<std::string> names;
      for (const auto& file : files->as_array()) names.push_back(file.find("path")->as_string());
      paths.push_back(std::move(names));
    }
    for (std::size_t s = 0; s < paths.size(); ++s) {
      for (std::size_t n = 0; n < paths[s].size(); ++n) {
        const auto reply =
            reply_of(engine.get(release_path + "/skills/" + g_world->skill_ids[s] + "/files/" + std::to_string(n)));
        const json::Value* data = reply && reply->is_object() ? reply->find("dataBase64") : nullptr;
        auto bytes = data && data->is_string() ? cloud::base64::decode(data->as_string())
                                               : std::expected<std::string, std::string>(std::unexpected("none"));
        if (!bytes) return state.SkipWithError("file");
        benchmark::DoNotOptimize(zevaved_contracts::sha256_hex(*bytes));
        if (!write_file(target / skill_name(static_cast<int>(s)), paths[s][n], *bytes))
          return state.SkipWithError("write");
      }
    }
  }
}

BENCHMARK(Download)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_standin_benches(
      argc, argv, "/tmp/zv-collection-bench-XXXXXX", bench_support::build_collection_world, g_world, "Download", "Baseline",
      "\ncollection release ratio (download and apply / baseline): %.2f (target <= 1.5)\n");
}
