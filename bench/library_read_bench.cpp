// A 50 MB file of a skill read whole through `library.readFile` windows (the
// host's router, dispatcher and library handler in this process), against
// Base64 of the same bytes in the same run. Every iteration reads the file
// cold: its times are touched first, so the whole-file digest is computed
// again, as it is for a client that pages through a file once. Prints the
// ratio windows / Base64 (target: at most 3).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ratio_reporter.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_host/credentials.h"
#include "zevaved_host/router.h"
#include "zevaved_host/shared.h"
#include "zevaved_host/sync_port.h"

namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using namespace zevaved_host;

constexpr std::size_t kFileBytes = 50u << 20;

struct Fixture {
  fs::path base;
  fs::path file;
  std::string bytes;
  std::string id;
  std::shared_ptr<service::Shared> shared;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture f;
    char tmpl[] = "/tmp/zv-read-bench-XXXXXX";
    f.base = fs::canonical(::mkdtemp(tmpl));
    const fs::path home = f.base / "home";
    const fs::path skill = home / ".agents/skills/big";
    fs::create_directories(skill);
    std::ofstream(skill / "SKILL.md") << "---\nname: big\ndescription: A large file.\n---\n";
    f.bytes.resize(kFileBytes);
    std::uint64_t x = 0x9e3779b97f4a7c15ULL;
    for (auto& c : f.bytes) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      c = static_cast<char>(x);
    }
    f.file = skill / "data.bin";
    std::ofstream(f.file, std::ios::binary) << f.bytes;

    auto engine = zevaved_core::Engine::open(f.base / "state");
    if (!engine) std::abort();
    auto api = http::ApiClient::create("https://zevaved.example", false);
    auto interruptions = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto coordinator = credentials::Coordinator::for_host(*api, std::make_shared<vault::Unavailable>(), f.base / "state");
    auto sync = service::cloud_sync(std::move(*engine), api->issuer(), std::make_unique<http::SyncTransport>(*api),
                                    std::make_unique<service::CoordinatorRef>(coordinator), interruptions);
    service::HostIdentity identity{"default", f.base / "state", f.base / "run", home, true, std::nullopt, "bench", 1};
    f.shared = std::make_shared<service::Shared>(
        std::move(identity), std::move(sync), coordinator, false,
        interruptions, std::move(*api));
    auto routed = service::route(*f.shared, "library.list", json::Value::object());
    if (!routed) std::abort();
    // The listing's skills come as JSON already written (cut from the kept
    // listing): read the reply back as a client reads it.
    auto listed = json::parse(json::write(*routed));
    if (!listed) std::abort();
    for (const auto& s : listed->find("skills")->as_array())
      if (s.find("name")->as_string() == "big") f.id = s.find("id")->as_string();
    return f;
  }();
  return f;
}

void ReadFileWindows(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t carried = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // New times: the cached digest no longer matches.
    ::utimensat(AT_FDCWD, f.file.c_str(), nullptr, 0);
    state.ResumeTiming();
    std::uint64_t offset = 0;
    while (true) {
      json::Value params = json::Value::object();
      params.add("id", f.id).add("path", "data.bin").add("offset", offset);
      auto window = service::route(*f.shared, "library.readFile", std::move(params));
      if (!window) {
        state.SkipWithError(window.error().message.c_str());
        return;
      }
      carried += window->find("base64")->as_string().size();
      offset += *window->find("length")->as_number().as_u64();
      if (*window->find("complete") == json::Value(true)) break;
    }
  }
  benchmark::DoNotOptimize(carried);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(ReadFileWindows)->Unit(benchmark::kMillisecond);

void Base64(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    std::string encoded = zevaved_core::sync::base64::encode(f.bytes);
    benchmark::DoNotOptimize(encoded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(Base64)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\nreadFile windows / base64 of the same 50 MB: %.2f (target <= 3)\n",
              reporter.ratio("ReadFileWindows", "Base64"));
  fixture().shared.reset();
  fs::remove_all(fixture().base);
  benchmark::Shutdown();
  return 0;
}
