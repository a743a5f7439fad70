// The session's preview of a stored revision at the bundle limits (256
// files, 16 MiB) against the same "sync.revision.read" requests sent bare
// through the engine client, on one real host signed in to the cloud
// stand-in, one run each. The previewed revision is the skill's current
// one, so the preview reads it twice (as the preview and as its
// comparison), and so does the bare side. The host keeps the revision it
// read last, so both sides read from the host, not the cloud. Each side
// runs once before it is timed, so neither pays for the process's first
// growth of its heap to hold the files.
// Prints the ratio preview / bare (target: at most 1.25).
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

constexpr int kFiles = 256;
constexpr std::size_t kFileBytes = 65536;  // 256 of them: 16 MiB
constexpr const char* kSkill = "f0f0f0f0-0000-4000-8000-000000000001";
constexpr const char* kRevision = "f1f1f1f1-0000-4000-8000-000000000001";

// One read of the revision as the bare side sends it: the file list, then
// every file window by window.
bool readBare(ruroz::EngineClient& host) {
  const JSONValue revision = JSONValue::object({{"skillId", kSkill}, {"revisionId", kRevision}});
  auto listed = host.call("sync.revision.read", revision);
  if (!listed) return false;
  const auto* files = (*listed)["files"].asArray();
  if (!files || files->size() != kFiles) return false;
  for (const auto& file : *files) {
    std::int64_t offset = 0;
    for (;;) {
      auto window = host.call("sync.revision.read", JSONValue::object({{"skillId", kSkill},
                                                                       {"revisionId", kRevision},
                                                                       {"path", file["path"]},
                                                                       {"offset", offset}}));
      if (!window) return false;
      offset += (*window)["length"].integer().value_or(0);
      if ((*window)["complete"].boolean() != false) break;
    }
  }
  return true;
}

// The stand-in holding the revision, a host signed in to it and a session
// showing the skill's history.
struct World {
  std::unique_ptr<CloudStandIn> cloud;
  real_host::Sandbox sandbox;
  ruroz::EngineClient* host = nullptr;
  std::unique_ptr<PersonalSyncSession> session;
  std::optional<ruroz::SyncRevision> revision;
  bool ready = false;

  World() {
    auto started = CloudStandIn::start();
    if (!started) return;
    cloud = std::move(*started);
    sandbox.setUp();
    sandbox.useCloud(cloud->origin());
    auto client = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client->connect());
    if (const std::string failed = sandbox.signIn(*client); !failed.empty()) {
      std::fprintf(stderr, "sign-in: %s\n", failed.c_str());
      return;
    }
    auto snapshot = client->call("status.snapshot", JSONValue::object());
    if (!snapshot) return;
    const auto account = (*snapshot)["sync"]["attached"]["accountID"].string();
    if (!account) return;

    // SKILL.md and 255 notes, each file the same size, together the limit.
    const fs::path folder = sandbox.root / "revision" / "large";
    fs::create_directories(folder / "notes");
    std::string skill = "---\nname: large\ndescription: A skill at the bundle limits.\n---\n";
    skill.resize(kFileBytes, 'x');
    std::ofstream(folder / "SKILL.md", std::ios::binary) << skill;
    for (int f = 1; f < kFiles; ++f)
      std::ofstream(folder / "notes" / ("note-" + std::to_string(f) + ".md"), std::ios::binary)
          << std::string(kFileBytes, static_cast<char>('a' + f % 26));
    if (auto seeded = cloud->seed_revision(kSkill, kRevision, *account, folder); !seeded) {
      std::fprintf(stderr, "seed: %s\n", seeded.error().c_str());
      return;
    }
    cloud->put_cloud_skill(kSkill, CloudStandIn::cloud_skill_json(kSkill, *account, kRevision));
    if (!client->call("sync.once", JSONValue::object())) return;
    auto history = client->call("sync.history", JSONValue::object({{"skillId", kSkill}}));
    if (!history || !(*history)["revisions"].asArray() || (*history)["revisions"].asArray()->empty()) return;
    auto read = ruroz::SyncRevision::read((*history)["revisions"][0]);
    if (!read) return;
    revision = *read;
    // The host fetches the revision from the cloud once, before either side
    // runs.
    if (!readBare(*client)) return;

    host = client.get();
    session = std::make_unique<PersonalSyncSession>(
        ruroz::Library::open(sandbox.home), ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true),
        std::move(client), false, [](const QUrl&) { return false; });
    session->setAvailable(true);
    auto status = finish(*session, session->refreshHostStatus());
    if (!status || !status->has_value()) return;
    for (const auto& c : session->status()->cloudLibrary())
      if (c.skillId == kSkill) session->setHistorySkill(c);
    if (!session->historySkill() || session->historySkill()->currentRevisionId != kRevision) return;
    // Both sides warmed alike: one preview, as one bare read was above.
    auto warm = finish(*session, session->hostPreviewRevision(*revision));
    ready = warm && warm->has_value();
    session->setPreview(std::nullopt);
    session->setComparison(std::nullopt);
  }
  ~World() {
    session.reset();
    sandbox.tearDown();
  }
};

World* g_world = nullptr;

void PreviewRevision(benchmark::State& state) {
  PersonalSyncSession& s = *g_world->session;
  for (auto _ : state) {
    auto previewed = finish(s, s.hostPreviewRevision(*g_world->revision));
    state.PauseTiming();
    if (!previewed || !previewed->has_value() || !s.preview() || s.preview()->contents.size() != kFiles ||
        s.preview() != s.comparison())
      return state.SkipWithError("the revision did not preview");
    s.setPreview(std::nullopt);
    s.setComparison(std::nullopt);
    state.ResumeTiming();
  }
}

void BareRevisionReads(benchmark::State& state) {
  ruroz::EngineClient& host = *g_world->host;
  for (auto _ : state)
    for (int read = 0; read < 2; ++read)
      if (!readBare(host)) return state.SkipWithError("sync.revision.read");
}

BENCHMARK(PreviewRevision)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BareRevisionReads)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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
  std::printf("\npreviewing the revision / bare reads: %.2f (target <= 1.25)\n",
              reporter.ratio("PreviewRevision", "BareRevisionReads"));
  g_world = nullptr;
  return 0;
}
