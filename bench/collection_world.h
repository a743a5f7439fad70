#pragma once
// The world of the collection benches: a signed-in engine against the cloud
// stand-in, a published release of 16 skills of 256 files each (4,096
// files of 16 KiB, 64 MiB) and the account subscribed to its collection.
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin_engine.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace bench_support {

inline constexpr int kSkills = 16;
inline constexpr int kFilesPerSkill = 256;
inline constexpr std::size_t kFileBytes = 16384;
inline const std::string kGroup = "a0a0a0a0-0000-4000-8000-000000000001";
inline const std::string kCollection = "c0c0c0c0-0000-4000-8000-000000000001";
inline const std::string kRelease = "e1e1e1e1-0000-4000-8000-000000000001";

struct CollectionWorld {
  std::filesystem::path base;
  std::unique_ptr<zevaved_testsupport::CloudStandIn> standin;
  std::unique_ptr<zevaved_core::sync::SyncEngine> engine;
  std::vector<std::string> skill_ids;
};

inline std::string skill_name(int i) { return "skill-" + std::to_string(i); }

// Folders of 16 KiB files (SKILL.md padded to the same size) published as
// one release, and the account's subscription to it kept by the engine.
inline std::expected<void, std::string> build_collection_world(CollectionWorld& w) {
  namespace fs = std::filesystem;
  using zevaved_testsupport::CloudStandIn;
  auto started = CloudStandIn::start();
  if (!started) return std::unexpected(started.error());
  w.standin = std::move(*started);
  auto engine = signed_in_engine(*w.standin, w.base / "state");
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
  w.standin->put_subscription(w.engine->account()->accountID, kGroup, kCollection, kRelease);
  w.engine->set_groups_available(true);
  if (auto refreshed = zevaved_core::sync::groups::refresh_subscriptions(*w.engine); !refreshed)
    return std::unexpected(refreshed.error().text());
  fs::create_directories(w.base / "placements");
  return {};
}

}  // namespace bench_support
