// A skill of many large files, and one of a single file of 1 GB (sparse, so
// they cost no disk), read with `library.read` and copied with
// `library.duplicate` through a real host, beside `sha256sum` of the same
// files and `cp -r` of the skill followed by `sync` (the host's copy is on
// the disk when it answers): the time of each and its peak memory (the
// host's resident high-water mark, reset before each benchmark; a tool's
// from its exit). Both host calls read every byte of every file (the read
// hashes them, the copy hashes and copies them); neither may take memory in
// proportion to the skill or to one file.
//
// Two more skills are copied beside `cp -r` and `sync`, whose data the disk
// must really take: 40 files of 10 MB of random bytes, and 5,000 small files
// in 50 folders. A copy should take at most 1.5 times as long as the tools.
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
#include <map>
#include <fstream>
#include <random>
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
constexpr std::uint64_t kOneFileBytes = 1'000'000'000;
constexpr std::size_t kRandomFiles = 40;
constexpr std::uint64_t kRandomFileBytes = 10'000'000;
constexpr std::size_t kSmallFolders = 50;
constexpr std::size_t kSmallPerFolder = 100;
constexpr std::uint64_t kSmallFileBytes = 2'000;

// `bytes` of random data.
void write_random(const fs::path& file, std::uint64_t bytes, std::mt19937_64& random) {
  std::vector<std::uint64_t> block(65'536 / 8);
  std::ofstream out(file, std::ios::binary);
  for (std::uint64_t left = bytes; left > 0;) {
    for (auto& word : block) word = random();
    const std::uint64_t n = std::min<std::uint64_t>(left, block.size() * 8);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    left -= n;
  }
}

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
    one = home / ".agents/skills/whole";
    fs::create_directories(one);
    std::ofstream(one / "SKILL.md") << "---\nname: whole\ndescription: One large file.\n---\nBody.\n";
    {
      std::ofstream out(one / "data.bin", std::ios::binary);
      out.seekp(static_cast<std::streamoff>(kOneFileBytes / 2));
      out << "the middle";
    }
    fs::resize_file(one / "data.bin", kOneFileBytes);
    std::mt19937_64 random(155);
    random_skill = home / ".agents/skills/noise";
    fs::create_directories(random_skill / "data");
    std::ofstream(random_skill / "SKILL.md") << "---\nname: noise\ndescription: Random bytes.\n---\nBody.\n";
    for (std::size_t i = 0; i < kRandomFiles; ++i)
      write_random(random_skill / "data" / ("part-" + std::to_string(100 + i) + ".bin"), kRandomFileBytes, random);
    small = home / ".agents/skills/crowd";
    fs::create_directories(small);
    std::ofstream(small / "SKILL.md") << "---\nname: crowd\ndescription: Many small files.\n---\nBody.\n";
    for (std::size_t f = 0; f < kSmallFolders; ++f) {
      const fs::path folder = small / ("notes-" + std::to_string(100 + f));
      fs::create_directories(folder);
      for (std::size_t i = 0; i < kSmallPerFolder; ++i)
        write_random(folder / ("note-" + std::to_string(1000 + i) + ".md"), kSmallFileBytes, random);
    }
    // What was written is on the disk before anything is timed.
    ::sync();
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    ::unsetenv("XDG_STATE_HOME");

    host = bench_host::spawn_host(host_program());
    socket = bench_host::connect_host(std::chrono::seconds(30));
    if (!socket.valid()) return;
    const json::Value listing = call("library.list", json::Value::object());
    if (const json::Value* result = listing.find("result"))
      for (const auto& s : result->find("skills")->as_array())
        ids[s.find("name")->as_string()] = s.find("id")->as_string();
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

  fs::path root, skill, one, random_skill, small;
  std::vector<std::string> files;
  pid_t host = -1;
  Fd socket;
  std::map<std::string, std::string> ids;  // by skill name
};

World& world() {
  static World w;
  return w;
}

// Which skill a benchmark works on: the many files, the one large file, the
// random files or the small files.
enum class Skill { Many, One, Random, Small };

std::uint64_t skill_bytes(Skill skill) {
  switch (skill) {
    case Skill::Many: return kFiles * kFileBytes;
    case Skill::One: return kOneFileBytes;
    case Skill::Random: return kRandomFiles * kRandomFileBytes;
    case Skill::Small: return kSmallFolders * kSmallPerFolder * kSmallFileBytes;
  }
  return 0;
}

void report(benchmark::State& state, double peak, Skill skill) {
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["skill_MB"] = static_cast<double>(skill_bytes(skill)) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * skill_bytes(skill)));
}

const char* skill_name(Skill skill) {
  switch (skill) {
    case Skill::Many: return "big";
    case Skill::One: return "whole";
    case Skill::Random: return "noise";
    case Skill::Small: return "crowd";
  }
  return "";
}

const std::string& skill_id(World& w, Skill skill) { return w.ids[skill_name(skill)]; }

const fs::path& skill_folder(World& w, Skill skill) {
  switch (skill) {
    case Skill::Many: return w.skill;
    case Skill::One: return w.one;
    case Skill::Random: return w.random_skill;
    case Skill::Small: return w.small;
  }
  return w.skill;
}

void BM_LibraryRead(benchmark::State& state, Skill skill) {
  World& w = world();
  if (skill_id(w, skill).empty() || w.host < 0) return state.SkipWithError("no host or no skill");
  reset_peak(w.host);
  json::Value params = json::Value::object();
  params.add("id", skill_id(w, skill));
  for (auto _ : state) {
    const json::Value reply = w.call("library.read", params);
    const json::Value* result = reply.find("result");
    if (!result)
      return state.SkipWithError(("library.read failed: " + (reply.is_null() ? w.death() : json::write(reply))).c_str());
    // A file listed as unreadable was not read: no figure to compare.
    for (const auto& file : result->find("files")->as_array())
      if (file.find("unreadable")) return state.SkipWithError(("library.read: " + json::write(file)).c_str());
  }
  report(state, peak_bytes(w.host), skill);
}

void BM_LibraryDuplicate(benchmark::State& state, Skill skill) {
  World& w = world();
  if (skill_id(w, skill).empty() || w.host < 0) return state.SkipWithError("no host or no skill");
  reset_peak(w.host);
  int n = 0;
  for (auto _ : state) {
    json::Value params = json::Value::object();
    params.add("id", skill_id(w, skill))
        .add("name", std::string(skill_name(skill)) + " copy " + std::to_string(++n));
    const json::Value reply = w.call("library.duplicate", params);
    if (!reply.find("result"))
      return state.SkipWithError(
          ("library.duplicate failed: " + (reply.is_null() ? w.death() : json::write(reply))).c_str());
  }
  report(state, peak_bytes(w.host), skill);
}

// Runs a tool to its end, its output dropped; its peak in bytes from its
// exit, or a negative value when it did not start or failed.
double tool_peak(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) * 1024;
}

// The baseline: sha256sum reading the same files, its peak from its exit.
void BM_Sha256sum(benchmark::State& state, Skill skill) {
  World& w = world();
  double peak = 0;
  for (auto _ : state) {
    std::vector<std::string> args{"sha256sum"};
    if (skill == Skill::Many)
      args.insert(args.end(), w.files.begin(), w.files.end());
    else
      args.push_back((w.one / "data.bin").string());
    const double used = tool_peak(std::move(args));
    if (used < 0) return state.SkipWithError("sha256sum failed");
    peak = std::max(peak, used);
  }
  report(state, peak, skill);
}

// The baseline of a copy: `cp -r` of the skill, then `sync`, so that the
// copy is on the disk as the host's is.
void BM_CopyAndSync(benchmark::State& state, Skill skill) {
  World& w = world();
  const fs::path from = skill_folder(w, skill);
  double peak = 0;
  int n = 0;
  for (auto _ : state) {
    const fs::path to = w.root / ("cp-" + std::to_string(++n));
    const double copied = tool_peak({"cp", "-r", from.string(), to.string()});
    const double synced = tool_peak({"sync"});
    if (copied < 0 || synced < 0) return state.SkipWithError("cp -r or sync failed");
    peak = std::max({peak, copied, synced});
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(to, ec);
    state.ResumeTiming();
  }
  report(state, peak, skill);
}

BENCHMARK_CAPTURE(BM_Sha256sum, many_files, Skill::Many)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryRead, many_files, Skill::Many)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryDuplicate, many_files, Skill::Many)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Sha256sum, one_file, Skill::One)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryRead, one_file, Skill::One)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyAndSync, one_file, Skill::One)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryDuplicate, one_file, Skill::One)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyAndSync, random_files, Skill::Random)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryDuplicate, random_files, Skill::Random)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CopyAndSync, small_files, Skill::Small)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LibraryDuplicate, small_files, Skill::Small)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Keeps each run's time per iteration by its whole name, so that the ratio
// of a copy to the tools can be printed.
class CopyRatios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && r.iterations > 0)
        seconds[r.benchmark_name()] = r.real_accumulated_time / static_cast<double>(r.iterations);
    ConsoleReporter::ReportRuns(runs);
  }
  double of(std::string_view prefix) const {
    for (const auto& [name, s] : seconds)
      if (name.starts_with(prefix)) return s;
    return 0;
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CopyRatios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* skill : {"one_file", "random_files", "small_files"}) {
    const double copy = reporter.of(std::string("BM_LibraryDuplicate/") + skill);
    const double tools = reporter.of(std::string("BM_CopyAndSync/") + skill);
    if (copy > 0 && tools > 0)
      std::printf("%s: library.duplicate %.0f ms, cp -r and sync %.0f ms, ratio %.2f (target <= 1.5)\n", skill,
                  copy * 1e3, tools * 1e3, copy / tools);
  }
  benchmark::Shutdown();
  return 0;
}
