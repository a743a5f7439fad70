// The session's status refresh against a bare read of the same snapshot: a
// scripted host answers a signed-in snapshot of 10,000 cloud skills and
// 10,000 skill states, in pages (a frame holds at most 1 MiB). The refresh
// reads every page, maps the whole snapshot on the client's thread and
// applies it on the GUI thread; the bare read sends the same "status.snapshot"
// calls on the client's thread and keeps the replies. One run each after a
// first refresh; the refresh must cost at most one and a half reads.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "ruroz_native_account/personal_sync_session.h"
#include "scripted_host.h"

namespace {

using ruroz::JSONValue;
using ruroz::PersonalSyncSession;

constexpr int kSkills = 10000;
constexpr int kPerPage = 1000;
constexpr const char* kAccount = "11111111-1111-4111-8111-111111111111";
const std::vector<std::vector<std::string_view>> kLists{{"sync", "cloud"}, {"sync", "skills"}};

std::string uuid(int group, int n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08d-0000-4000-8000-%012d", group, n);
  return text;
}

JSONValue cloudSkill(int n) {
  return JSONValue::object({
      {"skillId", uuid(1, n)},
      {"owner", JSONValue::object({{"kind", "account"}, {"accountId", kAccount}})},
      {"version", 3},
      {"metadata", JSONValue::object({{"displayName", "Skill " + std::to_string(n)},
                                      {"description", "Does one thing well, number " + std::to_string(n) + "."},
                                      {"provenance", JSONValue::object()}})},
      {"currentRevisionId", uuid(2, n)},
      {"state", "active"},
      {"updatedAt", "2026-01-01T00:00:00Z"},
  });
}

JSONValue skillState(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "skill-%05d", n);
  return JSONValue::object({
      {"skillId", uuid(1, n)},
      {"local", JSONValue::object({{"root", "/home/user/.agents/skills"}, {"name", name}, {"localId", uuid(3, n)}})},
      {"enabled", true},
      {"version", 3},
      {"installedRevisionId", uuid(2, n)},
      {"desiredRevisionId", uuid(2, n)},
      {"status", "installed"},
  });
}

// Page p of the snapshot; the first carries every member besides the lists.
JSONValue page(int p) {
  JSONValue::Array cloud, skills;
  for (int n = p * kPerPage; n < (p + 1) * kPerPage; ++n) {
    cloud.push_back(cloudSkill(n));
    skills.push_back(skillState(n));
  }
  JSONValue::Object sync{{"cloud", std::move(cloud)}, {"skills", std::move(skills)}};
  JSONValue::Object result;
  if (p == 0) {
    sync.emplace("attached", JSONValue::object({{"accountID", kAccount}, {"deviceID", uuid(4, 0)}}));
    sync.emplace("paused", false);
    result.emplace("account",
                   JSONValue::object({{"signedIn", true},
                                      {"account", JSONValue::object({{"accountId", kAccount}, {"displayName", "Ann"}})},
                                      {"scopes", JSONValue::array({"skills:read", "skills:write"})}}));
  }
  result.emplace("sync", JSONValue(std::move(sync)));
  if ((p + 1) * kPerPage < kSkills) result.emplace("next", std::to_string(p + 1));
  return JSONValue(std::move(result));
}

struct World {
  World()
      : pages([] {
          std::vector<JSONValue> out;
          for (int p = 0; p * kPerPage < kSkills; ++p) out.push_back(page(p));
          return out;
        }()),
        host([this](const std::string& method, const JSONValue& params) -> JSONValue {
          if (method != "status.snapshot") return JSONValue();
          const auto after = params["after"].string();
          const std::size_t p = after ? std::stoul(*after) : 0;
          return JSONValue::object({{"result", pages.at(p)}});
        }) {
    char folder[] = "/tmp/rzs-XXXXXX";
    home = ::mkdtemp(folder);
    session = std::make_unique<PersonalSyncSession>(
        ruroz::Library::open(home),
        ruroz::AccountConfiguration(ruroz::MacBuildEnvironment::production, true),
        std::make_unique<ruroz::EngineClient>(host.client().configuration()), false, [](const QUrl&) { return false; });
  }

  ~World() {
    session.reset();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  const std::vector<JSONValue> pages;
  std::filesystem::path home;
  scripted_host::ScriptedHost host;
  std::unique_ptr<PersonalSyncSession> session;
};

World& world() {
  static World w;
  return w;
}

ruroz::tasks::Task<void> refreshInto(PersonalSyncSession* session, std::shared_ptr<std::optional<bool>> outcome) {
  auto refreshed = co_await session->refreshHostStatus();
  *outcome = refreshed.has_value();
}

// One whole refresh, waited for on this (the GUI) thread.
bool refresh() {
  auto outcome = std::make_shared<std::optional<bool>>();
  ruroz::tasks::TaskScope scope(world().session.get());
  scope.start(refreshInto(world().session.get(), outcome));
  while (!*outcome) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return **outcome && world().session->status() &&
         world().session->status()->cloudLibrary().size() == static_cast<std::size_t>(kSkills) &&
         world().session->status()->skills().size() == static_cast<std::size_t>(kSkills);
}

// The same read on one of the client's threads, where the session reads too
// (a thread's heap, not the main one, holds the reply).
bool bareRead() {
  auto read = std::make_shared<std::promise<bool>>();
  auto answer = read->get_future();
  auto* client = world().session->host();
  client->runAsync([client, read](std::stop_token stop) {
    // The reply is freed before the answer, as the refresh frees its own.
    const bool whole = client->callEveryPage("status.snapshot", JSONValue::object(), kLists, stop).has_value();
    read->set_value(whole);
  });
  return answer.get();
}

void BM_BareSnapshot(benchmark::State& state) {
  for (auto _ : state)
    if (!bareRead()) state.SkipWithError("the read failed");
}
BENCHMARK(BM_BareSnapshot)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SessionRefresh(benchmark::State& state) {
  for (auto _ : state)
    if (!refresh()) state.SkipWithError("the refresh failed");
}
BENCHMARK(BM_SessionRefresh)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // The first refresh connects and finds the account: the timed runs only
  // read.
  if (!refresh()) std::fprintf(stderr, "the first refresh failed\n");
  if (!bareRead()) std::fprintf(stderr, "the first bare read failed\n");
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.ratio("BM_SessionRefresh", "BM_BareSnapshot");
  std::printf("session refresh / bare status.snapshot read: %.2f (target <= 1.5)\n", ratio);
  benchmark::Shutdown();
  world().session.reset();  // before the application object goes
  return 0;
}
