// A skill of many large files (sparse, so they cost no disk) read with
// `library.read` and copied with `library.duplicate` through a real host,
// beside `sha256sum` of the same files: the time of each and its peak
// memory (the host's resident high-water mark, reset before each benchmark;
// sha256sum's from its exit). Both host calls read every byte of every file
// (the read hashes them, the copy hashes and copies them); neither may take
// memory in proportion to the skill.
//
// The host is the built `zevaved`, or the program named by
// ZEVAVED_BENCH_HOST (to measure another build against the same bench).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_host.h"
#include "zevaved_host/profile.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/unix_socket.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_host::Fd;

constexpr std::size_t kFiles = 40;
constexpr std::uint64_t kFileBytes = 15'900'000;

const char* host_program() {
  const char* given = std::getenv("ZEVAVED_BENCH_HOST");
  return given && *given ? given : ZEVAVED_BINARY;
}

// The host's resident high-water mark in bytes.
double peak_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) * 1024;
  return 0;
}

// Starts counting the high-water mark again from what the process holds now.
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

struct World {
  World() {
    char tmpl[] = "/tmp/zv-large-bench-XXXXXX";
    root = fs::canonical(::mkdtemp(tmpl));
    const fs::path home = root / "home";
    skill = home / ".agents/skills/big";
    fs::create_directories(skill / "data");
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    std::ofstream(skill / "SKILL.md") << "---\nname: big\ndescription: Many large files.\n---\nBody.\n";
    for (std::size_t i = 0; i < kFiles; ++i) {
      const fs::path file = skill / "data" / ("part-" + std::to_string(100 + i) + ".bin");
      {
        std::ofstream out(file, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(i * 65'537));
        out << "part " << i;
      }
      fs::resize_file(file, kFileBytes);
      files.push_back(file.string());
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");

    host = bench_host::spawn_host(host_program());
    socket = bench_host::connect_host(std::chrono::seconds(30));
    if (!socket.valid()) return;
    const json::Value listing = call("library.list", json::Value::object());
    if (const json::Value* result = listing.find("result"))
      for (const auto& s : result->find("skills")->as_array())
        if (s.find("name")->as_string() == "big") id = s.find("id")->as_string();
  }
  ~World() {
    socket.reset();
    if (host > 0) {
      ::kill(host, SIGTERM);
      int status = 0;
      ::waitpid(host, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Why the host stopped answering: its exit and the peak it had reached.
  std::string death() {
    int status = 0;
    rusage usage{};
    if (::wait4(host, &status, 0, &usage) != host) return "the host did not answer";
    host = -1;
    return "the host " + std::string(WIFSIGNALED(status) ? "was killed by signal " + std::to_string(WTERMSIG(status))
                                                       : "exited with " + std::to_string(WEXITSTATUS(status))) +
           " at a peak of " + std::to_string(usage.ru_maxrss / 1024) + " MB";
  }

  // One call; a null value when the host did not answer (it died).
  json::Value call(std::string_view method, json::Value params) {
    if (!zevaved_host::write_frame(socket.get(), zevaved_host::protocol::request(1, method, std::move(params))))
      return json::Value();
    auto reply = zevaved_host::read_frame(socket.get());
    return reply ? std::move(*reply) : json::Value();
  }

  fs::path root, skill;
  std::vector<std::string> files;
  pid_t host = -1;
  Fd socket;
  std::string id;
};

World& world() {
  static World w;
  return w;
}

void report(benchmark::State& state, double peak) {
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["skill_MB"] = static_cast<double>(kFiles * kFileBytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * kFileBytes));
}

void BM_LibraryRead(benchmark::State& state) {
  World& w = world();
  if (w.id.empty() || w.host < 0) return state.SkipWithError("no host or no skill");
  reset_peak(w.host);
  json::Value params = json::Value::object();
  params.add("id", w.id);
  for (auto _ : state) {
    const json::Value reply = w.call("library.read", params);
    if (!reply.find("result"))
      return state.SkipWithError(("library.read failed: " + (reply.is_null() ? w.death() : json::write(reply))).c_str());
  }
  report(state, peak_bytes(w.host));
}

void BM_LibraryDuplicate(benchmark::State& state) {
  World& w = world();
  if (w.id.empty() || w.host < 0) return state.SkipWithError("no host or no skill");
  reset_peak(w.host);
  int n = 0;
  for (auto _ : state) {
    json::Value params = json::Value::object();
    params.add("id", w.id).add("name", "copy " + std::to_string(++n));
    const json::Value reply = w.call("library.duplicate", params);
    if (!reply.find("result"))
      return state.SkipWithError(
          ("library.duplicate failed: " + (reply.is_null() ? w.death() : json::write(reply))).c_str());
  }
  report(state, peak_bytes(w.host));
}

// The baseline: sha256sum reading the same files, its peak from its exit.
void BM_Sha256sum(benchmark::State& state) {
  World& w = world();
  double peak = 0;
  for (auto _ : state) {
    std::vector<char*> argv{const_cast<char*>("sha256sum")};
    for (auto& f : w.files) argv.push_back(f.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "sha256sum", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return state.SkipWithError("sha256sum did not start");
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    peak = std::max(peak, static_cast<double>(usage.ru_maxrss) * 1024);
  }
  report(state, peak);
}

BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibraryRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_LibraryDuplicate)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
