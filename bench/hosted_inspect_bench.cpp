// The session's inspection of a public release against the same host calls
// sent bare through the engine client, on one real host over the cloud
// stand-in's public catalogue, one run each: a release of 256 files (16 MiB)
// whose inspection the host has finished, asked for once more and every file
// read window by window, hashed and built into the checked bundle, against
// the inspection asked bare and the same file windows read bare.
// Prints the ratio session / bare (target: at most 1.2).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "ratio_reporter.h"
#include "real_host.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "session_finish.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace {

using session_finish::finish;

using ruroz::JSONValue;
using ruroz::PersonalSyncSession;
using zevaved_testsupport::CloudStandIn;

constexpr int kFiles = 256;
constexpr std::size_t kFileBytes = 65536;  // 256 of them: 16 MiB
constexpr const char* kPublication = "0a0a0a0a-0a0a-4a0a-8a0a-0a0a0a0a0a0a";
constexpr const char* kRelease = "0b0b0b0b-0b0b-4b0b-9b0b-0b0b0b0b0b0b";

// A text file of exactly kFileBytes bytes.
std::string filled(std::string head, int n) {
  std::string out = std::move(head);
  while (out.size() < kFileBytes) out += "line " + std::to_string(n) + " of a public skill's notes\n";
  out.resize(kFileBytes - 1);
  out += '\n';
  return out;
}

// The stand-in with the release, a host over it that finished inspecting
// the release, and a session on that host.
struct World {
  std::unique_ptr<CloudStandIn> cloud;
  real_host::Sandbox sandbox;
  ruroz::EngineClient* host = nullptr;
  std::unique_ptr<PersonalSyncSession> session;
  std::string inspectionID;
  bool ready = false;

  World() {
    auto started = CloudStandIn::start();
    if (!started) return;
    cloud = std::move(*started);
    cloud->set_configuration(
        "{\"apiVersion\":1,\"minimumClientProtocol\":1,\"features\":[\"personal_sync\",\"hosted_publication\"],"
        "\"limits\":{},\"agentSkillsBaseline\":null}");
    zevaved_testsupport::PublicRelease release;
    release.publication_id = kPublication;
    release.release_id = kRelease;
    release.files.push_back({"SKILL.md", filled("---\nname: notes\ndescription: Long notes.\n---\n", 0), false, {}});
    for (int n = 1; n < kFiles; ++n) {
      char path[32];
      std::snprintf(path, sizeof path, "notes/%03d.md", n);
      release.files.push_back({path, filled("# Notes " + std::to_string(n) + "\n", n), false, {}});
    }
    cloud->publish(std::move(release));

    sandbox.setUp();
    sandbox.useCloud(cloud->origin());
    auto client = std::make_unique<ruroz::EngineClient>(sandbox.configuration(sandbox.launcher()));
    sandbox.track(client->connect());
    if (!finishInspection(*client)) return;
    host = client.get();
    session = std::make_unique<PersonalSyncSession>(
        ruroz::Library::open(sandbox.library),
        ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true), std::move(client), false,
        [](const QUrl&) { return false; });
    ready = true;
  }
  ~World() {
    session.reset();
    sandbox.tearDown();
  }

  // The host fetches a bounded number of files per call and then asks to
  // be called again after a pause; this waits those pauses out, untimed.
  bool finishInspection(ruroz::EngineClient& client) {
    auto step = client.call("public.inspect",
                            JSONValue::object({{"publicationId", kPublication}, {"releaseId", kRelease}}));
    while (step && (*step)["complete"].boolean() != true) {
      if (auto id = (*step)["inspectionId"].string()) inspectionID = *id;
      const auto until = (*step)["retryNotBefore"].integer();
      std::fprintf(stderr, "inspection: %lld of %d files verified\n",
                   static_cast<long long>((*step)["verifiedFiles"].integer().value_or(0)), kFiles);
      if (until) std::this_thread::sleep_until(std::chrono::system_clock::time_point(std::chrono::seconds(*until)));
      step = client.call("public.inspect", JSONValue::object({{"inspectionId", inspectionID}}));
    }
    if (!step) {
      std::fprintf(stderr, "public.inspect: %s\n", step.error().message().c_str());
      return false;
    }
    inspectionID = (*step)["inspectionId"].string().value_or("");
    return !inspectionID.empty();
  }
};

World* g_world = nullptr;

// The session's whole inspection step; false unless every file verified.
bool inspectOnce() {
  PersonalSyncSession& s = *g_world->session;
  const auto link = *ruroz::HostedSkillLink::make(kPublication, kRelease);
  auto step = finish(s, s.inspectPublic(link, g_world->inspectionID));
  return step && step->has_value() && (*step)->inspection &&
         (*step)->inspection->bundle.manifest.files.size() == kFiles;
}

// The same calls bare; false when one fails.
bool readBare() {
  ruroz::EngineClient& host = *g_world->host;
  const JSONValue id = g_world->inspectionID;
  auto step = host.call("public.inspect", JSONValue::object({{"inspectionId", id}}));
  if (!step || !(*step)["files"].asArray()) return false;
  for (const auto& file : *(*step)["files"].asArray()) {
    // One window per file: every file here fits in one.
    auto read = host.call("public.inspect.read",
                          JSONValue::object({{"inspectionId", id}, {"path", file["path"]}, {"offset", 0}}));
    if (!read) return false;
  }
  return true;
}

void InspectRelease(benchmark::State& state) {
  for (auto _ : state)
    if (!inspectOnce()) return state.SkipWithError("the release did not inspect");
}

void BareInspectCalls(benchmark::State& state) {
  for (auto _ : state)
    if (!readBare()) return state.SkipWithError("public.inspect.read");
}

BENCHMARK(InspectRelease)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BareInspectCalls)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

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
  // Each road once untimed, so that neither pays for the process's first
  // touch of that much memory.
  if (!inspectOnce() || !readBare()) {
    std::fprintf(stderr, "the release could not be read\n");
    return 1;
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\ninspecting the release / bare calls: %.2f (target <= 1.2)\n",
              reporter.ratio("InspectRelease", "BareInspectCalls"));
  g_world = nullptr;
  return 0;
}
