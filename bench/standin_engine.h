#pragma once
// A sync engine over a fresh state folder, signed in to the cloud stand-in
// through the host's transport with one fixed access token: the setup of the
// benches that talk to the stand-in.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "ratio_reporter.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace bench_support {

namespace cloud = zevaved_core::sync;

// The stand-in's token for the one signed-in device.
class FixedToken final : public cloud::net::Credentials {
 public:
  FixedToken(cloud::wire::Account account, std::string token) : account_(std::move(account)), token_(std::move(token)) {}
  std::expected<cloud::net::AccessToken, cloud::SyncError> access_token(const cloud::wire::Account&) override {
    return cloud::net::AccessToken(account_, token_);
  }
  std::expected<cloud::net::AccessToken, cloud::SyncError> refresh_after_unauthorized(
      const cloud::wire::Account&) override {
    return std::unexpected(cloud::SyncError::sign_in_required());
  }

 private:
  cloud::wire::Account account_;
  std::string token_;
};

// A new device session of a new account on the stand-in, and an engine over
// `state` attached to it.
inline std::expected<std::unique_ptr<cloud::SyncEngine>, std::string> signed_in_engine(
    zevaved_testsupport::CloudStandIn& standin, const std::filesystem::path& state) {
  const auto minted = standin.mint({"account:read", "skills:read", "skills:write"});
  const cloud::wire::Account me{minted.account_id, minted.device_id};
  auto api = zevaved_host::http::ApiClient::create(standin.origin(), true);
  if (!api) return std::unexpected(api.error());
  auto engine = zevaved_core::Engine::open(state);
  if (!engine) return std::unexpected(engine.error().text());
  auto sync = std::make_unique<cloud::SyncEngine>(
      std::move(*engine), standin.origin(), std::make_unique<zevaved_host::http::SyncTransport>(*api),
      std::make_unique<FixedToken>(me, minted.access_token), std::make_unique<cloud::SystemClock>(),
      std::make_shared<std::atomic<std::uint64_t>>(0));
  if (auto attached = sync->attach(me); !attached) return std::unexpected(attached.error().text());
  return sync;
}

// A canonical id numbered n: "0000000n-4444-4444-8444-444444444444" in hex.
inline std::string numbered_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-4444-4444-8444-444444444444", static_cast<unsigned>(n));
  return id;
}

// Skills numbered 0 to count - 1 of the engine's account, mapped here and
// installed at version 1 (revision 100,000 + n), while the stand-in holds
// them at version 2 (revision 200,000 + n) with one "skill.changed" event
// each, in order: a change feed that brings every one of them up to date.
// Changes the loaded partition only (the caller stores it).
inline void load_changed_library(cloud::SyncEngine& engine, zevaved_testsupport::CloudStandIn& standin, int count) {
  using zevaved_testsupport::CloudStandIn;
  const cloud::wire::Account me = *engine.account();
  auto& p = *engine.partition();
  for (int i = 0; i < count; ++i) {
    const std::string id = numbered_id(i);
    p.cloud[id] =
        cloud::wire::CloudSkill::deserialize(CloudStandIn::cloud_skill_json(id, me.accountID, numbered_id(100'000 + i)))
            .value();
    cloud::partition::SkillState state;
    state.cloudID = id;
    state.enabled = true;
    state.base = {1, numbered_id(100'000 + i)};
    state.status = cloud::partition::SkillStatus::Installed;
    p.mappings[id] = std::move(state);
    standin.put_cloud_skill(id, CloudStandIn::cloud_skill_json(id, me.accountID, numbered_id(200'000 + i), 2));
    standin.add_event("skill.changed", id, std::nullopt, 2);
  }
  p.needsSnapshot = false;
}

// The baselines' reading of the change feed from `cursor` to its end
// through the engine's client: every page and every changed skill fetched
// and decoded as the feed does, `after_page` called once per page. Returns
// the last page's next cursor.
template <class AfterPage>
std::expected<std::string, std::string> read_feed(cloud::SyncEngine& engine, std::string cursor, AfterPage after_page) {
  for (bool more = true; more;) {
    auto body = engine.get("/sync/changes", {{"cursor", cursor}});
    if (!body) return std::unexpected(body.error().text());
    auto page = cloud::decode_response<cloud::wire::Changes>(*body);
    if (!page) return std::unexpected(page.error().text());
    for (const auto& event : page->events) {
      auto skill = engine.get("/skills/" + event.entityId);
      if (!skill) return std::unexpected(skill.error().text());
      auto record = cloud::decode_response<cloud::wire::CloudSkill>(*skill);
      if (!record) return std::unexpected(record.error().text());
      benchmark::DoNotOptimize(record);
    }
    if (!after_page()) return std::unexpected("upsert");
    cursor = page->nextCursor;
    more = page->hasMore;
  }
  return cursor;
}

// The baselines' bare write of a partition document: one SQLite upsert into
// a WAL database of its own; `synced` commits as durably as the state
// database does (synchronous FULL), else with the library's default.
class DocumentUpsert {
 public:
  explicit DocumentUpsert(const std::filesystem::path& file, bool synced = false) {
    sqlite3_open(file.c_str(), &db_);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS docs(id INTEGER PRIMARY KEY, doc TEXT)",
                 nullptr, nullptr, nullptr);
    if (synced) sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_, "INSERT INTO docs(id, doc) VALUES(1, ?1) ON CONFLICT(id) DO UPDATE SET doc = excluded.doc",
                       -1, &upsert_, nullptr);
  }
  ~DocumentUpsert() {
    sqlite3_finalize(upsert_);
    sqlite3_close(db_);
  }
  DocumentUpsert(const DocumentUpsert&) = delete;
  DocumentUpsert& operator=(const DocumentUpsert&) = delete;

  bool write(std::string_view document) {
    sqlite3_bind_text(upsert_, 1, document.data(), static_cast<int>(document.size()), SQLITE_STATIC);
    const bool done = sqlite3_step(upsert_) == SQLITE_DONE;
    sqlite3_reset(upsert_);
    return done;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
};

// Sets up a world in a fresh folder under /tmp (`folder` ends in XXXXXX),
// runs the registered benches, prints `line` with the ratio of `measured`
// to `baseline` in it, and removes the world. The world's `base`,
// `standin` and `engine` are the members used here.
template <class World, class Build>
int run_standin_benches(int argc, char** argv, std::string folder, Build build, World*& global, const char* measured,
                        const char* baseline, const char* line) {
  World world;
  world.base = std::filesystem::canonical(::mkdtemp(folder.data()));
  if (auto built = build(world); !built) {
    std::fprintf(stderr, "setup failed: %s\n", built.error().c_str());
    return 1;
  }
  global = &world;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.ratio(measured, baseline);
  if (ratio > 0) std::printf(line, ratio);
  world.engine.reset();
  world.standin.reset();
  std::filesystem::remove_all(world.base);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_support
