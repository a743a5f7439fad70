#pragma once
// The account's group "Team Alpha" on the cloud stand-in, offered by the
// service with its collection "Core" and a first published release of the
// skills given, for the tests and walks of the group side.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zevaved_testsupport/cloud_standin.h"

namespace team_group {

inline constexpr const char* kGroup = "5b0c1f5e-7d3a-4c2b-9a1e-3f6d8b2c4e10";
inline constexpr const char* kCollection = "6c1d2a3b-4e5f-4a6b-8c7d-1e2f3a4b5c6d";
inline constexpr const char* kRelease = "7d2e3b4c-5f6a-4b7c-9d8e-2f3a4b5c6d7e";

struct Skill {
  const char* skillID;
  const char* revisionID;
  const char* name;
  const char* description;
  const char* body;
};
inline constexpr Skill kAlpha{"8e3f4c5d-6a7b-4c8d-8e9f-3a4b5c6d7e8f", "a05b6e7f-8c9d-4eaf-a0b1-5c6d7e8f9a01", "alpha",
                              "First of the team.", "Alpha.\n"};
inline constexpr Skill kBeta{"9f4a5d6e-7b8c-4d9e-9fa0-4b5c6d7e8f90", "b16c7f80-9dae-4fb0-b1c2-6d7e8f9a0b12", "beta",
                             "Second of the team.", "Beta.\n"};

// Groups offered, the group and its collection put, and the release of
// `skills` published from their folders written under `sources`: empty
// once published, else why not.
inline std::string offer(zevaved_testsupport::CloudStandIn& cloud, const std::filesystem::path& sources,
                         const std::vector<Skill>& skills) {
  cloud.set_configuration(
      R"({"apiVersion":1,"minimumClientProtocol":1,"features":["personal_sync","groups"],"limits":{},)"
      R"("agentSkillsBaseline":null})");
  cloud.put_group(kGroup, "Team Alpha");
  cloud.put_collection(kGroup, kCollection, "Core");
  std::vector<zevaved_testsupport::CloudStandIn::ReleaseSkill> release;
  for (const Skill& skill : skills) {
    const std::filesystem::path folder = sources / skill.name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "SKILL.md", std::ios::binary)
        << "---\nname: " << skill.name << "\ndescription: " << skill.description << "\n---\n" << skill.body;
    release.push_back({skill.skillID, skill.revisionID, skill.name, folder, {}, {}});
  }
  const auto published = cloud.publish_folder_release(kGroup, kCollection, kRelease, std::move(release));
  return published ? std::string() : published.error();
}

}  // namespace team_group
