// `zevaved status --state <dir>` on a state directory holding 10,000
// recorded skills, against the sqlite3 shell running "PRAGMA quick_check" on
// the same database file in the same run: a process against a process, as a
// user meets them. The command costs a process start, the engine's open (the
// lease, the folder checks, the pragmas, the integrity check, the migration's
// version read) and the status report; the shell costs a process start and
// the integrity check. The ratio says how much the engine adds. Engine::open
// inside this process is timed too, for reference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "zevaved_core/engine.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kSkills = 10'000;
constexpr int kFilesPerSkill = 3;

fs::path g_state;

// A state directory whose database records one root with kSkills skills and
// their files, as a library of that size leaves it.
bool prepare_state() {
  std::string pattern = (fs::temp_directory_path() / "zevaved-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return false;
  g_state = fs::path(pattern) / "state";
  auto engine = zevaved_core::Engine::open(g_state);
  if (!engine) {
    std::fprintf(stderr, "open: %s\n", engine.error().text().c_str());
    return false;
  }
  auto& db = engine->db();
  if (!db.exec("BEGIN")) return false;
  if (!db.run("INSERT INTO roots (root_id, path, identity, bound_at) VALUES ('root', '/library', '1:2:3.000000000:-', 1)"))
    return false;
  for (int i = 0; i < kSkills; ++i) {
    const std::string id = "skill-" + std::to_string(i);
    if (!db.run("INSERT INTO skills (local_id, root_id, name, identity, bundle_hash, origin, created_at, updated_at) "
                "VALUES (?1, 'root', ?2, '1:2:3.000000000:-', ?3, 'adopted', 1, 1)",
                id, "name-" + std::to_string(i), std::string(64, 'a')))
      return false;
    for (int f = 0; f < kFilesPerSkill; ++f) {
      if (!db.run("INSERT INTO skill_files (local_id, path, identity, executable) VALUES (?1, ?2, ?3, 0)", id,
                  "file-" + std::to_string(f) + ".md", "1:2:3.000000000:-"))
        return false;
    }
  }
  return db.exec("COMMIT").has_value();
}

void BM_EngineOpen(benchmark::State& state) {
  for (auto _ : state) {
    auto engine = zevaved_core::Engine::open(g_state);
    if (!engine) state.SkipWithError(engine.error().text().c_str());
    benchmark::DoNotOptimize(engine);
  }
}
BENCHMARK(BM_EngineOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs a program with its output thrown away; true when it exits with 0.
bool run_quietly(const char* const* argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_StatusCommand(benchmark::State& state) {
  const std::string dir = g_state.string();
  for (auto _ : state) {
    const char* argv[] = {ZEVAVED_BINARY, "status", "--state", dir.c_str(), nullptr};
    if (!run_quietly(argv)) state.SkipWithError("zevaved status --state failed");
  }
}
BENCHMARK(BM_StatusCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sqlite3QuickCheck(benchmark::State& state) {
  const std::string file = (g_state / "state.sqlite3").string();
  for (auto _ : state) {
    const char* argv[] = {"sqlite3", file.c_str(), "PRAGMA quick_check", nullptr};
    if (!run_quietly(argv)) state.SkipWithError("sqlite3 quick_check failed");
  }
}
BENCHMARK(BM_Sqlite3QuickCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, keeping each benchmark's time per iteration.
class Recording : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  if (!prepare_state()) return 1;
  benchmark::Initialize(&argc, argv);
  Recording reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  double open = 0, status = 0, check = 0;
  for (const auto& [name, time] : reporter.times) {
    if (name.rfind("BM_EngineOpen", 0) == 0) open = time;
    if (name.rfind("BM_StatusCommand", 0) == 0) status = time;
    if (name.rfind("BM_Sqlite3QuickCheck", 0) == 0) check = time;
  }
  if (status > 0 && check > 0)
    std::printf("zevaved status --state / sqlite3 quick_check: %.2f (%d skills)\n", status / check, kSkills);
  if (open > 0 && check > 0)
    std::printf("Engine::open in process / sqlite3 quick_check: %.2f (for reference)\n", open / check);
  std::error_code ec;
  fs::remove_all(g_state.parent_path(), ec);
  return 0;
}
