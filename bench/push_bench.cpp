// Pushing one content operation: `SyncEngine::push_operations` of a
// 100-file, 16 MB skill to the cloud stand-in (POST /uploads, 100 file PUTs,
// finalize), against a baseline of the same 102 requests with the same
// bodies through the same client and the partition document written twice
// per step by a bare SQLite upsert. The difference is what the push adds:
// loading and verifying the queued bundle, building the steps, reading every
// reply and encoding the document. Prints the ratio push / baseline (target:
// at most 1.3).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "standin_engine.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace cloud = zevaved_core::sync;
using zevaved_testsupport::CloudStandIn;

namespace {

constexpr int kFiles = 100;
// 99 data files just within the 16 MiB bundle limit (20 MB is past it).
constexpr std::size_t kFileBytes = 165'000;

struct World {
  fs::path base;
  std::unique_ptr<CloudStandIn> standin;
  std::unique_ptr<cloud::SyncEngine> engine;
  std::optional<zevaved_contracts::Bundle> bundle;
  cloud::wire::Metadata metadata;
  std::string document;  // the partition document with the operation queued
};

World* g_world = nullptr;

std::expected<void, std::string> build(World& w) {
  auto started = CloudStandIn::start();
  if (!started) return std::unexpected(started.error());
  w.standin = std::move(*started);
  auto engine = bench_support::signed_in_engine(*w.standin, w.base / "state");
  if (!engine) return std::unexpected(engine.error());
  w.engine = std::move(*engine);

  std::vector<zevaved_contracts::BundleFile> files;
  files.push_back({"SKILL.md", "# Big\n", false});
  for (int i = 1; i < kFiles; ++i) {
    std::string bytes(kFileBytes, '\0');
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((j * 131 + i * 7) & 0xff);
    files.push_back({"data/f" + std::to_string(i) + ".bin", std::move(bytes), false});
  }
  auto bundle = zevaved_contracts::Bundle::from_files(std::move(files));
  if (!bundle) return std::unexpected(bundle.error().text());
  w.bundle = std::move(*bundle);
  w.metadata.displayName = "Big";
  w.metadata.description = "twenty megabytes";
  if (auto stored = zevaved_core::install::store_snapshot(w.engine->engine(), *w.bundle); !stored)
    return std::unexpected(stored.error().text());
  return {};
}

// A fresh skill with the upload of the bundle queued, so that the stand-in
// sees new keys and ids every time.
std::expected<void, std::string> queue_upload() {
  auto& engine = *g_world->engine;
  if (auto begun = engine.begin(); !begun) return std::unexpected(begun.error().text());
  auto& p = *engine.partition();
  p.queue.clear();
  p.cloud.clear();
  p.mappings.clear();
  const std::string id = cloud::wire::new_id().value();
  cloud::partition::SkillState state;
  state.cloudID = id;
  state.enabled = true;
  p.mappings[id] = state;
  if (auto queued = engine.queue_content_operation(id, *g_world->bundle, {0, std::nullopt}, g_world->metadata); !queued)
    return std::unexpected(queued.error().text());
  if (auto document = p.encode(); document) g_world->document = std::move(*document);
  if (auto stored = engine.persist(); !stored) return std::unexpected(stored.error().text());
  return {};
}

void Push(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (auto queued = queue_upload(); !queued) return state.SkipWithError(queued.error().c_str());
    state.ResumeTiming();
    if (auto pushed = g_world->engine->push_operations(false); !pushed)
      return state.SkipWithError(pushed.error().text().c_str());
  }
}

// The same requests and bodies through the same client; before and after
// each step a document of the size the push stores then (the queued
// document with every reply so far kept as Base64, none after the last).
void Baseline(benchmark::State& state) {
  bench_support::DocumentUpsert upsert(g_world->base / "baseline.db", true);
  auto& engine = *g_world->engine;
  const auto& bundle = *g_world->bundle;
  for (auto _ : state) {
    state.PauseTiming();
    if (auto queued = queue_upload(); !queued) return state.SkipWithError(queued.error().c_str());
    const auto op = engine.partition()->queue.back();
    std::string document = g_world->document;
    state.ResumeTiming();
    for (std::size_t step = 0; step < op.keys.size(); ++step) {
      cloud::net::HttpRequest request;
      request.method = "POST";
      request.idempotency_key = op.keys[step];
      json::Value body = json::Value::object();
      if (step == 0) {
        request.path = "/uploads";
        body.add("baseRevisionId", json::Value())
            .add("bundleHash", bundle.hash())
            .add("groupId", json::Value())
            .add("manifest", *json::parse(bundle.manifest().canonical_bytes()))
            .add("revisionId", *op.revisionID)
            .add("skillId", *op.skillID)
            .add("uploadId", *op.uploadID);
        request.body = json::write(body);
      } else if (step + 1 < op.keys.size()) {
        request.method = "PUT";
        request.path = "/uploads/" + *op.uploadID + "/files/" + std::to_string(step - 1);
        std::string text = "{\"dataBase64\":\"";
        cloud::base64::encode_to(text, bundle.contents()[step - 1]);
        request.body = text + "\"}";
      } else {
        request.path = "/uploads/" + *op.uploadID + "/finalize";
        body.add("expectedBase", cloud::expected_base(op.base)).add("metadata", op.metadata->to_value());
        request.body = json::write(body);
      }
      if (!upsert.write(document)) return state.SkipWithError("upsert");
      auto reply = engine.send_checked(request, false);
      if (!reply) return state.SkipWithError(reply.error().text().c_str());
      if (step + 1 < op.keys.size())
        cloud::base64::encode_to(document, reply->body);
      else
        document = g_world->document;
      if (!upsert.write(document)) return state.SkipWithError("upsert");
    }
  }
}

BENCHMARK(Push)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Baseline)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_standin_benches(argc, argv, "/tmp/zv-push-bench-XXXXXX", build, g_world, "Push", "Baseline",
                                            "\npush ratio (push_operations / baseline): %.2f (target <= 1.3)\n");
}
