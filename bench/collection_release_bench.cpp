// Downloading a whole collection release: `fetch_collection_release` of 16
// skills of 256 files each (4,096 files, 64 MiB) from the cloud stand-in,
// then every file written into a fresh folder with one fsync each, against
// a baseline of the same GETs (release, manifests, files) through the same
// client with each file decoded, hashed and written the same way. The
// difference is what the verified download adds: the strict record and
// manifest reads, the staging budget, the canonical re-encoding and the
// bundle and portable-name checks. Applying the release into a placement
// is not timed here. Prints the ratio download / baseline (target: at most
// 1.5 once the apply is included).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "standin_engine.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/releases.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace cloud = zevaved_core::sync;
using zevaved_testsupport::CloudStandIn;

namespace {

constexpr int kSkills = 16;
constexpr int kFilesPerSkill = 256;
constexpr std::size_t kFileBytes = 16384;  // 4,096 files of 16 KiB: 64 MiB
const std::string kGroup = "a0a0a0a0-0000-4000-8000-000000000001";
const std::string kCollection = "c0c0c0c0-0000-4000-8000-000000000001";
const std::string kRelease = "e1e1e1e1-0000-4000-8000-000000000001";

struct World {
  fs::path base;
  std::unique_ptr<CloudStandIn> standin;
  std::unique_ptr<cloud::SyncEngine> engine;
  std::vector<std::string> skill_ids;
};

World* g_world = nullptr;

std::string skill_name(int i) { return "skill-" + std::to_string(i); }

// Folders of 16 KiB files, SKILL.md padded to the same size.
std::expected<void, std::string> build(World& w) {
  auto started = CloudStandIn::start();
  if (!started) return std::unexpected(started.error());
  w.standin = std::move(*started);
  auto engine = bench_support::signed_in_engine(*w.standin, w.base / "state");
  if (!engine) return std::unexpected(engine.error());
  w.engine = std::move(*engine);
  if (auto begun = w.engine->begin(); !begun) return std::unexpected(begun.error().text());

  std::vector<CloudStandIn::ReleaseSkill> skills;
  for (int i = 0; i < kSkills; ++i) {
    const fs::path folder = w.base / "sources" / skill_name(i);
    fs::create_directories(folder / "data");
    std::string skill_md = "---\nname: " + skill_name(i) + "\ndescription: A large skill\n---\n";
    skill_md.resize(kFileBytes, 'x');
    std::vector<std::pair<fs::path, std::string>> files{{folder / "SKILL.md", std::move(skill_md)}};
    for (int n = 1; n < kFilesPerSkill; ++n) {
      std::string bytes(kFileBytes, '\0');
      for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>((j * 131 + n * 7 + i) & 0xff);
      files.emplace_back(folder / "data" / ("f" + std::to_string(n) + ".bin"), std::move(bytes));
    }
    for (const auto& [path, bytes] : files) {
      std::FILE* f = std::fopen(path.c_str(), "wb");
      if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
        return std::unexpected("could not write " + path.string());
    }
    char id[40];
    std::snprintf(id, sizeof id, "5c5c5c5c-0000-4000-8000-%012d", i);
    w.skill_ids.push_back(id);
    skills.push_back({id, "d0d0d0d0-0000-4000-8000-000000000001", skill_name(i), folder, {}, {}});
  }
  auto published = w.standin->publish_folder_release(kGroup, kCollection, kRelease, std::move(skills));
  if (!published) return std::unexpected(published.error());
  return {};
}

// Writes the bytes to a new file with one fsync.
bool write_synced(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

// The reply body parsed; none when the request or the parse failed.
std::optional<json::Value> reply_of(const std::expected<std::string, cloud::SyncError>& body) {
  if (!body) return std::nullopt;
  auto parsed = json::parse(*body);
  return parsed ? std::optional(std::move(*parsed)) : std::nullopt;
}

// A fresh, empty folder to write the release into.
fs::path fresh_target() {
  const fs::path target = g_world->base / "target";
  fs::remove_all(target);
  fs::create_directories(target);
  return target;
}

bool write_file(const fs::path& skill_folder, const std::string& relative, std::string_view bytes) {
  const fs::path path = skill_folder / relative;
  fs::create_directories(path.parent_path());
  return write_synced(path, bytes);
}

void Download(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = fresh_target();
    state.ResumeTiming();
    auto content = g_world->engine->fetch_collection_release({kGroup, kCollection}, kRelease);
    if (!content) return state.SkipWithError(content.error().text().c_str());
    for (const auto& skill : content->skills) {
      const auto& entries = skill.bundle.manifest().entries();
      for (std::size_t n = 0; n < entries.size(); ++n)
        if (!write_file(target / skill.entry.installName, entries[n].path, skill.bundle.contents()[n]))
          return state.SkipWithError("write");
    }
  }
}

// The same requests through the same client: each reply parsed, each file
// decoded, hashed and written with one fsync.
void Baseline(benchmark::State& state) {
  auto& engine = *g_world->engine;
  const std::string release_path = "/groups/" + kGroup + "/collections/" + kCollection + "/releases/" + kRelease;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path target = fresh_target();
    state.ResumeTiming();
    auto release = engine.get(release_path);
    if (!release || !json::parse(*release)) return state.SkipWithError("release");
    std::vector<std::vector<std::string>> paths;
    for (const auto& id : g_world->skill_ids) {
      const auto reply = reply_of(engine.get(release_path + "/skills/" + id + "/manifest"));
      const json::Value* files = reply && reply->is_object() ? reply->find("manifest") : nullptr;
      files = files && files->is_object() ? files->find("files") : nullptr;
      if (!files || !files->is_array()) return state.SkipWithError("manifest");
      std::vector<std::string> names;
      for (const auto& file : files->as_array()) names.push_back(file.find("path")->as_string());
      paths.push_back(std::move(names));
    }
    for (std::size_t s = 0; s < paths.size(); ++s) {
      for (std::size_t n = 0; n < paths[s].size(); ++n) {
        const auto reply =
            reply_of(engine.get(release_path + "/skills/" + g_world->skill_ids[s] + "/files/" + std::to_string(n)));
        const json::Value* data = reply && reply->is_object() ? reply->find("dataBase64") : nullptr;
        auto bytes = data && data->is_string() ? cloud::base64::decode(data->as_string())
                                               : std::expected<std::string, std::string>(std::unexpected("none"));
        if (!bytes) return state.SkipWithError("file");
        benchmark::DoNotOptimize(zevaved_contracts::sha256_hex(*bytes));
        if (!write_file(target / skill_name(static_cast<int>(s)), paths[s][n], *bytes))
          return state.SkipWithError("write");
      }
    }
  }
}

BENCHMARK(Download)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::run_standin_benches(
      argc, argv, "/tmp/zv-collection-bench-XXXXXX", build, g_world, "Download", "Baseline",
      "\ncollection release ratio (fetch_collection_release + writing / baseline): %.2f (target <= 1.5 with the "
      "apply)\n");
}
