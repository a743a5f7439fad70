// One whole sync pass at the partition's bounds: `SyncEngine::synchronize`
// against the cloud stand-in with 10,000 cloud skills (all mapped here), a
// change feed of 100 pages of 100 skill events from the stored cursor and
// 1,000 queued one-step operations (metadata changes), against a baseline of
// the same exchanges through the same client (every page and skill read and
// decoded, every change and the acknowledgement sent) with the document
// written by a bare SQLite upsert wherever the pass stores it: once after
// local-edit detection, once per page, before and after every step, once
// when the acknowledgement is queued and once at success. The difference is
// what the pass adds: the checks, the cloud view and queue updates and
// encoding the document. Prints the ratio pass / baseline (target: at most
// 1.5). One run of each: at these bounds the pass stores a document of some
// 9 MB about 2,100 times, which takes minutes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "standin_engine.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace cloud = zevaved_core::sync;
using zevaved_testsupport::CloudStandIn;

namespace {

constexpr int kSkills = 10'000;
constexpr int kQueued = 1'000;
constexpr int kEvents = kSkills;  // one per skill: 100 pages of 100
constexpr int kStride = kSkills / kQueued;

using bench_support::numbered_id;

struct World {
  fs::path base;
  std::unique_ptr<CloudStandIn> standin;
  std::unique_ptr<cloud::SyncEngine> engine;
  std::string pristine;  // the partition document before the pass, queue empty
  std::string queued;    // the document of the last reset, queue filled
  // Every pass (or baseline run) changes each renamed skill once: this is
  // their version at the stand-in now.
  std::int64_t renamed_version = 2;
};

World* g_world = nullptr;

cloud::wire::Metadata renamed(int i, std::int64_t version) {
  cloud::wire::Metadata metadata;
  metadata.displayName = "Skill " + std::to_string(i) + " v" + std::to_string(version + 1);
  metadata.description = "renamed";
  return metadata;
}

std::expected<void, std::string> build(World& w) {
  auto started = CloudStandIn::start();
  if (!started) return std::unexpected(started.error());
  w.standin = std::move(*started);
  auto engine = bench_support::signed_in_engine(*w.standin, w.base / "state");
  if (!engine) return std::unexpected(engine.error());
  w.engine = std::move(*engine);
  bench_support::load_changed_library(*w.engine, *w.standin, kSkills);
  auto document = w.engine->partition()->encode();
  if (!document) return std::unexpected(document.error().text());
  w.pristine = std::move(*document);
  return {};
}

// The pristine partition with its cursor before the feed's last 10,000
// events and 1,000 fresh metadata changes queued on the current version of
// every tenth skill; stored, so that the pass's `begin` loads it.
std::expected<void, std::string> reset() {
  auto& engine = *g_world->engine;
  if (auto loaded = engine.begin(); !loaded) return std::unexpected(loaded.error().text());
  auto fresh = cloud::partition::Partition::deserialize(g_world->pristine);
  if (!fresh) return std::unexpected("pristine document");
  auto& p = *engine.partition();
  p = std::move(*fresh);
  p.cursor = g_world->standin->change_cursor(g_world->standin->event_count() - kEvents);
  for (int i = 0; i < kQueued; ++i) {
    cloud::partition::PendingOperation op;
    auto id = cloud::wire::new_id();
    if (!id) return std::unexpected(id.error().text());
    op.id = *id;
    op.keys = {*id};
    op.kind = cloud::partition::PendingOperationKind::Metadata;
    op.skillID = numbered_id(i * kStride);
    op.base = {g_world->renamed_version, numbered_id(200'000 + i * kStride)};
    op.metadata = renamed(i, g_world->renamed_version);
    p.queue.push_back(std::move(op));
  }
  auto document = p.encode();
  if (!document) return std::unexpected(document.error().text());
  g_world->queued = std::move(*document);
  if (auto stored = engine.persist(); !stored) return std::unexpected(stored.error().text());
  g_world->standin->clear_log();
  return {};
}

void Pass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    if (auto ready = reset(); !ready) return state.SkipWithError(ready.error().c_str());
    state.ResumeTiming();
    auto passed = g_world->engine->synchronize(cloud::Trigger::Manual);
    state.PauseTiming();
    ++g_world->renamed_version;
    if (!passed) return state.SkipWithError(passed.error().text().c_str());
    if (!g_world->engine->partition()->queue.empty()) return state.SkipWithError("queue left over");
    state.ResumeTiming();
  }
}

// The pass's exchanges in its order, each reply decoded, and a document of
// the size the pass stores written wherever it stores one: the queued
// document while reading the feed, then one operation's share shorter for
// every operation sent. SQLite rewrites only the changed pages of a value
// that keeps its size, as the feed's stores mostly do; a value of another
// size, as at every step of the push, is written whole.
void Baseline(benchmark::State& state) {
  bench_support::DocumentUpsert upsert(g_world->base / "baseline.db", true);
  auto& engine = *g_world->engine;
  std::size_t sent_operations = 0, share = 0;
  // `marked`: a step marked uncertain, one byte apart from the stores
  // around it.
  const auto write = [&](bool marked = false) {
    const std::string_view queued = g_world->queued;
    return upsert.write(queued.substr(0, queued.size() - sent_operations * share - (marked ? 1 : 0)));
  };
  for (auto _ : state) {
    state.PauseTiming();
    if (auto ready = reset(); !ready) return state.SkipWithError(ready.error().c_str());
    const std::vector<cloud::partition::PendingOperation> queue = engine.partition()->queue;
    share = (g_world->queued.size() - g_world->pristine.size()) / (kQueued + 1);
    sent_operations = 0;
    state.ResumeTiming();

    if (!write()) return state.SkipWithError("upsert");
    auto read = bench_support::read_feed(engine, *engine.partition()->cursor, write);
    if (!read) return state.SkipWithError(read.error().c_str());
    const std::string cursor = *read;

    // One step: stored as uncertain, sent, its reply stored.
    const auto send = [&](const cloud::net::HttpRequest& request) -> std::expected<void, std::string> {
      if (!write(true)) return std::unexpected("upsert");
      if (auto reply = engine.send_checked(request, false); !reply) return std::unexpected(reply.error().text());
      ++sent_operations;
      if (!write()) return std::unexpected("upsert");
      return {};
    };
    for (const auto& op : queue) {
      cloud::net::HttpRequest request;
      request.method = "PATCH";
      request.path = "/skills/" + *op.skillID;
      request.idempotency_key = op.keys.front();
      json::Value body = json::Value::object();
      body.add("expectedVersion", op.base.version).add("metadata", op.metadata->to_value());
      request.body = json::write(body);
      if (auto sent = send(request); !sent) return state.SkipWithError(sent.error().c_str());
    }
    if (!write()) return state.SkipWithError("upsert");  // the acknowledgement queued
    cloud::net::HttpRequest ack;
    ack.method = "POST";
    ack.path = "/sync/ack";
    auto key = cloud::wire::new_id();
    if (!key) return state.SkipWithError("id");
    ack.idempotency_key = *key;
    json::Value body = json::Value::object();
    body.add("cursor", cursor);
    ack.body = json::write(body);
    if (auto sent = send(ack); !sent) return state.SkipWithError(sent.error().c_str());
    if (!write()) return state.SkipWithError("upsert");  // success recorded

    state.PauseTiming();
    ++g_world->renamed_version;
    state.ResumeTiming();
  }
}

BENCHMARK(Pass)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Baseline)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_standin_benches(argc, argv, "/tmp/zv-pass-bench-XXXXXX", build, g_world, "Pass", "Baseline",
                                            "\nsync pass ratio (synchronize / baseline): %.2f (target <= 1.5)\n");
}
