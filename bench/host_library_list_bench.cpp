// The app's library listing with every text already held, against a bare
// `library.list` call on the same real host in the same run: with a full
// `known` the listing sends no further request, so mapping 1,000 entries to
// skills and records must cost at most a quarter of the call itself.
//
// Then a library of 10,000 skills, more than one reply can carry: the whole
// paged listing through `zevaved library list --json` against
// `find -name SKILL.md` over the same folders, one run each after a first
// listing has adopted them; the listing must cost at most three finds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ratio_reporter.h"
#include "ruroz_engine_client/engine_client.h"
#include "ruroz_native_account/host_library.h"

namespace {

namespace fs = std::filesystem;
using ruroz::JSONValue;

constexpr int kSkills = 1000;

// A host over a library of kSkills skills in a private HOME; stopped when the
// bench ends.
struct Host {
  Host() {
    char tmpl[] = "/tmp/rzl-XXXXXX";
    root = ::mkdtemp(tmpl);
    const fs::path library = root / "library";
    for (int i = 0; i < kSkills; ++i) {
      const std::string name = "skill-" + std::to_string(i);
      fs::create_directories(library / ".agents/skills" / name);
      std::ofstream(library / ".agents/skills" / name / "SKILL.md")
          << "---\nname: " << name << "\ndescription: Skill number " << i << ".\n---\n# " << name
          << "\n\nFollow these steps.\n";
    }
    fs::create_directories(root / "home");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");
    ruroz::EngineClient::Configuration config(*ruroz::HostProfile::forUser("default", (root / "home").string()));
    config.launcher = ruroz::HostLauncher(ZEVAVED_BINARY, {"--library-home", library.string()}, {}, std::nullopt);
    config.expectedLibraryHome = library.string();
    client = std::make_unique<ruroz::EngineClient>(config);
    if (auto w = client->connect(); !w) std::fprintf(stderr, "no host: %s\n", w.error().message().c_str());

    // The texts a previous refresh read.
    auto first = ruroz::HostLibrary(*client).list(std::nullopt, {});
    if (!first || first->skills.size() != kSkills) std::fprintf(stderr, "the library did not list\n");
    if (first)
      for (const auto& s : first->skills)
        known[s.file.string()] = {s.modified, s.body, first->records.at(s.file.string()).revision};
  }
  ~Host() {
    (void)client->call("service.stop", JSONValue::object());
    client.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  fs::path root;
  std::unique_ptr<ruroz::EngineClient> client;
  std::map<std::string, ruroz::HostLibrary::Known> known;
};

Host& host() {
  static Host h;
  return h;
}

void BM_ListWithKnownTexts(benchmark::State& state) {
  const ruroz::HostLibrary library(*host().client);
  for (auto _ : state) {
    auto listing = library.list(std::nullopt, host().known);
    if (!listing || listing->skills.size() != kSkills) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(listing);
  }
}
BENCHMARK(BM_ListWithKnownTexts)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BareLibraryList(benchmark::State& state) {
  auto& client = *host().client;
  for (auto _ : state) {
    auto reply = client.call("library.list", JSONValue::object());
    if (!reply) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_BareLibraryList)->UseRealTime()->Unit(benchmark::kMillisecond);

// Seconds one run of a shell command takes; negative when it fails.
double timed(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return status == 0 ? took.count() : -1.0;
}

// The paged listing of kLargeSkills skills over find's walk of them.
void large_library_ratio() {
  constexpr int kLargeSkills = 10000;
  char tmpl[] = "/tmp/rzl-large-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path home = root / "home";
  for (int i = 0; i < kLargeSkills; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "skill-%05d", i);
    fs::create_directories(home / ".agents/skills" / name);
    std::ofstream(home / ".agents/skills" / name / "SKILL.md")
        << "---\nname: " << name << "\ndescription: Skill number " << i << ", which does one thing well.\n---\n# "
        << name << "\n\nFollow these steps.\n";
  }
  fs::create_directories(root / "run");
  fs::permissions(root / "run", fs::perms::owner_all);
  const std::string env = "env -u XDG_STATE_HOME -u XDG_CONFIG_HOME HOME=" + home.string() +
                          " XDG_RUNTIME_DIR=" + (root / "run").string() + " ";
  const std::string list = env + ZEVAVED_BINARY + " library list --json >/dev/null";
  // The first listing starts the host and adopts every folder.
  if (timed(list) < 0) std::fprintf(stderr, "the first listing failed\n");
  const double listed = timed(list);
  const double found = timed("find " + (home / ".agents/skills").string() + " -name SKILL.md >/dev/null");
  (void)timed(env + ZEVAVED_BINARY + " rpc service.stop >/dev/null 2>&1");
  std::error_code ec;
  fs::remove_all(root, ec);
  if (listed <= 0 || found <= 0) {
    std::printf("10,000 skills: a run failed\n");
    return;
  }
  std::printf("10,000 skills: library list --json %.3f s, find %.3f s, ratio %.2f (target <= 3)\n", listed, found,
              listed / found);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ratio = reporter.ratio("BM_ListWithKnownTexts", "BM_BareLibraryList");
  std::printf("listing with known texts / bare library.list: %.2f (target <= 1.25)\n", ratio);
  large_library_ratio();
  benchmark::Shutdown();
  return 0;
}
