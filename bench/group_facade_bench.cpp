// The session's group facade against the same host calls sent bare through
// the engine client, on one real host signed in to the cloud stand-in, one
// run each:
//   - loading the groups: 1,000 public groups in 10 directory pages and 50
//     member groups, each read, checked and sorted, against the memberships,
//     the ten pages, the fifty details and the subscriptions asked bare;
//   - reviewing a release of 100 skills of 10 files each: every file read
//     window by window and the bundles checked, against the review and the
//     same file reads asked bare.
// Prints each ratio facade / bare (target: at most 1.3).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ratio_reporter.h"
#include "real_host.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "session_finish.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace {

using session_finish::finish;

namespace fs = std::filesystem;
using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using zevaved_testsupport::CloudStandIn;

constexpr int kPublicGroups = 1000;
constexpr int kMemberGroups = 50;
constexpr int kSkills = 100;
constexpr int kFilesPerSkill = 10;
constexpr const char* kGroup = "aaaaaaaa-0000-4000-8000-00000000000a";
constexpr const char* kCollection = "c0c0c0c0-0000-4000-8000-00000000000a";
constexpr const char* kRelease = "e1e1e1e1-0000-4000-8000-000000000001";

std::string id(int n, int kind) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-000000000000", n, kind);
  return text;
}

// The stand-in with the groups and the release, a host signed in to it and
// a session that read its status.
struct World {
  std::unique_ptr<CloudStandIn> cloud;
  real_host::Sandbox sandbox;
  ruroz::EngineClient* host = nullptr;
  std::unique_ptr<PersonalSyncSession> session;
  std::optional<ruroz::GroupCollectionKey> key;
  bool ready = false;

  World() {
    auto started = CloudStandIn::start();
    if (!started) return;
    cloud = std::move(*started);
    cloud->set_configuration(
        "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"groups\"],"
        "\"limits\":{},\"agentSkillsBaseline\":null}");
    cloud->pad_groups(kPublicGroups);
    for (int i = 0; i < kMemberGroups; ++i) cloud->put_group(i == 0 ? kGroup : id(i, 1), "Member " + std::to_string(i));
    cloud->put_collection(kGroup, kCollection, "Writing");
    sandbox.setUp();
    std::vector<CloudStandIn::ReleaseSkill> skills;
    for (int s = 0; s < kSkills; ++s) {
      const std::string name = "skill-" + std::to_string(s);
      const fs::path folder = sandbox.root / "release" / name;
      fs::create_directories(folder / "notes");
      std::ofstream(folder / "SKILL.md") << "---\nname: " << name << "\ndescription: Skill " << s << ".\n---\nBody\n";
      for (int f = 1; f < kFilesPerSkill; ++f)
        std::ofstream(folder / "notes" / ("note-" + std::to_string(f) + ".md")) << std::string(2048, 'a' + f % 26);
      skills.push_back({id(s, 2), id(s, 3), name, folder, {}, {}});
    }
    if (!cloud->publish_folder_release(kGroup, kCollection, kRelease, std::move(skills))) return;
    sandbox.useCloud(cloud->origin());
    auto client = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client->connect());
    if (const std::string failed = sandbox.signIn(*client); !failed.empty()) {
      std::fprintf(stderr, "sign-in: %s\n", failed.c_str());
      return;
    }
    if (!client->call("sync.once", JSONValue::object())) return;
    host = client.get();
    session = std::make_unique<PersonalSyncSession>(
        ruroz::Library::open(sandbox.home), ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true),
        std::move(client), false, [](const QUrl&) { return false; });
    session->setAvailable(true);
    auto status = finish(*session, session->refreshHostStatus());
    key = ruroz::GroupCollectionKey::create(kGroup, kCollection).value();
    ready = status && status->has_value() && session->groupsAvailable() && session->status()->account();
  }
  ~World() {
    session.reset();
    sandbox.tearDown();
  }

  ruroz::SyncAccount account() const { return *session->status()->account(); }
};

World* g_world = nullptr;

void LoadGroups(benchmark::State& state) {
  PersonalSyncSession& s = *g_world->session;
  for (auto _ : state) {
    auto loaded = finish(s, s.hostLoadGroups(*g_world->host, s.epoch(), s.groupGeneration(), g_world->account()));
    if (!loaded || !loaded->has_value() || s.groups().size() != kPublicGroups + kMemberGroups)
      return state.SkipWithError("the groups did not load");
  }
}

void BareGroupCalls(benchmark::State& state) {
  ruroz::EngineClient& host = *g_world->host;
  for (auto _ : state) {
    auto listed = host.call("groups.memberships", JSONValue::object());
    if (!listed) return state.SkipWithError("groups.memberships");
    JSONValue params = JSONValue::object({{"resource", "groups"}});
    for (;;) {
      auto page = host.call("groups.directory", params);
      if (!page) return state.SkipWithError("groups.directory");
      auto cursor = (*page)["nextCursor"].string();
      if (!cursor) break;
      params = JSONValue::object({{"resource", "groups"}, {"cursor", *cursor}});
    }
    for (const auto& m : *(*listed)["memberships"].asArray())
      if (!host.call("groups.group", JSONValue::object({{"groupId", m["groupId"]}})))
        return state.SkipWithError("groups.group");
    if (!host.call("groups.subscriptions", JSONValue::object())) return state.SkipWithError("groups.subscriptions");
  }
}

void ReviewRelease(benchmark::State& state) {
  PersonalSyncSession& s = *g_world->session;
  ruroz::EngineClient& host = *g_world->host;
  const JSONValue params = JSONValue::object({{"groupId", kGroup}, {"collectionId", kCollection}});
  for (auto _ : state) {
    auto reply = host.call("groups.review", params);
    if (!reply) return state.SkipWithError("groups.review");
    auto review = finish(s, PersonalSyncSession::hostReleaseReview(*reply, *g_world->key, g_world->account(), host));
    if (!review || !review->has_value() || (*review)->skills().size() != kSkills)
      return state.SkipWithError("the release did not review");
  }
}

void BareReviewCalls(benchmark::State& state) {
  ruroz::EngineClient& host = *g_world->host;
  const JSONValue params = JSONValue::object({{"groupId", kGroup}, {"collectionId", kCollection}});
  for (auto _ : state) {
    auto reply = host.call("groups.review", params);
    if (!reply) return state.SkipWithError("groups.review");
    const JSONValue token = (*reply)["reviewToken"];
    for (const auto& skill : *(*reply)["skills"].asArray()) {
      const std::string prefix = skill["installName"].string().value_or("") + "/";
      for (const auto& file : *skill["files"].asArray()) {
        // One window per file: every file here fits in one.
        auto read = host.call("review.read", JSONValue::object({{"reviewToken", token},
                                                                {"path", prefix + file["path"].string().value_or("")},
                                                                {"offset", 0}}));
        if (!read) return state.SkipWithError("review.read");
      }
    }
  }
}

BENCHMARK(LoadGroups)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BareGroupCalls)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(ReviewRelease)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BareReviewCalls)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  World world;
  if (!world.ready) {
    std::fprintf(stderr, "the stand-in, the host or the session could not be set up\n");
    return 1;
  }
  g_world = &world;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nloading the groups / bare calls: %.2f (target <= 1.3)\n",
              reporter.ratio("LoadGroups", "BareGroupCalls"));
  std::printf("reviewing the release / bare calls: %.2f (target <= 1.3)\n",
              reporter.ratio("ReviewRelease", "BareReviewCalls"));
  g_world = nullptr;
  return 0;
}
